/*
 * Hands the command line to runClient, whose result becomes the exit status.
 */
#include "Startup.h"

int main(int argc, char **argv)
{
    return runClient(argc, argv);
}
