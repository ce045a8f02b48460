// Shellwarden's entry: parse the configuration, print the start-up line and
// serve until SIGTERM or SIGINT.
#include "tarrow/terminal/TerminalService.h"

int main(int argc, char** argv) { return tarrow::terminal::shellwardenMain(argc, argv); }
