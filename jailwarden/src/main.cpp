/*
 * Hands the process's arguments to run_jail and returns its result.
 */
#include "jail.h"

int main(int argc, char** argv) { return jailwarden::run_jail(argc, argv); }
