/*
 * Hands the process arguments to host::run() and returns its exit code.
 */
#include "host_window.h"

int main(int argc, char** argv) {
    return host::run(argc, argv);
}
