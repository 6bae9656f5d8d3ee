// The exporter with its broker exchange bounded to one second, for tests of a broker that
// never answers.
#include "app/exporter.hpp"

#include <chrono>

int main(int argc, char** argv)
{
    return quillfen::app::runExporter(argc, argv, std::chrono::seconds(1));
}
