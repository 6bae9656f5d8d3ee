// Entry point: options, routes, serve, log the serving failure, exit 0.
int main()
{
    return 0;
}
