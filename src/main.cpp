// The program's entry point.
#include "app/exporter.hpp"

int main(int argc, char** argv)
{
    return quillfen::app::runExporter(argc, argv);
}
