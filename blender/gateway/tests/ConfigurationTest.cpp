#include "tarrow/meshwarden/Configuration.h"

#include <gtest/gtest.h>

namespace tarrow::meshwarden {
namespace {

struct Row {
  std::vector<std::string> arguments;  // after the program name
  // Zero can mark refusal because no accepted row expects a port below 1024.
  int port;                            // expected port, 0 when refused
  std::string message;                 // expected message when refused
};

TEST(Configuration, PairsAndPortBounds) {
  // A repeated flag takes its last value (18000 then 18001 gives 18001) and a leading plus is
  // accepted. Hex, blanks, overflow, a missing value and the joined --flag=value form are refused.
  // A stray word is named in the message itself.
  const std::vector<Row> rows = {
      {{}, 18769, ""},
      {{"--listen-port", "1024"}, 1024, ""},
      {{"--listen-port", "65535"}, 65535, ""},
      {{"--listen-port", "+18000"}, 18000, ""},
      {{"--listen-port", "18000", "--listen-port", "18001"}, 18001, ""},
      {{"--listen-port", "1023"}, 0, "Invalid argument: --listen-port"},
      {{"--listen-port", "65536"}, 0, "Invalid argument: --listen-port"},
      {{"--listen-port", "0x4000"}, 0, "Invalid argument: --listen-port"},
      {{"--listen-port", ""}, 0, "Invalid argument: --listen-port"},
      {{"--listen-port", " 18000"}, 0, "Invalid argument: --listen-port"},
      {{"--listen-port", "99999999999999999999999"}, 0, "Invalid argument: --listen-port"},
      {{"--listen-port"}, 0, "Invalid argument: --listen-port"},
      {{"--listen-port", "18000", "--listen-port"}, 0, "Invalid argument: --listen-port"},
      {{"--listen-port=18769"}, 0, "Invalid argument: --listen-port=18769"},
      {{"--port", "18769"}, 0, "Invalid argument: --port"},
      {{"--LISTEN-PORT", "18769"}, 0, "Invalid argument: --LISTEN-PORT"},
      {{"--listen-port", "18000", "extra"}, 0, "Invalid argument: extra"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> argv = {"Meshwarden"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    std::string name;
    // Brackets make empty and space-padded arguments visible in failure output, for example
    // [--listen-port][ 18000].
    for (const auto& a : row.arguments) name += "[" + a + "]";
    if (row.port != 0) {
      Configuration config = Configuration::parse(blenderProfile, argv);
      EXPECT_EQ(config.listenPort, row.port) << name;
      EXPECT_EQ(config.listenHost, "127.0.0.1") << name;
    } else {
      try {
        Configuration::parse(blenderProfile, argv);
        // Reached only when parse returns instead of throwing.
        ADD_FAILURE() << name << " was accepted";
      } catch (const Configuration::InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), row.message) << name;
      }
    }
  }
}

TEST(Configuration, DefaultPortFollowsTheProfile) {
  EXPECT_EQ(Configuration::parse(houdiniProfile, {"Nodewarden"}).listenPort, 18765);
}

}  // namespace
}  // namespace tarrow::meshwarden
