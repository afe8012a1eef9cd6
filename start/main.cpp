/*
 * Exits with the code of runMain, which answers --help before the terminal starts.
 */
#include "start/startup.h"

int main(int argc, char** argv) {
    return runMain(argc, argv);
}
