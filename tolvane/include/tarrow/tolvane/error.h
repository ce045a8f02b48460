// tolvane's one error type: a variant tag plus the text that reaches the user.
// Value type; thread-compatible.
#pragma once

#include <stdexcept>
#include <string>

namespace tarrow::tolvane {

class Error : public std::runtime_error {
 public:
  enum class Kind { Io, Yaml, Json, SystemTime, Config, Prompt, Other };

  Error(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}

  static Error io(std::string message) { return {Kind::Io, std::move(message)}; }
  static Error yaml(std::string message) { return {Kind::Yaml, std::move(message)}; }
  static Error json(std::string message) { return {Kind::Json, std::move(message)}; }
  static Error config(std::string message) { return {Kind::Config, std::move(message)}; }
  static Error other(std::string message) { return {Kind::Other, std::move(message)}; }

  Kind kind() const { return kind_; }
  const char* message() const { return what(); }

 private:
  Kind kind_;
};

}  // namespace tarrow::tolvane
