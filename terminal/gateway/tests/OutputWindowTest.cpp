/*
 * Tests OutputWindow, which keeps the newest output bytes of stdout and stderr within one shared
 * byte limit, cut only at UTF-8 character boundaries. texts() returns the two streams separately,
 * in arrival order within each, and replaces invalid UTF-8 when read. truncated() reports whether
 * any bytes were dropped.
 */
#include "tarrow/terminal/OutputWindow.h"

#include <gtest/gtest.h>

namespace tarrow::terminal {
namespace {

TEST(OutputWindow, KeepsTheNewestBytesOfBothStreams) {
  OutputWindow w(10);
  w.capture("stdout", "abcdef");
  w.capture("stderr", "ghijkl");
  // 12 bytes go into a window of 10, so the two oldest bytes, "ab" from stdout, are dropped.
  EXPECT_EQ(w.texts(), std::make_pair(std::string("cdef"), std::string("ghijkl")));
  EXPECT_TRUE(w.truncated());
  EXPECT_EQ(w.size(), 10u);
}

TEST(OutputWindow, CutsOnlyOnCharacterBoundaries) {
  OutputWindow w(4);
  w.capture("stdout", "a\xc3\xa9\xe2\x82\xac");  // a, e-acute (2 bytes), euro sign (3 bytes)
  // The window has room for 4 of the 6 bytes, but dropping "a" alone would leave 5 bytes. Dropping
  // the e-acute whole leaves the 3-byte euro sign, so size is 3, not 4.
  EXPECT_EQ(w.texts().first, "\xe2\x82\xac");
  EXPECT_EQ(w.size(), 3u);
  EXPECT_TRUE(w.truncated());
  // Continuation bytes with no character start yield an empty suffix.
  EXPECT_EQ(OutputWindow::utf8Suffix("\x80\x80", 1), "");
}

TEST(OutputWindow, MergesEntriesUpToTheEntryLimit) {
  OutputWindow big(1048576);
  big.capture("stdout", std::string(40000, 'a'));
  big.capture("stdout", std::string(40000, 'b'));
  // Pieces that together make 80000 bytes stay two entries, while pieces that make 60000 bytes
  // merge into one.
  EXPECT_EQ(big.entryCount(), 2u);
  OutputWindow small(1048576);
  small.capture("stdout", std::string(30000, 'a'));
  small.capture("stdout", std::string(30000, 'b'));
  EXPECT_EQ(small.entryCount(), 1u);
  EXPECT_FALSE(small.truncated());
}

TEST(OutputWindow, InterleavedStreamsKeepTheirOrder) {
  OutputWindow w(100);
  w.capture("stdout", "x");
  w.capture("stderr", "y");
  w.capture("stdout", "z");
  EXPECT_EQ(w.texts(), std::make_pair(std::string("xz"), std::string("y")));
}

TEST(OutputWindow, APieceLargerThanTheWindowReplacesIt) {
  OutputWindow w(5);
  w.capture("stderr", "12");
  w.capture("stdout", "abcdefgh");
  // An 8-byte piece into 5 bytes keeps "defgh" and also evicts the earlier stderr bytes.
  EXPECT_EQ(w.texts(), std::make_pair(std::string("defgh"), std::string()));
  EXPECT_TRUE(w.truncated());
}

TEST(OutputWindow, EmptyDataChangesNothing) {
  OutputWindow w(1);
  w.capture("stdout", "");
  EXPECT_FALSE(w.truncated());
  EXPECT_EQ(w.entryCount(), 0u);
}

TEST(OutputWindow, InvalidUtf8IsReplacedWhenRead) {
  OutputWindow w(1024);
  w.capture("stdout", "a\xff" "b\xe2\x82");
  w.capture("stderr", "\xed\xa0\x80");  // surrogate
  auto [out, err] = w.texts();
  // A lone 0xff and a sequence cut short at the end each become one U+FFFD. The encoded surrogate
  // becomes three.
  EXPECT_EQ(out, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(err, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace tarrow::terminal
