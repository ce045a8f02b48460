// Deskwarden: the desktop-control gateway.
#include "deskwarden/Application.h"

int main(int argc, char** argv) { return tarrow::deskwarden::deskwardenMain(argc, argv); }
