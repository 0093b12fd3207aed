/*
 * Passes the arguments to start-up and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char **argv)
{
    return quillet::startup::program_main(argc, argv);
}
