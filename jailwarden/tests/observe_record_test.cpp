/*
 * Checks the observe record formatting on its own, by exact output and by length. It covers
 * escape_path's escaping and its limits, the two shapes that format_record produces, the first
 * line, and the connect-failure line. The helpers escaped and record call the formatters with
 * stack buffers of the declared sizes and return the bytes written as a string. Each test then
 * compares plain strings.
 */
#include "tarrow/jailwarden/observe_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using tarrow::jailwarden::record_buffer_size;

// room defaults to the buffer size minus one, leaving space for the terminating NUL. The strlen
// check proves the output ends exactly at the returned length.
std::string escaped(const std::string& path, std::size_t room = tarrow::jailwarden::escaped_path_buffer_size - 1) {
  char out[tarrow::jailwarden::escaped_path_buffer_size];
  const std::size_t length = tarrow::jailwarden::escape_path(path.data(), path.size(), out, room);
  EXPECT_EQ(std::strlen(out), length);
  return std::string(out, length);
}

// The defaults give an openat record (nr 257) from pid 4242. An empty command leaves out the
// encodedCommand field.
std::string record(const std::string& path, const std::string& command, int nr = 257, const char* name = "openat",
                   int pid = 4242) {
  char line[record_buffer_size];
  const std::size_t length =
      tarrow::jailwarden::format_record(line, nr, name, pid, path.data(), path.size(), command.c_str());
  return std::string(line, length);
}

TEST(ObserveRecord, EscapesQuotesBackslashesAndControlBytesOnly) {
  struct row {
    const char* name;
    std::string path;
    std::string want;
  };
  const row rows[] = {
      {"plain", "/tmp/a b/c.txt", "/tmp/a b/c.txt"},
      {"quote and backslash", "/x\"y\\z", "/x\\\"y\\\\z"},
      {"newline and tab", "/a\nb\tc", "/a\\u000ab\\u0009c"},
      {"NUL and 0x1f", std::string("/a\0b\x1f", 5), "/a\\u0000b\\u001f"},
      {"DEL and UTF-8 pass unchanged", "/\x7f\xc3\xa9\xff", "/\x7f\xc3\xa9\xff"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(escaped(r.path), r.want);
  }
}

TEST(ObserveRecord, EscapingStopsOnceTheOutputPassesItsLimit) {
  // Plain bytes: the check before byte 8442 sees 8441 > 8440 and stops.
  EXPECT_EQ(escaped(std::string(9000, 'a')).size(), 8441u);
  // Six-byte escapes: 1407 of them make 8442 bytes, then it stops; the most
  // an escaped path can take is 8440 + 6.
  const std::string controls(3000, '\x01');
  EXPECT_EQ(escaped(controls).size(), 8442u);
  const std::string mixed = std::string(8440, 'a') + "\x01\x01";
  // The 8440 plain bytes still pass the check, so the first escape is written, making 8446 bytes;
  // the check then sees 8446 > 8440 and stops before the second escape.
  EXPECT_EQ(escaped(mixed).size(), 8446u);
}

TEST(ObserveRecord, EscapingNeverSplitsAnEscapeToFitItsRoom) {
  // With room 7, "ab" fits but its 6-byte escape does not (2 + 6 = 8 > 7), so the output ends
  // before the escape rather than holding part of it. Room 8 fits the escape exactly.
  EXPECT_EQ(escaped("ab\ncd", 7), "ab");
  EXPECT_EQ(escaped("ab\ncd", 8), "ab\\u000a");
  EXPECT_EQ(escaped("a\"", 2), "a");
}

TEST(ObserveRecord, FormatsBothRecordShapes) {
  EXPECT_EQ(record("/tmp/f", ""), "{\"nr\":257,\"syscall\":\"openat\",\"pid\":4242,\"path\":\"/tmp/f\"}\n");
  EXPECT_EQ(record("/tmp/\"f", "Y21k", 82, "rename", 7),
            "{\"nr\":82,\"syscall\":\"rename\",\"pid\":7,\"path\":\"/tmp/\\\"f\",\"encodedCommand\":\"Y21k\"}\n");
}

TEST(ObserveRecord, EveryRecordIsOneWholeLineWithinTheBuffer) {
  struct row {
    const char* name;
    std::string path;
    std::string command;
  };
  // Each row pushes the path, the command or both past what one line holds. Every line must still
  // be a single complete line ending in "}\n".
  const row rows[] = {
      {"longest path, no command", std::string(8190, '\x01'), ""},
      {"long path and long command", "/" + std::string(8000, 'p'), std::string(4000, 'C')},
      {"command filling almost everything", "/tmp/file", std::string(8850, 'C')},
      {"command longer than any line", "/tmp/file", std::string(20000, 'C')},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string line = record(r.path, r.command);
    ASSERT_FALSE(line.empty());
    EXPECT_LE(line.size(), record_buffer_size - 1);
    EXPECT_EQ(line.substr(line.size() - 3), "\"}\n");
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const std::string path_start = "\"path\":\"";
    const std::size_t at = line.find(path_start);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = line.find('"', at + path_start.size());
    const std::string kept = line.substr(at + path_start.size(), end - at - path_start.size());
    // The kept path must be a prefix of the path's full escaping.
    EXPECT_EQ(escaped(r.path).compare(0, kept.size(), kept), 0) << "the path is cut from its end";
  }
  // While the command fits, it is carried whole and only the path gives way.
  const std::string command(4000, 'C');
  const std::string line = record("/" + std::string(8000, 'p'), command);
  EXPECT_NE(line.find("\"encodedCommand\":\"" + command + "\"}\n"), std::string::npos);
  // Here the path fills the rest of the buffer exactly, leaving room only for the terminator.
  EXPECT_EQ(line.size(), record_buffer_size - 1);
}

TEST(ObserveRecord, FirstLineCarriesTheFirst700Bytes) {
  char line[tarrow::jailwarden::first_line_buffer_size];
  const std::string command = std::string(700, 'A') + std::string(300, 'B');
  const std::size_t length = tarrow::jailwarden::format_first_line(line, command.c_str());
  EXPECT_EQ(std::string(line, length), "{\"encodedCommand\":\"" + std::string(700, 'A') + "\"}\n");
  // 722 = 19 bytes of {"encodedCommand":" + 700 + 3 bytes of "}\n; the 300 B's are dropped.
  EXPECT_EQ(length, 722u);
}

TEST(ObserveRecord, ConnectFailureLineStaysWhole) {
  char line[tarrow::jailwarden::connect_failure_buffer_size];
  std::size_t length = tarrow::jailwarden::format_connect_failure(line, "/run/obs.sock", "No such file or directory");
  EXPECT_EQ(std::string(line, length),
            "{\"observe_init_error\":\"connect /run/obs.sock: No such file or directory\"}\n");

  const std::string long_path = "/" + std::string(400, 'd');
  length = tarrow::jailwarden::format_connect_failure(line, long_path.c_str(), "File name too long");
  const std::string text(line, length);
  // The 401-byte path is cut so the line comes to 255 bytes. Its beginning, the whole error text
  // and the closing are kept.
  EXPECT_EQ(length, 255u);
  const std::string ending = ": File name too long\"}\n";
  EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
  EXPECT_EQ(text.rfind("{\"observe_init_error\":\"connect /ddd", 0), 0u);
}

}  // namespace
