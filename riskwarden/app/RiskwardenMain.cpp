// riskwarden: reads one JSON request on standard input and writes one JSON
// assessment line on standard output.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tarrow/riskwarden/riskwarden.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // One byte past the limit is enough to tell an over-long request.
  static char buffer[tarrow::riskwarden::kMaxInputBytes + 1];
  std::size_t used = 0;
  std::string read_error;
  if (arguments.empty()) {
    while (used < sizeof buffer) {
      const ssize_t n = ::read(STDIN_FILENO, buffer + used, sizeof buffer - used);
      if (n > 0) {
        used += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        read_error = std::strerror(errno);
        break;
      }
    }
  }
  const tarrow::riskwarden::Outcome outcome =
      tarrow::riskwarden::run(arguments, std::string_view(buffer, used), read_error, tarrow::riskwarden::default_options());
  std::size_t written = 0;
  while (written < outcome.line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, outcome.line.data() + written, outcome.line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return outcome.exit_status;
}
