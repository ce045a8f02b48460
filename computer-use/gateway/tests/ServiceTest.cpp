// Deskwarden's HTTP service in-process on the simulated desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

#include "Harness.h"
#include "tarrow/deskwarden/Application.h"
#include "tarrow/testing/HttpClient.h"

using namespace tarrow::deskwarden;
using namespace tarrow::deskwarden::testing;
using namespace tarrow::desktop;
namespace fs = std::filesystem;
using tarrow::testing::HttpClient;
using tarrow::testing::HttpResponse;

namespace {

// An application whose window holds two buttons and a text field.
struct Window {
  AccessibilityElement app, window, ok, cancel, field;
};

Window buildWindow(SimulatedAccessibility& ax, std::int32_t pid) {
  auto element = [&](const std::string& role, Rect frame, const std::string& title) {
    auto e = ax.makeElement();
    ax.setAttribute(e, "AXRole", role);
    ax.setAttribute(e, "AXPosition", Point{frame.x, frame.y});
    ax.setAttribute(e, "AXSize", Size{frame.width, frame.height});
    if (!title.empty()) ax.setAttribute(e, "AXTitle", title);
    ax.setAttribute(e, "AXEnabled", true);
    return e;
  };
  Window w;
  w.app = ax.makeElement();
  ax.setAttribute(w.app, "AXRole", "AXApplication");
  ax.setApplication(pid, w.app);
  w.window = element("AXWindow", {100, 100, 600, 400}, "Editor");
  w.ok = element("AXButton", {200, 300, 80, 24}, "OK");
  w.cancel = element("AXButton", {300, 300, 80, 24}, "Cancel");
  w.field = element("AXTextField", {200, 200, 200, 24}, "");
  ax.setAttribute(w.field, "AXDescription", "Name");
  ax.setAttribute(w.field, "AXValue", "old");
  for (auto& b : {w.ok, w.cancel}) ax.setActionNames(b, AccessibilityValue::List{AccessibilityValue("AXPress")});
  ax.setChildren(w.window, {w.ok, w.cancel, w.field});
  ax.setAttribute(w.app, "AXFocusedWindow", w.window);
  return w;
}

struct Service : ::testing::Test {
  Session session;
  ManualClock clock;
  std::unique_ptr<Supervisor> supervisor;
  std::vector<std::string> detectorLog;
  std::function<std::shared_ptr<tarrow::image::UIDetector>(const fs::path&)> makeDetector;
  std::string modelPath = "/nonexistent-model";
  DetectorModel::Holder detector{[this] {
                                   DetectorModel::Locations l;
                                   l.environmentPath = modelPath;
                                   return l;
                                 },
                                 [this](const fs::path& p) { return makeDetector ? makeDetector(p) : nullptr; },
                                 [this](const std::string& line) { detectorLog.push_back(line); }};
  std::map<std::string, std::string> environment;
  std::vector<tarrow::image::ImageElement> recognised;
  std::function<void()> duringRecognition;
  std::unique_ptr<Application> application;
  std::thread serverThread;
  std::promise<void> started;
  std::uint16_t port = 0;
  fs::path dir;
  Window window;

  Service() {
    char pattern[] = "/tmp/deskwarden-service-XXXXXX";
    dir = ::mkdtemp(pattern);
    window = buildWindow(session.desktop.simulatedAccessibility(), 42);
    session.desktop.setRunningApplications({{42, std::string("Editor"), std::string("com.example.editor"),
                                             RunningApplication::ActivationPolicy::regular, true},
                                            {43, std::string("Helper"), std::string("com.example.helper"),
                                             RunningApplication::ActivationPolicy::accessory, false}});
    session.desktop.setFrontmost(42);
    session.onMain([this] {
      supervisor = std::make_unique<Supervisor>(session.desktop, session.loop, clock, OverlayText::english());
      supervisor->log = [](const std::string&) {};
    });
  }

  void serve() {
    port = tarrow::testing::freeLoopbackPort();
    Configuration configuration;
    configuration.listenPort = port;
    Controller::Services services{session.desktop,
                                  session.loop,
                                  *supervisor,
                                  detector,
                                  clock,
                                  [this] { return environment; },
                                  [this](const Raster&, const tarrow::image::ImageRecognitionOptions&) {
                                    if (duringRecognition) duringRecognition();
                                    tarrow::image::ImageObservation o;
                                    o.elements = recognised;
                                    o.timing["text"] = 1;
                                    return o;
                                  }};
    auto settings = Application::defaultSettings();
    settings.handleSignals = false;
    application = std::make_unique<Application>(configuration, services, settings);
    application->banner = [this](const std::string&) { started.set_value(); };
    serverThread = std::thread([this] { application->run(); });
    started.get_future().wait();
  }

  void SetUp() override {
    serve();
    ASSERT_TRUE(session.eventually([this] { return supervisor->state().phase == ControlStateMachine::Phase::active; }));
  }

  ~Service() override {
    if (application) application->stop();
    if (serverThread.joinable()) serverThread.join();
    application.reset();
    session.onMain([this] { supervisor.reset(); });
    fs::remove_all(dir);
  }

  HttpResponse request(const std::string& method, const std::string& path, const std::string& body = {},
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto client = HttpClient::connect(port);
    headers.insert(headers.begin(), {"Host", "127.0.0.1:" + std::to_string(port)});
    if (method == "POST" && body.empty()) headers.push_back({"Content-Length", "0"});
    client.send(tarrow::testing::buildRequest(method, path, headers, body));
    auto r = client.readResponse(std::chrono::seconds(60));
    EXPECT_TRUE(r.has_value()) << method << " " << path;
    return r.value_or(HttpResponse{});
  }
  nlohmann::json act(const nlohmann::json& body, int* status = nullptr) {
    auto r = request("POST", "/", body.dump());
    if (status) *status = r.status;
    return nlohmann::json::parse(r.body, nullptr, false);
  }
  std::vector<SyntheticEvent> posted() {
    std::vector<SyntheticEvent> out;
    for (auto& p : session.desktop.posted()) out.push_back(p.event);
    return out;
  }
};

}  // namespace

TEST_F(Service, HealthStatusAndRoutes) {
  auto h = request("GET", "/health");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.header("Content-Type"), "application/json; charset=utf-8");
  auto health = nlohmann::json::parse(h.body);
  EXPECT_EQ(health["serviceId"], "computer-use");
  EXPECT_EQ(health["api"], "computer-use-v1");
  EXPECT_EQ(health["backend"], "connected");
  EXPECT_EQ(health["control"], "active");
  EXPECT_EQ(health["imageDetector"], "not_loaded");
  EXPECT_EQ(h.body.find("\"abortChannel\""), 1u);  // sorted keys
  EXPECT_EQ(h.body.back(), '\n');

  auto root = request("GET", "/");
  EXPECT_EQ(root.body, "qel-agent deskwarden\ncontrol: active\n");
  EXPECT_EQ(root.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(request("GET", "/x").body, "Not Found\n");
  EXPECT_EQ(request("POST", "/x", "{}").status, 404);
  EXPECT_EQ(request("DELETE", "/").status, 404);
  EXPECT_EQ(request("GET", "/health", "", {{"Origin", ""}}).status, 403);

  // Paused: not connected.
  session.desktop.injectUserInput({5, 0, 0}).get();
  auto paused = nlohmann::json::parse(request("GET", "/health").body);
  EXPECT_EQ(paused["control"], "paused");
  EXPECT_EQ(paused["backend"], "not_connected");
  session.desktop.setAccessibilityTrusted(false);
  ASSERT_TRUE(session.eventually([this] { return supervisor->state().phase == ControlStateMachine::Phase::blocked; }));
  EXPECT_EQ(request("GET", "/").body, "qel-agent deskwarden\ncontrol: blocked\n");
}

TEST_F(Service, BodyBoundAndShape) {
  nlohmann::json base{{"action", "list_displays"}, {"pad", ""}};
  std::size_t overhead = base.dump().size();
  base["pad"] = std::string(65536 - overhead, 'x');
  std::string exact = base.dump();
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_EQ(request("POST", "/", exact).status, 200);
  auto over = request("POST", "/", exact + " ");
  EXPECT_EQ(over.status, 400);
  std::string objectMessage = "请求体必须是 JSON 对象，例如 {\"action\":\"screenshot\",\"path\":\"/tmp/s.png\"}。";
  EXPECT_EQ(nlohmann::json::parse(over.body)["message"], objectMessage);
  for (const char* body : {"[1]", "null", "", "{", "\"x\""}) {
    auto r = request("POST", "/", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(nlohmann::json::parse(r.body)["error"], "CU_INVALID_ACTION") << body;
  }
  EXPECT_EQ(request("POST", "/", R"({"action":"list_displays"})", {{"Content-Type", "text/plain"}}).status, 200);

  // Legal JSON objects with odd values get the refusal of the field that is wrong.
  struct Row {
    const char* body;
    std::string message;
  };
  const Row rows[] = {
      {R"({"action":"wait","duration":1e999})", "wait 需要 duration（秒），范围 0...30。"},
      {R"({"action":"wait","duration":-1e999})", "wait 需要 duration（秒），范围 0...30。"},
      {R"({"action":"key","text":"\ud800"})",
       "不认识的键名：\xEF\xBF\xBD。支持 xdotool 写法，例如 Return、Tab、Escape、BackSpace、Delete、Up、F5、cmd+shift+s。"},
  };
  for (const Row& row : rows) {
    auto r = request("POST", "/", row.body);
    EXPECT_EQ(r.status, 400) << row.body;
    EXPECT_EQ(nlohmann::json::parse(r.body)["message"], row.message) << row.body;
  }
}

TEST_F(Service, RefusalOrder) {
  session.desktop.setAccessibilityTrusted(false);
  ASSERT_TRUE(session.eventually([this] { return supervisor->state().phase == ControlStateMachine::Phase::blocked; }));
  for (const auto& body : {nlohmann::json::object(), nlohmann::json{{"action", 5}}, nlohmann::json{{"action", nullptr}}}) {
    int status = 0;
    EXPECT_EQ(act(body, &status)["message"], "缺少 action 字段。");
    EXPECT_EQ(status, 400);
  }
  int status = 0;
  auto blocked = act({{"action", "nope"}}, &status);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(blocked["error"], "CU_PERMISSION_MISSING");
  EXPECT_EQ(blocked["message"], "缺少辅助功能权限。请让用户在 系统设置 → 隐私与安全性 中为 Tarrow 打开，不要替用户操作。");
  session.desktop.setAccessibilityTrusted(true);
  ASSERT_TRUE(session.eventually([this] { return supervisor->state().phase == ControlStateMachine::Phase::active; }));
  EXPECT_EQ(act({{"action", "nope"}, {"display", 2}})["message"], "display 必须是 list_displays 返回的编号（1...1）。");
  EXPECT_EQ(act({{"action", "nope"}})["message"], "未知 action：nope");
}

TEST_F(Service, DisplaysAndWaits) {
  std::string displayMessage = "display 必须是 list_displays 返回的编号（1...1）。";
  for (const auto& d : {nlohmann::json(2), nlohmann::json("1"), nlohmann::json(nullptr)}) {
    EXPECT_EQ(act({{"action", "key"}, {"text", "a"}, {"display", d}})["message"], displayMessage) << d;
  }
  for (const auto& d : {nlohmann::json(1.9), nlohmann::json(true)}) {
    EXPECT_EQ(act({{"action", "list_displays"}, {"display", d}})["displays"][0]["width"], 1331) << d;
  }
  auto list = act({{"action", "list_displays"}});
  EXPECT_EQ(list["displays"][0], (nlohmann::json{{"display", 1}, {"main", true}, {"width", 1331}, {"height", 864},
                                                  {"pointsPerPixel", 1512.0 / 1331}}));

  session.desktop.setPointer(Point{1511.9, 981.9});
  EXPECT_EQ(act({{"action", "cursor_position"}}), (nlohmann::json{{"coordinate", {1330, 863}}, {"display", 1}}));
  session.desktop.setPointer(Point{1512, 10});
  EXPECT_EQ(act({{"action", "cursor_position"}}), (nlohmann::json{{"coordinate", nullptr}, {"display", nullptr}}));

  std::string waitMessage = "wait 需要 duration（秒），范围 0...30。";
  for (const auto& d : {nlohmann::json(0), nlohmann::json(-1), nlohmann::json(30.5), nlohmann::json("2")}) {
    EXPECT_EQ(act({{"action", "wait"}, {"duration", d}})["message"], waitMessage) << d;
  }
  EXPECT_EQ(act({{"action", "wait"}})["message"], waitMessage);
  double before = clock.uptime();
  EXPECT_EQ(act({{"action", "wait"}, {"duration", 30}}), (nlohmann::json{{"ok", true}}));
  EXPECT_GE(clock.uptime() - before, 30.0);
  EXPECT_EQ(act({{"action", "wait"}, {"duration", 0.0004}}), (nlohmann::json{{"ok", true}}));

  // The same answer before the supervisor's next evaluation notices the
  // loss (the display lookup) and after it (the overlay has nowhere to be).
  session.desktop.setDisplays({}, 0);
  int status = 0;
  EXPECT_EQ(act({{"action", "list_displays"}}, &status)["error"], "CU_DISPLAY_UNAVAILABLE");
  EXPECT_EQ(status, 503);
  ASSERT_TRUE(session.eventually([this] { return supervisor->state().phase == ControlStateMachine::Phase::blocked; }));
  EXPECT_EQ(act({{"action", "list_displays"}}, &status)["error"], "CU_DISPLAY_UNAVAILABLE");
  EXPECT_EQ(status, 503);
}

TEST_F(Service, ScreenshotWithElementsAndAnnotation) {
  std::string path = (dir / "shot.png").string();
  // The capture scales the display's picture; paint it red to see it in the file.
  session.desktop.setFramebuffer(1, Raster(1512, 982, PixelFormat::rgba8, 0xff));
  auto plain = act({{"action", "screenshot"}, {"path", path}});
  EXPECT_EQ(plain["path"], path);
  EXPECT_EQ(plain["width"], 1331);
  EXPECT_FALSE(plain.contains("snapshot"));
  ASSERT_TRUE(fs::exists(path));

  auto shot = act({{"action", "screenshot"}, {"path", path}, {"elements", true}, {"annotate", true}, {"ocr", false}});
  ASSERT_TRUE(shot.contains("elements")) << shot;
  EXPECT_EQ(shot["snapshot"], "s-1");
  EXPECT_EQ(shot["app"], "Editor");
  EXPECT_EQ(shot["annotated"], (dir / "shot.marked.png").string());
  EXPECT_EQ(shot["ocr"], false);
  EXPECT_TRUE(shot["timing"].contains("capture"));
  ASSERT_EQ(shot["elements"].size(), 3u) << shot["elements"];
  EXPECT_EQ(shot["elements"][0]["label"], "Name");
  EXPECT_EQ(shot["elements"][1]["label"], "OK");
  EXPECT_EQ(shot["elements"][1]["source"], "ax");
  EXPECT_EQ(shot["elements"][1]["id"], 2);
  ASSERT_TRUE(fs::exists(dir / "shot.marked.png"));
  std::ifstream in(dir / "shot.marked.png", std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));

  // Path rules reach the agent with their codes; "annotate" without elements checks no copy.
  std::ofstream(dir / "notes.png") << "text";
  int status = 0;
  EXPECT_EQ(act({{"action", "screenshot"}, {"path", (dir / "notes.png").string()}}, &status)["error"], "CU_PATH_EXISTS");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(act({{"action", "screenshot"}})["error"], "CU_INVALID_PATH");
  // A NUL (\u0000 on the wire) would cut the path short in the file calls.
  auto nul = act({{"action", "screenshot"}, {"path", (dir / "evil.sh").string() + std::string(1, '\0') + ".png"}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(nul["error"], "CU_INVALID_PATH");
  EXPECT_FALSE(fs::exists(dir / "evil.sh"));
  EXPECT_EQ(act({{"action", "screenshot"}, {"path", path}, {"ocr", "on"}})["error"], "CU_INVALID_ACTION");
  std::ofstream(dir / "kept.marked.png") << "text";
  auto noCopy = act({{"action", "screenshot"}, {"path", (dir / "kept.png").string()}, {"annotate", true}});
  EXPECT_FALSE(noCopy.contains("annotated"));
}

TEST_F(Service, RecognitionRunsWhenTheTreeIsThin) {
  using tarrow::image::ImageElement;
  recognised = {ImageElement(ImageElement::Kind::text, "Inside OK", {0.2, 0.525, 0.05, 0.04}, 0.9f,
                             ImageElement::Source::visionText),
                ImageElement(ImageElement::Kind::control, "Far", {0.9, 0.9, 0.05, 0.05}, 0.9f,
                             ImageElement::Source::detector)};
  auto listed = act({{"action", "elements"}});
  EXPECT_EQ(listed["ocr"], true);
  EXPECT_TRUE(listed["timing"].contains("image_text"));
  EXPECT_TRUE(listed["timing"].contains("ocr"));
  std::vector<std::string> labels;
  for (auto& e : listed["elements"]) labels.push_back(e["label"].get<std::string>() + "/" + e["source"].get<std::string>());
  // The text inside the OK button's frame is dropped; the far control is kept.
  EXPECT_EQ(labels, (std::vector<std::string>{"Name/ax", "OK/ax", "Cancel/ax", "Far/ocr"}));
  EXPECT_EQ(detector.statusWord(), "missing");
  auto health = nlohmann::json::parse(request("GET", "/health").body);
  EXPECT_EQ(health["imageDetector"], "missing");

  auto off = act({{"action", "elements"}, {"ocr", false}});
  EXPECT_EQ(off["ocr"], false);
  EXPECT_FALSE(off["timing"].contains("capture"));
  EXPECT_EQ(act({{"action", "elements"}, {"debug", true}})["message"], "debug 参数只在调试构建中可用。");
  environment["QEL_COMPUTER_USE_DEBUG"] = "1";
  EXPECT_TRUE(act({{"action", "elements"}, {"debug", true}, {"ocr", false}}).contains("visitedRoles"));
  auto apps = act({{"action", "elements"}, {"debug", "apps"}});
  ASSERT_EQ(apps["apps"].size(), 1u);
  EXPECT_EQ(apps["apps"][0]["bundleID"], "com.example.editor");
  EXPECT_EQ(act({{"action", "elements"}, {"debug", "live"}, {"app", "editor"}})["message"],
            "没有找到正在运行的 App：editor。");
  EXPECT_EQ(act({{"action", "elements"}, {"debug", "live"}, {"app", "Editor"}})["elements"], 3);
  auto fixture = act({{"action", "elements"}, {"debug", "fixture"}});
  EXPECT_TRUE(fixture.is_object());
  EXPECT_FALSE(fixture.contains("error")) << fixture;
  EXPECT_EQ(act({{"action", "elements"}, {"debug", "fixture"}, {"app", "Gone"}})["message"], "没有找到正在运行的 App：Gone。");
  auto tree = act({{"action", "elements"}, {"debug", "tree"}, {"ocr", false}});
  EXPECT_TRUE(tree.contains("tree"));
  EXPECT_TRUE(tree.contains("visitedRoles"));
}

TEST_F(Service, ClickOnAnElementPostsTheRightEvents) {
  EXPECT_EQ(act({{"action", "left_click"}, {"element", 1}})["message"],
            "还没有元素快照。先调用 screenshot（elements: true）或 elements。");
  auto listed = act({{"action", "elements"}, {"ocr", false}});
  ASSERT_EQ(listed["elements"][1]["label"], "OK");
  session.desktop.clearPosted();
  EXPECT_EQ(act({{"action", "left_click"}, {"element", 2.7}, {"text", "cmd"}}), (nlohmann::json{{"ok", true}}));
  auto events = posted();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].type, EventType::mouseMoved);
  EXPECT_EQ(events[0].at, (Point{240, 312}));
  EXPECT_EQ(events[1].kind, SyntheticEvent::Kind::key);
  EXPECT_EQ(events[1].keyCode, 55);
  EXPECT_EQ(events[2].type, EventType::leftMouseDown);
  EXPECT_EQ(events[2].flags, EventFlag::command);
  EXPECT_EQ(events[3].type, EventType::leftMouseUp);
  EXPECT_EQ(events[4].keyCode, 55);
  EXPECT_FALSE(events[4].down);
  for (const auto& e : events) EXPECT_EQ(e.userData, kSyntheticEventMarker);
  // Our own events did not pause control.
  EXPECT_EQ(nlohmann::json::parse(request("GET", "/health").body)["control"], "active");

  EXPECT_EQ(act({{"action", "left_click"}, {"element", 9}})["message"], "element 超出范围（1...3）。");
  EXPECT_EQ(act({{"action", "left_click"}, {"element", 1}, {"text", ""}})["message"],
            "text 是点击或滚动时按住的修饰键，例如 \"shift\"、\"cmd\"、\"cmd+shift\"。");
  // The element moved by more than 2 points: stale.
  session.desktop.simulatedAccessibility().setAttribute(window.ok, "AXPosition", Point{203, 300});
  int status = 0;
  EXPECT_EQ(act({{"action", "left_click"}, {"element", 2}}, &status)["error"], "CU_STALE_ELEMENT");
  EXPECT_EQ(status, 409);
  act({{"action", "elements"}, {"ocr", false}});
  EXPECT_EQ(act({{"action", "left_click"}, {"element", 2}, {"snapshot", "s-1"}})["error"], "CU_STALE_ELEMENT");
  // A display that changed since the screenshot refuses coordinates.
  session.desktop.setDisplays({{1, {0, 0, 1280, 800}, std::nullopt}}, 1);
  EXPECT_EQ(act({{"action", "mouse_move"}, {"coordinate", {10, 10}}})["message"],
            "显示器 1 的尺寸或位置已变化，旧截图坐标失效。请重新截图。");
}

TEST_F(Service, SetTextThroughAccessibilityOrKeyboard) {
  auto& ax = session.desktop.simulatedAccessibility();
  ax.setSettable(window.field, "AXValue", true);
  auto listed = act({{"action", "elements"}, {"ocr", false}});
  ASSERT_EQ(listed["elements"][0]["label"], "Name");
  EXPECT_EQ(act({{"action", "set_text"}, {"element", 1}, {"text", "new"}}),
            (nlohmann::json{{"method", "accessibility"}, {"ok", true}}));
  EXPECT_EQ(act({{"action", "set_text"}, {"element", 2}, {"text", "x"}})["message"],
            "这个元素不是输入框，不支持 set_text。请用 left_click 后 type。");
  // A field that rewrites what it is given falls back to the keyboard.
  ax.setWriteFilter(window.field, "AXValue", [](const AccessibilityValue&) { return AccessibilityValue("?"); });
  session.desktop.clearPosted();
  EXPECT_EQ(act({{"action", "set_text"}, {"element", 1}, {"text", ""}}),
            (nlohmann::json{{"method", "keyboard"}, {"ok", true}}));
  auto events = posted();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].type, EventType::mouseMoved);
  EXPECT_EQ(events.back().keyCode, 51);  // Delete backwards after Command-A
}

TEST_F(Service, UserInputPausesAnActionAndEscAbortsItForGood) {
  session.desktop.injectUserInput({5, 0, 0}).get();
  double before = clock.uptime();
  // The click waits at the gate until two quiet seconds have passed.
  EXPECT_EQ(act({{"action", "mouse_move"}, {"coordinate", {10, 10}}}), (nlohmann::json{{"ok", true}}));
  EXPECT_GE(clock.uptime() - before, 2.0);

  // A long text is being typed when the user presses Esc.
  std::promise<HttpResponse> typed;
  std::thread typing([&] { typed.set_value(request("POST", "/", nlohmann::json{{"action", "type"}, {"text", std::string(4000, 'a')}}.dump())); });
  ASSERT_TRUE(session.eventually([this] { return session.desktop.posted().size() > 10; }));
  EXPECT_FALSE(session.desktop.injectUserInput({10, 53, 0}).get());
  auto reply = typed.get_future().get();
  typing.join();
  EXPECT_EQ(reply.status, 423);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], "CU_USER_ABORTED");
  EXPECT_LT(posted().size(), 8000u);
  EXPECT_FALSE(posted().back().down);  // nothing left pressed
  // For good: later actions, read-only ones included, are refused.
  int status = 0;
  EXPECT_EQ(act({{"action", "list_displays"}}, &status)["error"], "CU_USER_ABORTED");
  EXPECT_EQ(status, 423);
  auto health = nlohmann::json::parse(request("GET", "/health").body);
  EXPECT_EQ(health["control"], "aborted");
  EXPECT_EQ(health["abortReason"], "escape");
}

TEST_F(Service, HealthDoesNotHoldTheMainLoopDuringTheFirstModelLoad) {
  std::latch loading(1), release(1);
  modelPath = "/";
  makeDetector = [&](const fs::path&) -> std::shared_ptr<tarrow::image::UIDetector> {
    loading.count_down();
    release.wait();
    throw std::runtime_error("no model here");
  };
  std::thread load([&] { detector.get(); });
  loading.wait();
  std::promise<HttpResponse> health;
  std::thread asking([&] { health.set_value(request("GET", "/health")); });
  // While the health request waits for the model lock, the main loop (and
  // with it the user's input tap) keeps running.
  EXPECT_TRUE(session.desktop.injectUserInput({5, 0, 0}).get());
  EXPECT_EQ(request("GET", "/").status, 200);
  release.count_down();
  load.join();
  auto reply = health.get_future().get();
  asking.join();
  EXPECT_EQ(nlohmann::json::parse(reply.body)["imageDetector"], "failed");
}

TEST_F(Service, ALineOfWaitingActionsLeavesHealthAnswering) {
  // One action holds the turn; more requests wait behind it than the server
  // has workers. Waiting for a turn holds no worker, so health still answers.
  std::latch recognising(1), release(1);
  duringRecognition = [&] {
    recognising.count_down();
    release.wait();
  };
  std::vector<std::thread> clients;
  std::mutex m;
  std::vector<int> statuses;
  auto send = [&](nlohmann::json body) {
    clients.emplace_back([&, body] {
      int status = 0;
      act(body, &status);
      std::lock_guard lock(m);
      statuses.push_back(status);
    });
  };
  send({{"action", "elements"}, {"ocr", true}});
  recognising.wait();
  const std::size_t line = Application::defaultSettings().workerThreads + 4;
  for (std::size_t i = 0; i < line; ++i) send({{"action", "list_displays"}});
  while (application->controller().turns().waiting() != line) std::this_thread::yield();
  auto health = request("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(request("GET", "/").status, 200);
  release.count_down();
  for (auto& c : clients) c.join();
  EXPECT_EQ(statuses, std::vector<int>(line + 1, 200));
  EXPECT_EQ(application->controller().turns().waiting(), 0u);
}

TEST_F(Service, PointerAndKeyboardParameters) {
  application->controller().desktop().sleeper = [](std::uint32_t) {};
  struct Row {
    nlohmann::json request;
    std::string message;  // empty: accepted
  };
  std::string amount = "amount 范围 1...50。", direction = "direction 必须是 up、down、left 或 right。";
  for (const Row& r : std::vector<Row>{
           {{{"action", "scroll"}, {"coordinate", {5, 5}}, {"direction", "up"}, {"amount", 0}}, amount},
           {{{"action", "scroll"}, {"coordinate", {5, 5}}, {"direction", "up"}, {"amount", 51}}, amount},
           {{{"action", "scroll"}, {"coordinate", {5, 5}}, {"direction", "Up"}}, direction},
           {{{"action", "scroll"}, {"coordinate", {5, 5}}}, direction},
           {{{"action", "scroll"}, {"coordinate", {5, 5}}, {"direction", "down"}, {"amount", 50}}, ""},
           {{{"action", "key"}}, "key 需要 text，例如 \"cmd+c\"、\"Return\"。"},
           {{{"action", "key"}, {"text", ""}}, "key 的 text 为空。"},
           {{{"action", "key"}, {"text", "a+b"}}, "a 不是修饰键；组合键写成 修饰键+主键，例如 cmd+c。"},
           {{{"action", "key"}, {"text", "Hyperkey"}},
            "不认识的键名：hyperkey。支持 xdotool 写法，例如 Return、Tab、Escape、BackSpace、Delete、Up、F5、cmd+shift+s。"},
           {{{"action", "type"}, {"text", ""}}, "type 需要非空的 text。"},
           {{{"action", "type"}, {"text", std::string(4001, 'a')}}, "text 超过 4000 个字符，请分段输入。"},
           {{{"action", "left_click_drag"}, {"coordinate", {5, 5}}},
            "left_click_drag 需要 start 和 coordinate，均为截图坐标 [x, y]。"},
           {{{"action", "left_click_drag"}, {"start", {1331, 0}}, {"coordinate", {5, 5}}},
            "left_click_drag 需要 start 和 coordinate，均为截图坐标 [x, y]。"},
           {{{"action", "left_click_drag"}, {"start", {5, 5}}}, "coordinate 必须是截图坐标 [x, y]，范围 0..<1331, 0..<864。"},
           {{{"action", "mouse_move"}, {"coordinate", {1331, 0}}}, "coordinate 必须是截图坐标 [x, y]，范围 0..<1331, 0..<864。"},
           {{{"action", "mouse_move"}, {"coordinate", {1, 2, 3}}}, "coordinate 必须是截图坐标 [x, y]，范围 0..<1331, 0..<864。"},
           {{{"action", "mouse_move"}, {"coordinate", {"1", "2"}}}, "coordinate 必须是截图坐标 [x, y]，范围 0..<1331, 0..<864。"},
           {{{"action", "mouse_move"}, {"coordinate", {10.5, 20.25}}, {"text", 5}}, ""},
           {{{"action", "mouse_move"}, {"coordinate", {true, 5}}}, ""},  // true reads as the number 1
       }) {
    auto reply = act(r.request);
    if (r.message.empty()) {
      EXPECT_EQ(reply, (nlohmann::json{{"ok", true}})) << r.request;
    } else {
      EXPECT_EQ(reply["message"], r.message) << r.request;
    }
  }

  session.desktop.clearPosted();
  act({{"action", "scroll"}, {"coordinate", {5, 5}}, {"direction", "left"}, {"amount", 2.9}});
  act({{"action", "scroll"}, {"coordinate", {5, 5}}, {"direction", "right"}, {"amount", "5"}});
  auto events = posted();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].horizontal, 2);
  EXPECT_EQ(events[3].horizontal, -3);

  session.desktop.clearPosted();
  EXPECT_EQ(act({{"action", "key"}, {"text", "ctrl+a Return"}}), (nlohmann::json{{"ok", true}}));
  events = posted();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1].keyCode, 0);
  EXPECT_EQ(events[4].keyCode, 36);

  std::string emoji;
  for (int i = 0; i < 4000; ++i) emoji += "\U0001F600";
  EXPECT_EQ(act({{"action", "type"}, {"text", emoji}}), (nlohmann::json{{"ok", true}}));

  // A drag from a screenshot point to an element's centre.
  act({{"action", "elements"}, {"ocr", false}});
  session.desktop.clearPosted();
  EXPECT_EQ(act({{"action", "left_click_drag"}, {"start", {0, 0}}, {"element", 2}}), (nlohmann::json{{"ok", true}}));
  events = posted();
  ASSERT_EQ(events.size(), 19u);
  EXPECT_EQ(events[1].at, (Point{0, 0}));
  EXPECT_EQ(events.back().type, EventType::leftMouseUp);
  EXPECT_EQ(events.back().at, (Point{240, 312}));
  session.desktop.clearPosted();
  EXPECT_EQ(act({{"action", "mouse_move"}, {"element", true}}), (nlohmann::json{{"ok", true}}));  // element 1
  EXPECT_EQ(posted().front().at, (Point{300, 212}));
}

TEST_F(Service, TheBannerStepsAsideForAClickAndReturns) {
  application->controller().desktop().sleeper = [](std::uint32_t) {};
  auto frame = session.desktop.openPanels(PanelKind::banner).front().second.frame;
  ScreenGeometry geometry({0, 0, 1512, 982});
  auto under = geometry.imagePoint({frame.midX(), 982.0 - frame.maxY() + 2});
  ASSERT_TRUE(under);
  session.desktop.clearPosted();
  EXPECT_EQ(act({{"action", "left_click"}, {"coordinate", {under->x, under->y}}}), (nlohmann::json{{"ok", true}}));
  for (const auto& p : session.desktop.posted()) EXPECT_FALSE(p.bannerShown);
  EXPECT_TRUE(session.desktop.openPanels(PanelKind::banner).front().second.visible);
  // A plain pointer move leaves the banner where it is.
  session.desktop.clearPosted();
  act({{"action", "mouse_move"}, {"coordinate", {under->x, under->y}}});
  for (const auto& p : session.desktop.posted()) EXPECT_TRUE(p.bannerShown);
}

TEST_F(Service, AnUnknownActionWaitsAtTheGateWhileTheUserIsActive) {
  auto activity = session.onMain([this] {
    return session.loop.every(std::chrono::milliseconds(1), [this] { supervisor->monitor().handle({5, 0, 0}); });
  });
  ASSERT_TRUE(session.eventually([this] { return supervisor->state().phase == ControlStateMachine::Phase::paused; }));
  double before = clock.uptime();
  int status = 0;
  auto reply = act({{"action", "nope"}}, &status);
  EXPECT_EQ(status, 423);
  EXPECT_EQ(reply["error"], "CU_USER_ACTIVE");
  EXPECT_GE(clock.uptime() - before, 30.0);
  // Read-only actions pass while the user works.
  EXPECT_EQ(act({{"action", "list_displays"}})["displays"].size(), 1u);
  activity->cancel();
}

TEST_F(Service, StoppingEndsWaitsAtTheGatePromptly) {
  session.desktop.injectUserInput({5, 0, 0}).get();
  // Keep the clock still: only the stop can end this wait.
  auto activity = session.onMain([this] {
    return session.loop.every(std::chrono::milliseconds(1), [this] { supervisor->monitor().handle({5, 0, 0}); });
  });
  std::promise<void> answered;
  std::thread waiting([&] {
    auto client = HttpClient::connect(port);
    client.send(tarrow::testing::buildRequest("POST", "/", {{"Host", "127.0.0.1:" + std::to_string(port)}},
                                              R"({"action":"left_click","coordinate":[1,1]})"));
    client.readResponse(std::chrono::seconds(60));
    answered.set_value();
  });
  double before = clock.uptime();
  while (clock.uptime() - before < 0.5) std::this_thread::yield();  // it is polling the gate
  application->stop();
  serverThread.join();
  answered.get_future().wait();
  waiting.join();
  EXPECT_LT(clock.uptime() - before, 30.0);
  activity->cancel();
}
