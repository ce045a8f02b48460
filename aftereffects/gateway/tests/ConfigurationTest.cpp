/*
 * Tests the lenient parsing of command line and environment into Configuration, the extraction of
 * a script from a request body by parseCode, and ResetReader on a real pipe. The Configuration
 * rows show that bad or missing values fall back to defaults instead of failing. The parseCode
 * rows show which content types select JSON, how white space is trimmed, and when invalid UTF-8
 * gives nullopt. The ResetReader tests check exact line matching, end of input, and that stop
 * returns while input stays open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

#include "tarrow/framewarden/Framewarden.h"
#include "tarrow/framewarden/ResetReader.h"

namespace tarrow::framewarden {
namespace {

// Only HOME is set, so the runtime default is derived from it, giving kDefaultRuntime.
const std::map<std::string, std::string> kHome{{"HOME", "/home/u"}};
const std::string kDefaultRuntime = "/home/u/Library/Application Support/qel-tarrow/aftereffects/runtime";

TEST(FramewardenConfiguration, LenientCommandLine) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::int64_t port;
    std::string runtime;
    double timeout;
    std::optional<AEInstances> instances;
  };
  // Numbers must be whole tokens: a leading space, trailing junk, an empty value or an overflow
  // keeps the default. A timeout of zero or below also keeps 120, while an out-of-range port is
  // kept. --port does not take a following option as its value, but --instances does, and any
  // value other than none or multiple becomes unknown. A trailing option without a value is
  // ignored.
  const std::vector<Row> rows = {
      {"defaults", {"fw"}, 18767, kDefaultRuntime, 120, std::nullopt},
      {"port", {"fw", "--port", "19000"}, 19000, kDefaultRuntime, 120, std::nullopt},
      {"signed port", {"fw", "--port", "+19001"}, 19001, kDefaultRuntime, 120, std::nullopt},
      {"port out of range kept", {"fw", "--port", "70000"}, 70000, kDefaultRuntime, 120, std::nullopt},
      {"non-numeric port is the next argument",
       {"fw", "--port", "--runtime", "/tmp/mb"}, 18767, "/tmp/mb", 120, std::nullopt},
      {"empty port ignored", {"fw", "--port", "", "--timeout", "3"}, 18767, kDefaultRuntime, 3, std::nullopt},
      {"port overflow ignored", {"fw", "--port", "99999999999999999999"}, 18767, kDefaultRuntime, 120, std::nullopt},
      {"last wins", {"fw", "--port", "1", "--port", "2"}, 2, kDefaultRuntime, 120, std::nullopt},
      {"timeout zero kept", {"fw", "--timeout", "0"}, 18767, kDefaultRuntime, 120, std::nullopt},
      {"timeout negative kept", {"fw", "--timeout", "-4"}, 18767, kDefaultRuntime, 120, std::nullopt},
      {"timeout half", {"fw", "--timeout", "0.5"}, 18767, kDefaultRuntime, 0.5, std::nullopt},
      {"timeout leading space", {"fw", "--timeout", " 5"}, 18767, kDefaultRuntime, 120, std::nullopt},
      {"timeout trailing junk then option",
       {"fw", "--timeout", "5s", "--port", "3"}, 3, kDefaultRuntime, 120, std::nullopt},
      {"instances none", {"fw", "--instances", "none"}, 18767, kDefaultRuntime, 120, AEInstances::none},
      {"instances multiple", {"fw", "--instances", "multiple"}, 18767, kDefaultRuntime, 120, AEInstances::multiple},
      {"instances one is unknown", {"fw", "--instances", "one"}, 18767, kDefaultRuntime, 120, AEInstances::unknown},
      {"instances consumes an option", {"fw", "--instances", "--port", "5"}, 18767, kDefaultRuntime, 120,
       AEInstances::unknown},
      {"option last is ignored", {"fw", "--port"}, 18767, kDefaultRuntime, 120, std::nullopt},
      {"unknown options ignored", {"fw", "--verbose", "--port", "4", "x"}, 4, kDefaultRuntime, 120, std::nullopt},
  };
  for (const Row& row : rows) {
    Configuration c = Configuration::parse(row.args, kHome);
    // The host is loopback whatever the arguments.
    EXPECT_EQ(c.host, "127.0.0.1") << row.name;
    EXPECT_EQ(c.port, row.port) << row.name;
    EXPECT_EQ(c.runtime, row.runtime) << row.name;
    EXPECT_EQ(c.timeout, row.timeout) << row.name;
    EXPECT_EQ(c.aeInstances, row.instances) << row.name;
  }
}

TEST(FramewardenConfiguration, RuntimeFromEnvironmentAndCommandLine) {
  auto env = kHome;
  // An empty QEL_AFTEREFFECTS_RUNTIME counts as unset. --runtime overrides the variable, and a
  // relative path is made absolute against the working directory.
  env["QEL_AFTEREFFECTS_RUNTIME"] = "";
  EXPECT_EQ(Configuration::parse({"fw"}, env).runtime, kDefaultRuntime);
  env["QEL_AFTEREFFECTS_RUNTIME"] = "/srv/env-box";
  EXPECT_EQ(Configuration::parse({"fw"}, env).runtime, "/srv/env-box");
  EXPECT_EQ(Configuration::parse({"fw", "--runtime", "/srv/cli-box"}, env).runtime, "/srv/cli-box");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Configuration::parse({"fw", "--runtime", "rel/box"}, env).runtime, std::string(cwd) + "/rel/box");
}

TEST(FramewardenParseCode, MediaTypesJsonAndUtf8) {
  struct Row {
    const char* name;
    std::vector<std::string_view> contentTypes;
    std::string body;
    std::optional<std::string> script;
  };
  // JSON is read only with a single application/json type, in any letter case, with empty leading
  // parameters allowed and no space before the semicolon. Otherwise the whole body is the script.
  // A lone surrogate escape becomes U+FFFD (EF BF BD), and an out-of-range number elsewhere does
  // no harm. Raw invalid UTF-8 gives nullopt, and Unicode white space at both ends is trimmed.
  const std::vector<Row> rows = {
      {"no content type", {}, "  app.project  \n", "app.project"},
      {"text plain", {"text/plain"}, "\t1+1\r\n", "1+1"},
      {"json code trimmed", {"application/json"}, R"({"code":"  x = 1 \n"})", "x = 1"},
      {"json with parameters", {"Application/JSON; charset=utf-8"}, R"({"code":"y"})", "y"},
      {"json leading semicolons skipped", {";;application/json"}, R"({"code":"z"})", "z"},
      {"json space before semicolon is not json", {"application/json ;charset=utf-8"}, R"({"code":"y"})",
       R"({"code":"y"})"},
      {"json code number", {"application/json"}, R"({"code":5})", std::nullopt},
      {"json top-level array", {"application/json"}, R"(["code"])", std::nullopt},
      {"json not parsable", {"application/json"}, "code = 1", std::nullopt},
      {"json missing code", {"application/json"}, R"({"source":"x"})", std::nullopt},
      {"json lone surrogate escape", {"application/json"}, R"({"code":"x\ud800","n":1e999})", "x\xEF\xBF\xBD"},
      {"json as plain text is the script", {"text/plain"}, R"({"code":"y"})", R"({"code":"y"})"},
      {"two content types joined", {"application/json", "text/plain"}, R"({"code":"y"})", R"({"code":"y"})"},
      {"invalid utf-8 plain", {"text/plain"}, "ok\xff", std::nullopt},
      {"invalid utf-8 json", {"application/json"}, "{\"code\":\"\xc3\"}", std::nullopt},
      {"unicode spaces trimmed", {}, "\u3000\u00a0code\u2029\u0085", "code"},
      {"inner space kept", {}, " a  b ", "a  b"},
      {"only white space", {}, " \n\r\n\t ", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parseCode(row.body, row.contentTypes), row.script) << row.name;
  }
}

// Collects reset calls from a ResetReader on a pipe.
struct ResetProbe {
  std::mutex mutex;
  std::condition_variable changed;
  int resets = 0;
  void onReset() {
    std::lock_guard lock(mutex);
    // Counting under the mutex and then notifying lets the test wait for a given count.
    ++resets;
    changed.notify_all();
  }
};

TEST(FramewardenResetReader, ExactLinesOnlyAndEndOfInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ResetProbe probe;
  {
    ResetReader reader(fds[0], [&] { probe.onReset(); });
    // Only the four marked lines are exact reset lines. Spaces, another letter case, JSON with
    // different spacing, and the 10000-character line count nothing; that long line passed 4096
    // characters before its line feed.
    const std::string input =
        "requestReset\n"                        // 1
        "requestReset\r\n"                      // 2
        "{\"command\":\"requestReset\"}\n"      // 3
        " requestReset\n"
        "RequestReset\n"
        "{\"command\": \"requestReset\"}\n"
        "requestReset \n"
        + std::string(10000, 'x') + "requestReset\n"
        "requestReset";                         // 4: the last line without a line feed
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Closing the write end gives end of input, which makes the reader count the final line that
    // has no line feed.
    close(fds[1]);
    std::unique_lock lock(probe.mutex);
    // The wait happens inside the reader's scope. Leaving the scope stops and joins the thread, so
    // the count checked below is final and shows no extra resets.
    ASSERT_TRUE(probe.changed.wait_for(lock, std::chrono::seconds(30), [&] { return probe.resets >= 4; }));
  }
  EXPECT_EQ(probe.resets, 4);
  close(fds[0]);
}

// The write end stays open, so only the wake pipe can end the reader's poll.
TEST(FramewardenResetReader, StopsWhileInputStaysOpen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ResetReader reader(fds[0], [] {});
    reader.stop();  // must return although no input and no end of input came
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tarrow::framewarden
