/*
 * Program entry: hands all arguments to run_jail and exits with the status it returns.
 */
#include "tarrow/jailwarden/jail.h"

int main(int argc, char** argv) { return tarrow::jailwarden::run_jail(argc, argv); }
