/*
 * Passes the command line to runMain and exits with its result.
 */
#include "run/startup.h"

int main(int argc, char** argv) {
    return runMain(argc, argv);
}
