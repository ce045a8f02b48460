// The library's only view of the machine. Every look at environment variables,
// folders, files and other programs goes through an Environment, so that a host
// program decides exactly what the rules may see and tests can fake all of it.
// Implementations decide their own thread-safety; the library calls one
// instance from one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarrow::tolvane {

class Environment {
 public:
  virtual ~Environment() = default;

  // The value of a variable, when it is set and is valid text.
  virtual std::optional<std::string> var(const std::string& name) const = 0;
  // The folder the command runs in; throws tarrow::tolvane::Error when it cannot be told.
  virtual std::filesystem::path current_dir() const = 0;
  virtual bool path_exists(const std::filesystem::path& path) const = 0;
  virtual std::optional<std::filesystem::path> home_dir() const = 0;
  // Runs `program` with `args` (no shell) and answers its trimmed standard
  // output, or none when it did not run, failed or ran out of time.
  virtual std::optional<std::string> run_command(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::uint64_t timeout_ms) const = 0;
  // The whole file as text; throws tarrow::tolvane::Error.
  virtual std::string read_file(const std::filesystem::path& path) const = 0;
  // The first folder from `start` upwards that holds `file_name`.
  virtual std::optional<std::filesystem::path> find_file_upward(const std::filesystem::path& start,
                                                                const std::string& file_name) const = 0;
};

}  // namespace tarrow::tolvane
