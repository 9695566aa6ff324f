/*
 * A python3 for the target, from the target's own interpreter library
 * (libpython3.X:<arch>): the cross builds' tests import the cross-built module
 * in it under the emulator, where the build machine's python3 cannot load an
 * ARM module.
 */
#include <Python.h>

int main(int argc, char **argv) { return Py_BytesMain(argc, argv); }
