// Finding the services root and reading catalog.json from it. Pure functions over
// the file system; thread-safe.
#pragma once

#include "tarrow/manager/ServerDefinition.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tarrow::manager {

namespace fs = std::filesystem;

// A catalog that decodes but cannot be used; what() is the user-facing description.
class ManagerError : public std::runtime_error {
 public:
  static ManagerError invalidCatalog(const std::string& message);
  const std::string& message() const { return message_; }

 private:
  ManagerError(const std::string& description, std::string message)
      : std::runtime_error(description), message_(std::move(message)) {}
  std::string message_;
};

namespace TarrowsRoot {
struct Found {
  fs::path root;
  bool operator==(const Found&) const = default;
};
struct EnvironmentInvalid {
  std::string path;
  bool operator==(const EnvironmentInvalid&) const = default;
};
struct Unavailable {
  bool operator==(const Unavailable&) const = default;
};
using Outcome = std::variant<Found, EnvironmentInvalid, Unavailable>;

Outcome resolve(const std::map<std::string, std::string>& environment, const std::optional<fs::path>& candidate);
}  // namespace TarrowsRoot

namespace CatalogLoader {
struct Result {
  std::vector<ServerDefinition> definitions;
  std::optional<std::string> configurationMessage;
  std::optional<fs::path> rootURL;
  bool operator==(const Result&) const = default;
};

Result load(const fs::path& root);
// The outcome of the root search turned into the service list's input.
Result fromOutcome(const TarrowsRoot::Outcome& outcome);
}  // namespace CatalogLoader

}  // namespace tarrow::manager
