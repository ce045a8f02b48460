// Meshwarden and Nodewarden: the same program, built once per host profile.
#include "tarrow/meshwarden/Gateway.h"

int main(int argc, char** argv) {
  return tarrow::meshwarden::gatewayMain(tarrow::meshwarden::MESHWARDEN_PROFILE, argc, argv);
}
