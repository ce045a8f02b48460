/*
 * Checks the installers' path helpers and natural ordering against literal inputs and exact
 * expected results, so any change in their rules fails here.
 */
#include "tarrow/manager/installers/NaturalOrder.h"
#include "tarrow/manager/installers/StandardizedPath.h"

#include <gtest/gtest.h>

namespace tarrow::manager {
namespace {

TEST(StandardizedPath, ResolvesDotsByTextAndDropsTrailingSlash) {
  EXPECT_EQ(standardizedPath("/a/./b/"), "/a/b");
  // '..' drops the component before it by text alone: /a/b/../c gives /a/c.
  EXPECT_EQ(standardizedPath("/a/b/../c"), "/a/c");
  EXPECT_EQ(standardizedPath("/"), "/");
}

TEST(StandardizedPath, AppendingNeverLetsAnAbsolutePieceReplaceTheBase) {
  // A leading slash on the piece is read as relative, whereas std::filesystem's operator/ would
  // replace the base.
  EXPECT_EQ(appendComponents("/root", "/etc/passwd").string(), "/root/etc/passwd");
  EXPECT_EQ(appendComponents("/root", "houdini//executor/").string(), "/root/houdini/executor");
  EXPECT_EQ(appendComponents("/root", "").string(), "/root");
  EXPECT_EQ(payloadFolderWithin("/root", "/aftereffects/panel")->string(), "/root/aftereffects/panel");
  EXPECT_FALSE(payloadFolderWithin("/root", "../elsewhere").has_value());
  // Escape is judged after the dots resolve: a/../.. climbs above the root, so no folder is
  // returned.
  EXPECT_FALSE(payloadFolderWithin("/root", "a/../../elsewhere").has_value());
}

TEST(StandardizedPath, Containment) {
  struct Row {
    const char* url;
    const char* root;
    bool within;
    bool strictlyInside;
  };
  // /a/bc shows that containment compares whole components, not string prefixes; an equal path is
  // within but not strictly inside.
  const Row rows[] = {
      {"/a/b", "/a", true, true},     {"/a/b", "/a/b", true, false}, {"/a/bc", "/a/b", false, false},
      {"/a/b/", "/a/b", true, false}, {"/a/x/../b/c", "/a/b", true, true}, {"/x", "/", true, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(isWithin(row.url, row.root), row.within) << row.url << " in " << row.root;
    EXPECT_EQ(isStrictlyInside(row.url, row.root), row.strictlyInside) << row.url << " in " << row.root;
  }
}

TEST(NaturalOrder, DigitRunsCompareAsNumbers) {
  EXPECT_TRUE(localizedStandardLess("9", "10"));
  // 4.10 follows 4.2 because the digit runs 10 and 2 compare as numbers.
  EXPECT_TRUE(localizedStandardLess("4.2", "4.10"));
  EXPECT_TRUE(localizedStandardLess("2.93", "3.6"));
  EXPECT_TRUE(localizedStandardLess("2024", "2025"));
  EXPECT_TRUE(localizedStandardLess("25.0", "26.0"));
  // Byte order would put Gamma first ('G' < 'b'), so letters here compare ignoring case.
  EXPECT_TRUE(localizedStandardLess("beta", "Gamma"));
  EXPECT_FALSE(localizedStandardLess("10", "9"));
  EXPECT_EQ(localizedStandardCompare("4.2", "4.2"), 0);
}

}  // namespace
}  // namespace tarrow::manager
