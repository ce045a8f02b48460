#include "tarrow/posix/HomeFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace tarrow::posix {
namespace {

TEST(HomeFolder, TheVariableWinsAndAnEmptyOneFallsBackToThePasswordDatabase) {
  EXPECT_EQ(homeFolder("/tmp/elsewhere"), "/tmp/elsewhere");
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string databaseHome = entry->pw_dir;
  // An empty HOME is no home: a joined path would start at the root.
  EXPECT_EQ(homeFolder(""), databaseHome);
  EXPECT_EQ(homeFolder(std::nullopt), databaseHome);
}

}  // namespace
}  // namespace tarrow::posix
