// Framewarden: the gateway through which an agent runs scripts in the After
// Effects session the user has open.
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "tarrow/framewarden/FramewardenService.h"

extern char** environ;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::size_t eq = text.find('=');
    if (eq != std::string::npos) environment.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  try {
    tarrow::framewarden::run(
        tarrow::framewarden::Configuration::parse(arguments, environment));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
