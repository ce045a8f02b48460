// Deskwarden: the desktop-control gateway.
#include "tarrow/deskwarden/Application.h"

int main(int argc, char** argv) { return tarrow::deskwarden::deskwardenMain(argc, argv); }
