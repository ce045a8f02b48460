/*
 * Checks that processEnvironment splits each entry at its first equals sign only, and that it
 * produces no entry with an empty name.
 */
#include "tarrow/posix/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarrow::posix {
namespace {

TEST(Environment, ValuesKeepTheirOwnEqualsSigns) {
  ASSERT_EQ(::setenv("TARROW_ENVIRONMENT_TEST", "a=b=", 1), 0);
  auto environment = processEnvironment();
  ::unsetenv("TARROW_ENVIRONMENT_TEST");
  EXPECT_EQ(environment["TARROW_ENVIRONMENT_TEST"], "a=b=");
  EXPECT_EQ(environment.count(""), 0u);
}

}  // namespace
}  // namespace tarrow::posix
