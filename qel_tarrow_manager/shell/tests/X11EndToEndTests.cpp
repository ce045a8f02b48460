// The manager executable from the bundle on a real X server, driven from outside as a
// user would: Xvfb on a free display (-displayfd) with openbox, a temporary home and
// runtime folder, the real Meshwarden and Shellwarden. There is no tray under Xvfb, so
// the panel is an ordinary window; xdotool finds it and clicks the controls at the
// places the manager's accessibility description (asked over its single-instance
// socket) gives. The gateways are checked over HTTP and through /proc, the policy files
// on disk.
#include "tarrow/manager/platform/UserDefaults.h"
#include "tarrow/manager/TerminalSandboxSettings.h"
#include "tarrow/testing/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarrow::manager {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Every wait of these tests: generous, so that a machine busy on every core only
// makes them slower.
constexpr auto kBound = std::chrono::seconds(90);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks `condition` until it holds or kBound has passed; the pause between checks
// only spares the processor, the outcome never depends on it.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// A process of ours with its output in a file. The destructor ends it (SIGKILL, by its
// PID) and reaps it when a test left it running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& changes,
        const fs::path& output, std::optional<int> displayFd = std::nullopt) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      auto equals = text.find('=');
      if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const char* dropped : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
      environment.erase(dropped);
    for (const auto& [key, value] : changes) environment[key] = value;
    std::vector<std::string> flat;
    for (const auto& [key, value] : environment) flat.push_back(key + "=" + value);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (displayFd) posix_spawn_file_actions_adddup2(&actions, *displayFd, 3);
    std::vector<std::string> args = argv;
    std::vector<char*> argp, envp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    for (auto& entry : flat) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    output_ = output;
  }
  ~Child() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return readFile(output_); }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  // The wait status once it has ended within kBound.
  std::optional<int> waitForExit() {
    if (!eventually([&] { return !running(); })) return std::nullopt;
    return status_;
  }

 private:
  fs::path output_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a short command to its end (at most kBound) and answers its exit code and output.
struct Outcome {
  int exitCode = -1;
  std::string output;
};
Outcome run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
            const fs::path& output) {
  Child child(argv, environment, output);
  auto status = child.waitForExit();
  if (!status || !WIFEXITED(*status)) return {-1, child.output()};
  return {WEXITSTATUS(*status), child.output()};
}

// ---- processes, seen through /proc

struct ProcessInfo {
  char state = '?';
  pid_t parent = 0;
};
std::optional<ProcessInfo> processInfo(pid_t pid) {
  std::string stat = readFile(fs::path("/proc") / std::to_string(pid) / "stat");
  auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  ProcessInfo info;
  rest >> info.state >> info.parent;
  return info;
}
bool processGone(pid_t pid) {
  auto info = processInfo(pid);
  return !info || info->state == 'Z' || info->state == 'X';
}
// The living child of `parent` that runs `executable`.
std::optional<pid_t> childRunning(pid_t parent, const fs::path& executable) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    auto info = processInfo(pid);
    if (!info || info->parent != parent || info->state == 'Z') continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == executable) return pid;
  }
  return std::nullopt;
}

// The service id of the gateway's health answer, or nothing when none answers.
std::optional<std::string> healthServiceId(std::uint16_t port) {
  try {
    auto client = testing::HttpClient::connect(port);
    auto reply = client.roundTrip("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                  std::chrono::seconds(10));
    if (!reply || reply->status != 200) return std::nullopt;
    return json::parse(reply->body, nullptr, false).value("serviceId", std::string());
  } catch (const testing::HttpClientError&) {
    return std::nullopt;
  }
}

// ---- the manager's accessibility description

struct Element {
  std::string name;
  std::string role;
  bool enabled = false;
  int x = 0, y = 0, width = 0, height = 0;
  // Not clipped by what encloses it: a card still growing, a list scrolled.
  bool wholly = false;
};

Element elementOf(const json& node) {
  const json& rect = node.at("rect");
  return {node.value("name", ""), node.value("role", ""), node.value("enabled", false),
          rect[0].get<int>(),     rect[1].get<int>(),     rect[2].get<int>(),
          rect[3].get<int>(),     node.at("shown") == rect};
}

bool containsName(const json& node, const std::string& name) {
  if (node.value("name", "") == name) return true;
  for (const json& child : node.value("children", json::array()))
    if (containsName(child, name)) return true;
  return false;
}

// The `role` element named `name` inside the innermost element that also holds an
// element named `within` (a card holds its own name and its own buttons).
std::optional<Element> findElement(const json& node, const std::string& within, const std::string& role,
                                   const std::string& name) {
  for (const json& child : node.value("children", json::array())) {
    if (auto found = findElement(child, within, role, name)) return found;
  }
  if (!within.empty() && !containsName(node, within)) return std::nullopt;
  std::function<std::optional<Element>(const json&)> search = [&](const json& at) -> std::optional<Element> {
    if (at.value("name", "") == name && at.value("role", "") == role) return elementOf(at);
    for (const json& child : at.value("children", json::array()))
      if (auto found = search(child)) return found;
    return std::nullopt;
  };
  return search(node);
}

class ManagerOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarrow-manager-x11-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    home = dir / "home";
    runtimeFolder = dir / "run";
    fs::create_directories(home);
    fs::create_directories(runtimeFolder);
    fs::permissions(runtimeFolder, fs::perms::owner_all, fs::perm_options::replace);
    const char* bundle = std::getenv("TARROW_BUNDLE_MACOS");
    ASSERT_NE(bundle, nullptr) << "TARROW_BUNDLE_MACOS is not set: run through ctest";
    macos = bundle;
    for (const char* program : {"qel_tarrow_manager", "Meshwarden", "Shellwarden"})
      ASSERT_TRUE(fs::exists(macos / program)) << program << " is not in the bundle";
    ASSERT_EQ(::access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is missing: run scripts/install-deps";

    startDesktop();
    if (HasFatalFailure() || display.empty()) return;

    // Two services on free ports, and an allowed folder so that the terminal can start.
    blenderPort = testing::freeLoopbackPort();
    terminalPort = testing::freeLoopbackPort();
    json servers = json::array();
    servers.push_back({{"id", "blender"}, {"displayName", "Blender"}, {"api", "exec-tarrow-v1"},
                       {"runtime", "managed-process"},
                       {"baseURL", "http://127.0.0.1:" + std::to_string(blenderPort) + "/"},
                       {"start", {{"argv", {"Meshwarden"}}, {"portArgument", "--listen-port"}}}});
    servers.push_back({{"id", "terminal"}, {"displayName", "沙箱命令行"}, {"api", "terminal-exec-v1"},
                       {"runtime", "managed-process"},
                       {"baseURL", "http://127.0.0.1:" + std::to_string(terminalPort) + "/"},
                       {"start", {{"argv", {"Shellwarden"}}, {"portArgument", "--listen-port"}}}});
    fs::create_directories(dir / "tarrows");
    std::ofstream(dir / "tarrows" / "catalog.json") << json({{"servers", servers}}).dump(2);
    fs::create_directories(dir / "project");
    UserDefaults(UserDefaults::standardLocation(home))
        .setValue(terminal_keys::workspaces, json::array({(dir / "project").string()}));

    managerEnvironment = {{"DISPLAY", display},
                          {"HOME", home.string()},
                          {"XDG_RUNTIME_DIR", runtimeFolder.string()},
                          {"QEL_TARROWS_ROOT", (dir / "tarrows").string()},
                          // Qt and fontconfig keep caches to the end of the process.
                          {"ASAN_OPTIONS", "detect_leaks=0"}};
    manager = std::make_unique<Child>(std::vector<std::string>{(macos / "qel_tarrow_manager").string()},
                                      managerEnvironment, dir / "manager.txt");
    ASSERT_GT(manager->pid(), 0);
  }

  void TearDown() override {
    manager.reset();
    windowManager.reset();
    xvfb.reset();
    std::error_code ignored;
    if (HasFailure()) {
      std::cerr << "the outputs are kept in " << dir << "\n";
    } else {
      fs::remove_all(dir, ignored);
    }
  }

  // Xvfb on the display it picks itself, then openbox once Xvfb serves. Leaves
  // `display` empty (and the test skipped) only where no X server may run at all.
  void startDesktop() {
    // Now and then, with several X servers starting at once on this machine, openbox
    // cannot open the display the new server reported and ends at once; a fresh pair
    // is started then (at most three times) rather than waiting on a dead one.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      xvfb = std::make_unique<Child>(
          std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
          std::map<std::string, std::string>{}, dir / "xvfb.txt", ends[1]);
      ::close(ends[1]);
      std::string number;
      pollfd waiting{ends[0], POLLIN, 0};
      while (::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) == 1) {
        char c;
        if (::read(ends[0], &c, 1) != 1 || c == '\n') break;
        number += c;
      }
      ::close(ends[0]);
      if (number.empty()) GTEST_SKIP() << "this machine does not let an X server run: " << xvfb->output();
      display = ":" + number;
      windowManager = std::make_unique<Child>(
          std::vector<std::string>{"openbox"},
          std::map<std::string, std::string>{{"DISPLAY", display}, {"HOME", dir.string()}}, dir / "openbox.txt");
      bool managed = false;
      ASSERT_TRUE(eventually([&] {
        if (!windowManager->running()) return true;
        managed = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {{"DISPLAY", display}}, dir / "xprop.txt")
                      .output.find("window id") != std::string::npos;
        return managed;
      })) << "openbox did not start: " << windowManager->output();
      if (managed) return;
      std::cerr << "attempt " << attempt << ": openbox ended: " << windowManager->output() << "\n";
      windowManager.reset();
      xvfb.reset();
    }
    FAIL() << "openbox could not open any display its X server reported";
  }

  Outcome xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    return run(arguments, {{"DISPLAY", display}}, dir / "xdotool.txt");
  }

  // The panel's X window: a visible window of the manager's process titled "Tarrow".
  std::string panelWindow() {
    Outcome found = xdotool({"search", "--sync", "--onlyvisible", "--all", "--pid", std::to_string(manager->pid()),
                             "--name", "^Tarrow$"});
    std::string id = found.output.substr(0, found.output.find('\n'));
    EXPECT_EQ(found.exitCode, 0) << "no panel window: " << found.output << manager->output();
    return id;
  }
  bool panelVisible() {
    return xdotool({"search", "--onlyvisible", "--all", "--pid", std::to_string(manager->pid()), "--name", "^Tarrow$"})
               .exitCode == 0;
  }

  // The manager's description of its visible windows, asked on its socket.
  std::optional<json> describe() {
    int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (runtimeFolder / "qel_tarrow_manager.socket").string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    std::string answer;
    if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::write(peer, "describe\n", 9) == 9) {
      char buffer[4096];
      pollfd readable{peer, POLLIN, 0};
      while (::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) == 1) {
        ssize_t got = ::read(peer, buffer, sizeof buffer);
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
      }
    }
    ::close(peer);
    if (answer.empty() || answer.back() != '\n') return std::nullopt;
    json parsed = json::parse(answer, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  std::optional<json> window(const json& description, const std::string& title) {
    for (const json& shown : description.at("windows"))
      if (shown.value("title", "") == title) return shown;
    return std::nullopt;
  }

  // Waits until the window titled `title` shows an enabled `role` element named
  // `name` (inside the part that holds `within`) wholly, as a user waits for a card
  // to finish opening before pressing its button, and answers it.
  std::optional<Element> waitForControl(const std::string& title, const std::string& within, const std::string& role,
                                        const std::string& name) {
    std::optional<Element> found;
    eventually([&] {
      auto description = describe();
      auto shown = description ? window(*description, title) : std::nullopt;
      if (!shown) return false;
      found = findElement(shown->at("elements").at(0), within, role, name);
      return found && found->enabled && found->wholly && found->width > 0 && found->height > 0;
    });
    if (!found || !found->enabled || !found->wholly) {
      ADD_FAILURE() << "no wholly shown, enabled " << role << " \"" << name << "\" in \"" << title << "\"" << " near \"" << within
                    << "\"; the manager said: " << describe().value_or(json()).dump() << "\n" << manager->output();
      return std::nullopt;
    }
    return found;
  }

  // A click at the element's centre through the X server.
  void click(const std::optional<Element>& element) {
    ASSERT_TRUE(element);
    Outcome clicked = xdotool({"mousemove", "--sync", std::to_string(element->x + element->width / 2),
                               std::to_string(element->y + element->height / 2), "click", "1"});
    ASSERT_EQ(clicked.exitCode, 0) << clicked.output;
  }

  void clickCardButton(const std::string& service, const std::string& title) {
    click(waitForControl("Tarrow", service, "Button", title));
  }

  // Expands the service's card unless its start button already shows.
  void expandCard(const std::string& service) { click(waitForControl("Tarrow", service, "Button", service)); }

  fs::path policiesFolder() const {
    return home / "Library" / "Application Support" / "qel-tarrow" / "terminal" / "policies";
  }
  size_t policyFileCount() const {
    std::error_code error;
    if (!fs::exists(policiesFolder(), error)) return 0;
    size_t count = 0;
    for (auto it = fs::directory_iterator(policiesFolder(), error); !error && it != fs::directory_iterator(); ++it)
      ++count;
    return count;
  }

  // Waits for the gateway of `service` to answer on `port` and answers its process.
  pid_t waitForGateway(const std::string& service, std::uint16_t port, const char* program) {
    EXPECT_TRUE(eventually([&] { return healthServiceId(port) == service; }))
        << service << " does not answer /health on port " << port << "\n" << manager->output();
    auto pid = childRunning(manager->pid(), macos / program);
    EXPECT_TRUE(pid) << "no " << program << " child of the manager";
    return pid.value_or(-1);
  }

  // The panel is there and the welcome window, shown at every launch, is confirmed away.
  void openPanel() {
    std::string id = panelWindow();
    ASSERT_FALSE(id.empty());
    click(waitForControl("欢迎来到 Tarrow", "", "Button", "确认，开始使用"));
    ASSERT_TRUE(eventually([&] {
      auto description = describe();
      return description && !window(*description, "欢迎来到 Tarrow") && window(*description, "Tarrow");
    })) << "the welcome window stayed: " << describe().value_or(json()).dump();
    // What the description says of the panel's frame is where the X server has it.
    auto description = describe();
    ASSERT_TRUE(description);
    json frame = window(*description, "Tarrow")->at("rect");
    Outcome geometry = xdotool({"getwindowgeometry", "--shell", id});
    EXPECT_NE(geometry.output.find("WIDTH=" + std::to_string(frame[2].get<int>())), std::string::npos)
        << geometry.output << frame.dump();
    EXPECT_NE(geometry.output.find("HEIGHT=" + std::to_string(frame[3].get<int>())), std::string::npos)
        << geometry.output << frame.dump();
  }

  fs::path dir, home, runtimeFolder, macos;
  std::string display;
  std::uint16_t blenderPort = 0, terminalPort = 0;
  std::map<std::string, std::string> managerEnvironment;
  std::unique_ptr<Child> xvfb, windowManager, manager;
};

// 0: the footer's quit row; otherwise the signal sent to the manager.
class QuitOnX11 : public ManagerOnX11, public ::testing::WithParamInterface<int> {};

TEST_P(QuitOnX11, GatewaysStartAndStopFromThePanelAndNoneOutlivesTheManager) {
  if (display.empty()) return;
  openPanel();
  if (HasFatalFailure()) return;

  // The terminal gateway, started and stopped from its card.
  expandCard("沙箱命令行");
  clickCardButton("沙箱命令行", "启动");
  pid_t terminal = waitForGateway("terminal", terminalPort, "Shellwarden");
  EXPECT_EQ(policyFileCount(), 1u) << "the start wrote no policy file";
  clickCardButton("沙箱命令行", "停止");
  EXPECT_TRUE(eventually([&] { return !healthServiceId(terminalPort) && processGone(terminal); }))
      << "the stopped gateway still runs";
  EXPECT_TRUE(eventually([&] { return policyFileCount() == 0; })) << "the stopped gateway's policy file stayed";

  // Both running at the end.
  clickCardButton("沙箱命令行", "启动");
  terminal = waitForGateway("terminal", terminalPort, "Shellwarden");
  expandCard("Blender");
  clickCardButton("Blender", "启动");
  pid_t blender = waitForGateway("blender", blenderPort, "Meshwarden");
  EXPECT_EQ(policyFileCount(), 1u);

  int how = GetParam();
  if (how == 0) {
    click(waitForControl("Tarrow", "", "Button", "退出 Tarrow"));
  } else {
    ASSERT_EQ(::kill(manager->pid(), how), 0);
  }
  auto status = manager->waitForExit();
  ASSERT_TRUE(status) << "the manager did not end\n" << manager->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << manager->output();
  // Each had its SIGTERM before the manager ended; one still finishing its shutdown on
  // a busy machine is given the time it takes.
  EXPECT_TRUE(eventually([&] { return processGone(terminal); })) << "Shellwarden outlived the manager";
  EXPECT_TRUE(eventually([&] { return processGone(blender); })) << "Meshwarden outlived the manager";
  EXPECT_FALSE(healthServiceId(terminalPort));
  EXPECT_FALSE(healthServiceId(blenderPort));
  EXPECT_EQ(policyFileCount(), 0u) << "a policy file outlived the manager";
}

INSTANTIATE_TEST_SUITE_P(FooterSigtermSigint, QuitOnX11, ::testing::Values(0, SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("footer")
                                                  : info.param == SIGTERM ? std::string("sigterm") : std::string("sigint");
                         });

// A second launch of the same user ends with status 0 at once and brings the first
// one's panel back, here from the minimised state. The welcome window is left open:
// the manager still ends cleanly with it on the screen.
TEST_F(ManagerOnX11, ASecondLaunchShowsTheFirstPanelAndEnds) {
  if (display.empty()) return;
  std::string id = panelWindow();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(waitForControl("欢迎来到 Tarrow", "", "Button", "确认，开始使用"));
  ASSERT_EQ(xdotool({"windowminimize", "--sync", id}).exitCode, 0);
  ASSERT_TRUE(eventually([&] { return !panelVisible(); })) << "the panel could not be minimised";

  Outcome second = run({(macos / "qel_tarrow_manager").string()}, managerEnvironment, dir / "second.txt");
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_TRUE(eventually([&] { return panelVisible(); })) << "the first manager's panel did not come back";
  EXPECT_TRUE(manager->running()) << "the first manager ended";
  EXPECT_FALSE(childRunning(manager->pid(), macos / "Meshwarden")) << "the second launch started a gateway";

  ASSERT_EQ(::kill(manager->pid(), SIGTERM), 0);
  auto status = manager->waitForExit();
  ASSERT_TRUE(status) << "the manager did not end\n" << manager->output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << manager->output();
}

}  // namespace
}  // namespace tarrow::manager
