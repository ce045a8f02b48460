// Which backend Deskwarden takes, and what the unavailable one says Linux
// lacks. A reachable X server is covered by the X11 end-to-end tests.
#include <gtest/gtest.h>

#include "tarrow/deskwarden/DesktopChoice.h"

namespace tarrow::deskwarden {
namespace {

TEST(DesktopChoice, WithoutAReachableServerSaysWhatIsMissing) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string detail;
  };
  // A display number no server listens on: the socket is absent, so the
  // connection fails at once.
  const std::string nowhere = ":65000";
  for (const Row& row : std::vector<Row>{
           {"nothing named", {}, "DISPLAY 未设置，没有可连接的 X 服务器"},
           {"empty DISPLAY", {{"DISPLAY", ""}}, "DISPLAY 未设置，没有可连接的 X 服务器"},
           {"unreachable server", {{"DISPLAY", nowhere}}, "无法连接 X 服务器 " + nowhere},
           {"Wayland without X", {{"WAYLAND_DISPLAY", "wayland-0"}},
            "Wayland 会话暂不支持（DISPLAY 未设置，没有可连接的 X 服务器）"},
           {"Wayland session type, X unreachable", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", nowhere}},
            "Wayland 会话暂不支持（无法连接 X 服务器 " + nowhere + "）"},
       }) {
    desktop::MainLoop loop;
    auto backend = DesktopChoice::choose(loop, row.environment);
    desktop::BackendInfo info = backend->info();
    EXPECT_EQ(info.name, "unavailable") << row.name;
    EXPECT_EQ(info.detail, row.detail) << row.name;
    EXPECT_FALSE(info.usable) << row.name;
    EXPECT_FALSE(backend->accessibilityTrusted()) << row.name;
    EXPECT_TRUE(backend->displays().empty()) << row.name;
  }
}

}  // namespace
}  // namespace tarrow::deskwarden
