// Deskwarden on a real X server, end to end through its HTTP service: Xvfb on
// a free display (-displayfd), openbox for the window manager's properties,
// our logging client and an xterm with known text. These tests skip only
// when the machine does not let an X server run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cairo.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tarrow/testing/GatewayProcess.h"
#include "tarrow/testing/HttpClient.h"
#include "tarrow/testing/WaitUntil.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tarrow::testing::GatewayProcess;
using tarrow::testing::waitUntil;

namespace {

// Only used by ask, which scales it by five to give every HTTP reply up to 300 seconds.
constexpr auto kBound = std::chrono::seconds(60);

using Environment = std::vector<std::pair<std::string, std::string>>;

// A program of this test with `home` as its home, its output (errors
// included) in <home>/<name>-stdout.txt and `environment` on top of ours;
// the machine's own display never reaches it.
std::unique_ptr<GatewayProcess> startChild(std::vector<std::string> argv, Environment environment, const fs::path& home,
                                           const std::string& name,
                                           std::optional<std::pair<int, int>> passDescriptor = std::nullopt) {
  tarrow::testing::GatewayLaunch launch;
  launch.argv = std::move(argv);
  launch.home = home;
  launch.name = name;
  // The blanks come first and the caller's entries after them, so a test's own DISPLAY is layered
  // on top of the blank one.
  launch.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
  launch.errorsToOutput = true;
  launch.passDescriptor = passDescriptor;
  return std::make_unique<GatewayProcess>(launch);
}

struct Rgb {
  int r, g, b;
};

// Loads the PNG again on each call and returns {-1, -1, -1} when cairo cannot read it; width and
// height are filled only on success.
Rgb pngPixel(const fs::path& path, int x, int y, int* width = nullptr, int* height = nullptr) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  Rgb rgb{-1, -1, -1};
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    if (width) *width = cairo_image_surface_get_width(surface);
    if (height) *height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::uint32_t p;
    // Cairo's ARGB32 keeps each pixel as a native 32-bit word, so after memcpy red is bits 16–23,
    // green 8–15 and blue 0–7, whatever the byte order.
    std::memcpy(&p, data + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
    rgb = {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
  cairo_surface_destroy(surface);
  return rgb;
}

// Strong red, middling green and almost no blue: the test's test for the border ring's colour.
bool isAccent(Rgb c) { return c.r > 200 && c.g > 90 && c.g < 160 && c.b < 60; }

// Each test gets a fresh stack: Xvfb, openbox, xterm, the logging client and Deskwarden, all in a
// temporary home, with control already active before the test body runs.
class X11Desktop : public ::testing::Test {
 protected:
  fs::path dir;
  std::unique_ptr<GatewayProcess> xvfb, windowManager, client, terminal, deskwarden;
  std::string display;
  xcb_connection_t* x = nullptr;
  xcb_screen_t* screen = nullptr;
  std::uint16_t port = 0;
  int clientX = 0, clientY = 0;
  int targetX = 0, targetY = 0, targetW = 0, targetH = 0;

  void SetUp() override {
    dir = tarrow::testing::makeTemporaryFolder("deskwarden-x11");
    // The package list installs Xvfb; its absence is a broken setup, not a
    // machine that forbids X.
    ASSERT_EQ(::access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is missing: run scripts/install-deps";
    int fds[2];
    // O_CLOEXEC keeps both ends out of every child except through the explicit mapping of the
    // write end onto Xvfb's fd 3.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    xvfb = startChild({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}, dir, "xvfb",
                      std::make_pair(fds[1], 3));
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads the display number one byte at a time, up to the newline Xvfb writes; each byte may
    // take up to 30 s. A timeout, end of file or error leaves whatever was read.
    while (::poll(&p, 1, 30000) == 1) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    // No number means Xvfb never came up; the test is skipped with its output rather than failed.
    if (number.empty()) GTEST_SKIP() << "this machine does not let an X server run: " << xvfb->standardOutput();
    display = ":" + number;
    x = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    // The first root screen; every property and pixel query below is made on its root window.
    screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;

    Environment env{{"DISPLAY", display}};
    windowManager = startChild({"openbox"}, env, dir, "openbox");
    // openbox sets _NET_SUPPORTING_WM_CHECK on the root once it manages windows, so later windows
    // get placed and listed.
    ASSERT_TRUE(waitUntil([&] { return hasProperty("_NET_SUPPORTING_WM_CHECK"); })) << windowManager->standardOutput();

    // The terminal first: the window mapped last has the focus.
    terminal = startChild({"xterm", "-geometry", "40x4+900+700", "-fa", "DejaVu Sans Mono", "-fs", "26", "-hold", "-e",
                           "printf", "WAVELENGTH 42\\n"},
                          env, dir, "xterm");
    ASSERT_TRUE(waitUntil([&] { return windowCount() >= 1; }));
    // TARROW_BINARY_DIR must be set by the test runner; the client binary is found in its tests
    // folder.
    std::string clientPath = (fs::path(std::getenv("TARROW_BINARY_DIR")) / "tests" / "deskwarden_logging_client");
    client = startChild({clientPath, "300", "300", "500", "320"}, env, dir, "client");
    // The client reports its position and a target rectangle on a line starting "ready ". The + 6
    // skips that prefix, and the eight numbers are read in order.
    ASSERT_TRUE(waitUntil([&] { return client->standardOutput().find("ready ") != std::string::npos; })) << client->standardOutput();
    std::istringstream ready(client->standardOutput().substr(client->standardOutput().find("ready ") + 6));
    int w, h;
    ready >> clientX >> clientY >> w >> h >> targetX >> targetY >> targetW >> targetH;


    port = tarrow::testing::freeLoopbackPort();
    Environment gatewayEnv = env;
    gatewayEnv.emplace_back("QEL_COMPUTER_USE_DEBUG", "1");  // for the listing of applications
    deskwarden = startChild(
        {tarrow::testing::bundleProgram("Deskwarden").string(), "--listen-port", std::to_string(port)}, gatewayEnv,
        dir, "deskwarden");
    // The URL in Deskwarden's output means the HTTP service is listening; only after that can
    // health be asked.
    ASSERT_TRUE(waitUntil([&] { return deskwarden->standardOutput().find("http://127.0.0.1:") != std::string::npos; }))
        << deskwarden->standardOutput();
    ASSERT_TRUE(waitUntil([&] { return health()["control"] == "active"; })) << health().dump();
  }

  void TearDown() override {
    // Deskwarden stops first and Xvfb last, so each program ends while the X server it talks to is
    // still up; the test's own connection closes just before the server.
    deskwarden.reset();
    terminal.reset();
    client.reset();
    windowManager.reset();
    if (x) xcb_disconnect(x);
    xvfb.reset();
    fs::remove_all(dir);
  }

  // Managed windows, from the window manager's client list.
  std::size_t windowCount() {
    // Each entry of the property is one window, so value_len (up to the 64 words asked for) is the
    // count; 0 when the atom or property is absent.
    const char name[] = "_NET_CLIENT_LIST";
    auto* a = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof(name) - 1, name), nullptr);
    if (!a) return 0;
    auto* r = xcb_get_property_reply(x, xcb_get_property(x, 0, screen->root, a->atom, XCB_ATOM_WINDOW, 0, 64),
                                     nullptr);
    std::size_t count = r ? r->value_len : 0;
    std::free(a);
    std::free(r);
    return count;
  }

  bool hasProperty(const char* name) {
    auto* a = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr);
    if (!a) return false;
    // One word is enough to tell whether the property exists and is non-empty.
    auto* r = xcb_get_property_reply(x, xcb_get_property(x, 0, screen->root, a->atom, XCB_ATOM_ANY, 0, 1), nullptr);
    bool found = r && r->value_len > 0;
    std::free(a);
    std::free(r);
    return found;
  }

  Rgb rootPixel(int px, int py) {
    auto* r = xcb_get_image_reply(
        x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, px, py, 1, 1, ~0u), nullptr);
    Rgb c{-1, -1, -1};
    if (r) {
      const std::uint8_t* d = xcb_get_image_data(r);
      // The pixel's bytes come as blue, green, red, so they are swapped into Rgb order.
      c = {d[2], d[1], d[0]};
      std::free(r);
    }
    return c;
  }

  std::pair<int, json> ask(const std::string& method, const std::string& body) {
    auto client = tarrow::testing::HttpClient::connect(port);
    std::string host = "127.0.0.1:" + std::to_string(port);
    // A GET always goes to /health and anything else to /; a new connection is opened for each
    // request.
    client.send(tarrow::testing::buildRequest(method, method == "GET" ? "/health" : "/", {{"Host", host}}, body));
    // Recognition on a whole screen takes a while in a sanitised build.
    auto response = client.readResponse(std::chrono::milliseconds(5 * kBound)).value();
    // parse without exceptions gives a discarded value for a body that isn't JSON, so comparisons
    // fail rather than throw.
    return {response.status, json::parse(response.body, nullptr, false)};
  }
  json health() { return ask("GET", "").second; }
  std::pair<int, json> act(const json& request) { return ask("POST", request.dump()); }

  std::vector<std::string> clientLines(const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(client->standardOutput());
    for (std::string line; std::getline(in, line);) {
      // rfind at position 0 is a starts-with test; callers add a trailing space where a shorter
      // keysym would otherwise match longer ones.
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  std::string typed() {
    std::string text;
    for (const auto& line : clientLines("key ")) {
      // Each key line carries the keysym, then the produced text as hex byte pairs, or "-" when
      // the key produced none. For example "48" adds 'H', and the UTF-8 bytes e2 82 ac add '€'.
      std::istringstream fields(line.substr(4));
      std::string keysym, hex;
      fields >> keysym >> hex;
      if (hex == "-") continue;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), 0, 16));
    }
    return text;
  }
};


// Screenshot pixels chosen so that their global points are whole pixels:
// a 1920 x 1080 screen gives 1430 x 804 screenshots (192/143 and 90/67).
constexpr int kShotX = 286, kShotY = 268;      // root (384, 360)
// Worked: 286 × 192 / 143 = 384 and 268 × 90 / 67 = 360; 429 × 192 / 143 = 576 and 335 × 90 / 67 =
// 450.
constexpr int kShotX2 = 429, kShotY2 = 335;    // root (576, 450)

TEST_F(X11Desktop, DisplaysScreenshotsAndTheOverlay) {
  auto [status, displays] = act({{"action", "list_displays"}});
  ASSERT_EQ(status, 200);
  // pointsPerPixel is 1920 / 1430 = 192 / 143 ≈ 1.34266.
  EXPECT_EQ(displays["displays"], json::parse(R"([{"display":1,"main":true,"width":1430,"height":804,
                                                   "pointsPerPixel":1.3426573426573427}])"));
  EXPECT_EQ(health()["desktop"]["backend"], "x11");
  EXPECT_EQ(health()["overlay"], "shown");

  // The border ring is on the screen, and not in the capture.
  ASSERT_TRUE(waitUntil([&] { return isAccent(rootPixel(2, 2)) && isAccent(rootPixel(1917, 1077)); }));
  fs::path shot = dir / "shot.png";
  auto [shotStatus, reply] = act({{"action", "screenshot"}, {"path", shot.string()}});
  ASSERT_EQ(shotStatus, 200) << reply.dump();
  int width = 0, height = 0;
  // The matching corners of the screenshot must not, so the panels are kept out of the capture.
  EXPECT_FALSE(isAccent(pngPixel(shot, 1, 1, &width, &height)));
  EXPECT_FALSE(isAccent(pngPixel(shot, 1428, 802)));
  EXPECT_EQ(width, 1430);
  EXPECT_EQ(height, 804);
  // The logging client's white window is in it, where the server put it.
  Rgb inside = pngPixel(shot, (clientX + 300) * 1430 / 1920, (clientY + 280) * 804 / 1080);
  EXPECT_EQ(inside.r + inside.g + inside.b, 3 * 255);
  // And the panels came back.
  EXPECT_TRUE(waitUntil([&] { return isAccent(rootPixel(2, 2)); }));

  // The pointer is in the picture, where it is, over the white window.
  auto darkAround = [](const fs::path& png, int cx, int cy) {
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        Rgb c = pngPixel(png, cx + dx, cy + dy);
        if (c.r + c.g + c.b < 3 * 128) return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(darkAround(shot, kShotX, kShotY));
  ASSERT_EQ(act({{"action", "mouse_move"}, {"coordinate", {kShotX, kShotY}}}).first, 200);
  fs::path pointed = dir / "pointer.png";
  ASSERT_EQ(act({{"action", "screenshot"}, {"path", pointed.string()}}).first, 200);
  EXPECT_TRUE(darkAround(pointed, kShotX, kShotY));

  // Applications from the window manager's client list, the focused one active.
  json clientApp{{"name", "LoggingClient"}, {"bundleID", "logging-client"}, {"pid", client->pid()}, {"active", true}};
  json terminalApp{{"name", "XTerm"}, {"bundleID", "xterm"}, {"pid", terminal->pid()}, {"active", false}};
  auto listed = [&] {
    auto [appsStatus, apps] = act({{"action", "elements"}, {"debug", "apps"}});
    return appsStatus == 200 && apps["apps"] == json::array({terminalApp, clientApp});
  };
  EXPECT_TRUE(waitUntil(listed)) << act({{"action", "elements"}, {"debug", "apps"}}).second.dump();
}

TEST_F(X11Desktop, PointerActionsReachTheClientWhereAimed) {
  auto [status, reply] = act({{"action", "left_click"}, {"coordinate", {kShotX, kShotY}}});
  ASSERT_EQ(status, 200) << reply.dump();
  // The press line carries button 1, the position relative to the client window, then the root
  // position 384 360 that kShotX, kShotY map to.
  std::string expected = "press 1 " + std::to_string(384 - clientX) + " " + std::to_string(360 - clientY) + " 384 360";
  ASSERT_TRUE(waitUntil([&] { return !clientLines("release 1").empty(); })) << client->standardOutput();
  EXPECT_EQ(clientLines("press 1").front(), expected);

  auto [dragStatus, dragReply] = act({{"action", "left_click_drag"},
                                      {"start", {kShotX, kShotY}},
                                      {"coordinate", {kShotX2, kShotY2}}});
  ASSERT_EQ(dragStatus, 200) << dragReply.dump();
  ASSERT_TRUE(waitUntil([&] { return clientLines("release 1").size() == 2; })) << client->standardOutput();
  EXPECT_EQ(clientLines("press 1").back(), expected);
  // The drag's release must land on the root point of kShotX2, kShotY2, the last seven characters
  // of the line.
  EXPECT_EQ(clientLines("release 1").back().substr(clientLines("release 1").back().size() - 7), "576 450");
  // A drag posts a series of motion events between the ends, not a single jump.
  EXPECT_GE(clientLines("motion").size(), 8u);

  auto [scrollStatus, scrollReply] =
      act({{"action", "scroll"}, {"coordinate", {kShotX, kShotY}}, {"direction", "down"}, {"amount", 3}});
  ASSERT_EQ(scrollStatus, 200) << scrollReply.dump();
  // In X, button 5 is a downward scroll step and button 4 an upward one, so amount 3 gives three
  // press/release pairs of button 5 only.
  ASSERT_TRUE(waitUntil([&] { return clientLines("release 5").size() == 3; })) << client->standardOutput();
  EXPECT_EQ(clientLines("press 5").size(), 3u);
  EXPECT_TRUE(clientLines("press 4").empty());
}

TEST_F(X11Desktop, ElementsFromRecognitionAndAClickOnOne) {
  fs::path shot = dir / "elements.png";
  auto [status, reply] =
      act({{"action", "screenshot"}, {"path", shot.string()}, {"elements", true}, {"annotate", true}});
  ASSERT_EQ(status, 200) << reply.dump();
  // annotate asks for an extra picture, whose path comes back under "annotated" and must exist on
  // disk.
  ASSERT_TRUE(reply.contains("annotated")) << reply.dump();
  EXPECT_TRUE(fs::exists(reply["annotated"].get<std::string>()));
  std::optional<json> target, terminalText;
  for (const auto& element : reply["elements"]) {
    std::string label = element.value("label", "");
    // TARGET labels the client's target area and WAVELENGTH the xterm's printed line; both must be
    // found by recognition.
    if (label.find("TARGET") != std::string::npos) target = element;
    if (label.find("WAVELENGTH") != std::string::npos) terminalText = element;
  }
  ASSERT_TRUE(target) << reply["elements"].dump();
  EXPECT_TRUE(terminalText) << reply["elements"].dump();

  auto [clickStatus, clickReply] =
      act({{"action", "left_click"}, {"element", (*target)["id"]}, {"snapshot", reply["snapshot"]}});
  ASSERT_EQ(clickStatus, 200) << clickReply.dump();
  ASSERT_TRUE(waitUntil([&] { return !clientLines("press 1").empty(); })) << client->standardOutput();
  // substr(8) skips "press 1 ", leaving the window-relative x and y for the check against the
  // target rectangle from the ready line.
  std::istringstream press(clientLines("press 1").front().substr(8));
  int px, py;
  press >> px >> py;
  EXPECT_GE(px, targetX);
  EXPECT_LT(px, targetX + targetW);
  EXPECT_GE(py, targetY);
  EXPECT_LT(py, targetY + targetH + 16);
}

TEST_F(X11Desktop, TypedTextArrivesExactly) {
  // ASCII, Chinese, and characters the US layout lacks.
  const std::string text = "Hello, World! 你好 €ß";
  auto [status, reply] = act({{"action", "type"}, {"text", text}});
  ASSERT_EQ(status, 200) << reply.dump();
  ASSERT_TRUE(waitUntil([&] { return typed() == text; })) << typed() << "\n" << client->standardOutput();

  // What a Linux user means by the key names: cmd is Control, option is Alt,
  // the logo key is Super (Mod4 in the server's modifier map).
  auto [keyStatus, keyReply] = act({{"action", "key"}, {"text", "Return cmd+a option+b super+c"}});
  ASSERT_EQ(keyStatus, 200) << keyReply.dump();
  // super+c is the last key sent, so once its line appears every earlier key has arrived too.
  ASSERT_TRUE(waitUntil([&] { return clientLines("key 63 ").size() == 1; })) << client->standardOutput();
  EXPECT_EQ(clientLines("key ff0d").size(), 1u);
  // The last field is the modifier mask the client printed: 4 is Control, 8 is Mod1 and 40 (hex)
  // is Mod4.
  EXPECT_EQ(clientLines("key 61 ").front(), "key 61 61 4");
  EXPECT_EQ(clientLines("key 62 ").front(), "key 62 62 8");
  EXPECT_EQ(clientLines("key 63 ").front(), "key 63 63 40");
}

// Input from a device of its own: a second master pointer and keyboard pair,
// whose XTest devices are not the ones Deskwarden posts through.
class OtherDevice {
 public:
  OtherDevice(xcb_connection_t* x, xcb_window_t root, xcb_window_t focus) : x_(x), root_(root) {
    const char name[] = "tester";
    // The header, then the name padded to four bytes.
    std::vector<std::uint8_t> change(8 + (sizeof(name) - 1 + 3) / 4 * 4, 0);
    auto* add = reinterpret_cast<xcb_input_add_master_t*>(change.data());
    add->type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
    // XInput lengths count 4-byte units, so 16 bytes give len 4.
    add->len = static_cast<std::uint16_t>(change.size() / 4);
    add->name_len = sizeof(name) - 1;
    add->send_core = 1;
    add->enable = 1;
    std::memcpy(change.data() + 8, name, sizeof(name) - 1);
    xcb_input_xi_change_hierarchy(x, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(change.data()));
    // The server names the new pair after the given name plus " pointer" and " keyboard"; the ids
    // are taken from the device list by those names.
    auto* devices = xcb_input_xi_query_device_reply(x, xcb_input_xi_query_device(x, XCB_INPUT_DEVICE_ALL), nullptr);
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem; xcb_input_xi_device_info_next(&it)) {
      std::string n(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
      if (n == "tester pointer") pointer_ = it.data->deviceid;
      if (n == "tester keyboard") keyboard_ = it.data->deviceid;
    }
    std::free(devices);
    // This connection's XTest input now comes from the tester's devices.
    xcb_input_xi_set_client_pointer(x, XCB_NONE, pointer_);
    xcb_input_xi_set_focus(x, focus, XCB_CURRENT_TIME, keyboard_);
    sync();
  }
  // Either id still 0 means the pair was not found.
  bool found() const { return pointer_ && keyboard_; }
  void move(int px, int py) {
    // XTest motion to an absolute root position, sent through the connection's client pointer.
    xcb_test_fake_input(x_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, px, py, 0);
    sync();
  }
  void key(std::uint8_t keycode) {
    // A press and release of the keycode, sent to the keyboard focus set in the constructor.
    xcb_test_fake_input(x_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  // Searches the server's whole mapping and converts the index to a keycode: min_keycode plus the
  // index divided by keysyms_per_keycode. Returns 0 when no keycode carries the keysym.
  std::uint8_t keycodeOf(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(x_);
    auto* map = xcb_get_keyboard_mapping_reply(
        x_, xcb_get_keyboard_mapping(x_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    std::uint8_t found = 0;
    auto* syms = xcb_get_keyboard_mapping_keysyms(map);
    int n = xcb_get_keyboard_mapping_keysyms_length(map);
    for (int i = 0; i < n && !found; ++i) {
      if (syms[i] == keysym) found = static_cast<std::uint8_t>(setup->min_keycode + i / map->keysyms_per_keycode);
    }
    std::free(map);
    return found;
  }

 private:
  // A round trip with a reply, so every request sent before it has been processed when it returns.
  void sync() { std::free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr)); }
  xcb_connection_t* x_;
  xcb_window_t root_;
  std::uint16_t pointer_ = 0, keyboard_ = 0;
};

TEST_F(X11Desktop, AnotherDevicePausesAndItsEscAbortsForGood) {
  // Deskwarden's own Esc reaches the application.
  auto [ownStatus, ownReply] = act({{"action", "key"}, {"text", "Escape"}});
  ASSERT_EQ(ownStatus, 200) << ownReply.dump();
  // Deskwarden's own Escape reaches the client (keysym ff1b) and leaves control active.
  ASSERT_TRUE(waitUntil([&] { return clientLines("key ff1b").size() == 1; })) << client->standardOutput();
  EXPECT_EQ(health()["control"], "active");

  auto* focus = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
  ASSERT_TRUE(focus);
  // The new devices send input to whatever window has the focus now, which the client is expected
  // to hold.
  OtherDevice other(x, screen->root, focus->focus);
  std::free(focus);
  ASSERT_TRUE(other.found());

  // The user's movement pauses; a mutating action waits for the quiet
  // period and then goes ahead.
  other.move(1000, 200);
  ASSERT_TRUE(waitUntil([&] { return health()["control"] == "paused"; })) << health().dump();
  // The click gets 200 because it waits out the pause rather than being refused.
  auto [clickStatus, clickReply] = act({{"action", "left_click"}, {"coordinate", {kShotX, kShotY}}});
  EXPECT_EQ(clickStatus, 200) << clickReply.dump();

  // The user's Esc stops Deskwarden for good and reaches no application.
  other.key(other.keycodeOf(0xff1b));
  ASSERT_TRUE(waitUntil([&] { return health()["control"] == "aborted"; })) << health().dump();
  EXPECT_EQ(health()["abortReason"], "escape");
  // A key after it shows the client has read past where the Esc would be.
  other.key(other.keycodeOf('q'));
  ASSERT_TRUE(waitUntil([&] { return clientLines("key 71").size() == 1; })) << client->standardOutput();
  EXPECT_EQ(clientLines("key ff1b").size(), 1u) << client->standardOutput();
  auto [after, refusal] = act({{"action", "left_click"}, {"coordinate", {kShotX, kShotY}}});
  // After the abort, mutating actions are refused with 423 and CU_USER_ABORTED.
  EXPECT_EQ(after, 423);
  EXPECT_EQ(refusal["error"], "CU_USER_ABORTED");
}

TEST_F(X11Desktop, AKilledServerIsReportedNotCrashed) {
  // The test's own connection is closed and cleared first, so TearDown does not disconnect it a
  // second time.
  xcb_disconnect(x);
  x = nullptr;
  xvfb->signal(SIGKILL);
  xvfb->waitExit();
  // Losing the server blocks control and marks the desktop unusable, while the backend still reads
  // x11.
  ASSERT_TRUE(waitUntil([&] { return health()["control"] == "blocked"; })) << health().dump();
  json h = health();
  EXPECT_EQ(h["desktop"]["usable"], false);
  EXPECT_EQ(h["desktop"]["backend"], "x11");
  auto [status, refusal] = act({{"action", "screenshot"}, {"path", (dir / "gone.png").string()}});
  // Requests that need the desktop are answered with 503 and a message with a fixed prefix.
  EXPECT_EQ(status, 503);
  EXPECT_EQ(refusal["message"].get<std::string>().rfind("桌面不可用：X 服务器", 0), 0u) << refusal.dump();
  // Deskwarden keeps running and logs that the connection is gone.
  EXPECT_FALSE(deskwarden->hasExited());
  EXPECT_NE(deskwarden->standardOutput().find("X 服务器连接已断开"), std::string::npos) << deskwarden->standardOutput();
}

}  // namespace
