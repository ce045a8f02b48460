/*
 * Simulates a desktop session in memory. Setup calls script the displays, framebuffers, pointer,
 * applications, permissions and posting failures, and the DesktopBackend calls answer from that
 * state under one mutex. Posted events are recorded and, when any tap exists, replayed to the taps
 * on the main loop. Injected user input, tap-disabled notices, system notifications and stop
 * presses also run there. These callbacks are copied out under the mutex and called without it, so
 * a callback may call back into the desktop. Panels are records of kind, frame, visibility, alpha
 * and content that openPanels() exposes.
 */
#include "tarrow/desktop/SimulatedDesktop.h"

#include <algorithm>

namespace tarrow::desktop {

namespace {

bool inMask(std::uint64_t mask, std::uint32_t type) {
  // Tap-disabled notices pass every mask. Any other type passes when its bit is set; for example,
  // type 10 needs bit 1<<10.
  if (type == EventType::tapDisabledByTimeout || type == EventType::tapDisabledByUserInput) return true;
  // Types 64 and above never pass, since a 64-bit shift by 64 or more is undefined.
  return type < 64 && (mask & (std::uint64_t{1} << type)) != 0;
}

// Nearest-neighbour scaling into a new bgra8 raster.
Raster scaled(const Raster& source, int width, int height) {
  Raster out(width, height, PixelFormat::bgra8, 0);
  for (int y = 0; y < height; ++y) {
    // The source row for output row y is y*sourceHeight/height, computed in 64 bits. Shrinking
    // 1080 rows to 540 reads rows 0, 2, 4 and so on; min() keeps the index inside the source.
    int sy = std::min(source.height() - 1, static_cast<int>(static_cast<long long>(y) * source.height() / height));
    std::uint8_t* row = out.mutableData() + static_cast<std::size_t>(y) * out.stride();
    for (int x = 0; x < width; ++x) {
      int sx = std::min(source.width() - 1, static_cast<int>(static_cast<long long>(x) * source.width() / width));
      Raster::Rgba p = source.pixel(sx, sy);
      // Written from pixel()'s r,g,b,a, so the output is bgra8 whatever the source format.
      row[x * 4 + 0] = p.b;
      row[x * 4 + 1] = p.g;
      row[x * 4 + 2] = p.r;
      row[x * 4 + 3] = p.a;
    }
  }
  return out;
}

}  // namespace

SimulatedDesktop::SimulatedDesktop(MainLoop& mainLoop) : mainLoop_(mainLoop) {}

void SimulatedDesktop::setDisplays(std::vector<DisplayDescription> displays, DisplayId mainDisplay) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
  main_ = mainDisplay;
}

// nullopt makes shareableDisplays() list every display.
void SimulatedDesktop::setShareable(std::optional<std::vector<DisplayId>> displays) {
  std::lock_guard lock(mutex_);
  shareable_ = std::move(displays);
}

void SimulatedDesktop::setFramebuffer(DisplayId display, Raster picture) {
  std::lock_guard lock(mutex_);
  framebuffers_[display] = std::move(picture);
}

// A message makes every capture throw with it; nullopt turns the failure off.
void SimulatedDesktop::failCaptures(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  captureFailure_ = std::move(message);
}

void SimulatedDesktop::setPointer(std::optional<Point> location) {
  std::lock_guard lock(mutex_);
  pointer_ = location;
}

void SimulatedDesktop::setRunningApplications(std::vector<RunningApplication> applications) {
  std::lock_guard lock(mutex_);
  applications_ = std::move(applications);
}

void SimulatedDesktop::setFrontmost(std::optional<std::int32_t> pid) {
  std::lock_guard lock(mutex_);
  frontmost_ = pid;
}

void SimulatedDesktop::setAccessibilityTrusted(bool trusted) {
  std::lock_guard lock(mutex_);
  accessibilityTrusted_ = trusted;
}

void SimulatedDesktop::setScreenCaptureGranted(bool granted) {
  std::lock_guard lock(mutex_);
  screenCaptureGranted_ = granted;
}

void SimulatedDesktop::allowInputTaps(bool allowed) {
  std::lock_guard lock(mutex_);
  tapsAllowed_ = allowed;
}

// A rule that returns true for an event makes post() refuse that event before it is recorded.
void SimulatedDesktop::failPosting(std::function<bool(const SyntheticEvent&)> rule) {
  std::lock_guard lock(mutex_);
  postFailure_ = std::move(rule);
}

// Returns false as soon as one callback returns false, and the remaining callbacks are not called.
// With no matching tap it returns true.
bool SimulatedDesktop::runTaps(const TappedEvent& event) {
  std::vector<std::function<bool(const TappedEvent&)>> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, tap] : taps_) {
      // Disabled taps still receive the disabled notices, so a tap that was switched off hears of
      // it.
      bool notice = event.type == EventType::tapDisabledByTimeout || event.type == EventType::tapDisabledByUserInput;
      if ((tap.enabled || notice) && inMask(tap.mask, event.type)) callbacks.push_back(tap.callback);
    }
  }
  for (auto& callback : callbacks) {
    if (!callback(event)) return false;
  }
  return true;
}

// The future is set only after the main loop runs the taps, so waiting on it from the loop's own
// thread would block forever.
std::future<bool> SimulatedDesktop::injectUserInput(TappedEvent event) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto result = promise->get_future();
  mainLoop_.post([this, event, promise] { promise->set_value(runTaps(event)); });
  return result;
}

void SimulatedDesktop::disableTaps(bool byTimeout) {
  {
    std::lock_guard lock(mutex_);
    // Taps are disabled at once; the notice reaches them later, on the loop.
    for (auto& [id, tap] : taps_) tap.enabled = false;
  }
  TappedEvent notice{byTimeout ? EventType::tapDisabledByTimeout : EventType::tapDisabledByUserInput, 0, 0};
  mainLoop_.post([this, notice] { runTaps(notice); });
}

void SimulatedDesktop::notify(SystemNotification notification) {
  mainLoop_.post([this, notification] {
    std::vector<std::function<void(SystemNotification)>> observers;
    {
      std::lock_guard lock(mutex_);
      // Copied so observers run without the lock; an observer added during a delivery misses that
      // notification.
      observers = observers_;
    }
    for (auto& observer : observers) observer(notification);
  });
}

std::vector<SimulatedDesktop::Posted> SimulatedDesktop::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void SimulatedDesktop::clearPosted() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

std::size_t SimulatedDesktop::activeTapCount() const {
  std::lock_guard lock(mutex_);
  return taps_.size();
}

std::vector<std::pair<DesktopBackend::PanelId, SimulatedDesktop::PanelState>> SimulatedDesktop::openPanels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<PanelId, PanelState>> out;
  for (auto& [id, panel] : panels_) {
    if (!panel.state.closed) out.emplace_back(id, panel.state);
  }
  return out;
}

std::vector<std::pair<DesktopBackend::PanelId, SimulatedDesktop::PanelState>> SimulatedDesktop::openPanels(
    PanelKind kind) const {
  auto all = openPanels();
  std::erase_if(all, [kind](const auto& entry) { return entry.second.kind != kind; });
  return all;
}

// Hides the panel without closing it, so orderFront() can show it again.
void SimulatedDesktop::hidePanelExternally(PanelId panel) {
  std::lock_guard lock(mutex_);
  if (auto it = panels_.find(panel); it != panels_.end()) it->second.state.visible = false;
}

void SimulatedDesktop::pressStop() {
  mainLoop_.post([this] {
    std::function<void()> onStop;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, panel] : panels_) {
        // If several banners qualify, the last one met in panels_ wins.
        if (panel.state.kind == PanelKind::banner && !panel.state.closed && panel.state.visible &&
            panel.state.banner.stopVisible) {
          onStop = panel.onStop;
        }
      }
    }
    if (onStop) onStop();
  });
}

std::vector<DisplayDescription> SimulatedDesktop::displays() {
  std::lock_guard lock(mutex_);
  return displays_;
}

DisplayId SimulatedDesktop::mainDisplay() {
  std::lock_guard lock(mutex_);
  return main_;
}

std::vector<DisplayId> SimulatedDesktop::shareableDisplays() {
  std::lock_guard lock(mutex_);
  // Without a scripted list, every display id is shareable.
  if (shareable_) return *shareable_;
  std::vector<DisplayId> ids;
  for (auto& d : displays_) ids.push_back(d.id);
  return ids;
}

Raster SimulatedDesktop::capture(DisplayId display, int width, int height) {
  std::lock_guard lock(mutex_);
  // A scripted failure is reported before missing permission, and both before a bad size.
  if (captureFailure_) throw CaptureError(*captureFailure_);
  if (!screenCaptureGranted_) throw CaptureError("screen capture is not permitted");
  if (width <= 0 || height <= 0) throw CaptureError("invalid capture size");
  auto it = framebuffers_.find(display);
  // A missing or empty framebuffer gives a raster whose every byte is 0x80.
  if (it == framebuffers_.end() || it->second.empty()) return Raster(width, height, PixelFormat::bgra8, 0x80);
  return scaled(it->second, width, height);
}

bool SimulatedDesktop::post(const SyntheticEvent& event) {
  TappedEvent tapped;
  {
    std::lock_guard lock(mutex_);
    // A refused event is not recorded and reaches no tap.
    if (postFailure_ && postFailure_(event)) return false;
    bool bannerShown = false;
    for (const auto& [id, panel] : panels_) {
      // Records whether any banner was visible and open when the event was posted.
      bannerShown = bannerShown || (panel.state.kind == PanelKind::banner && panel.state.visible && !panel.state.closed);
    }
    posted_.push_back({event, std::chrono::steady_clock::now(), bannerShown});
    // Only mouse and scroll events move the pointer; keys leave it.
    if (event.kind == SyntheticEvent::Kind::mouse || event.kind == SyntheticEvent::Kind::scroll) pointer_ = event.at;
    switch (event.kind) {
      // Mouse events keep their own type, scrolls become scrollWheel, and keys and text become
      // keyDown or keyUp carrying the key code.
      case SyntheticEvent::Kind::mouse: tapped.type = event.type; break;
      case SyntheticEvent::Kind::scroll: tapped.type = EventType::scrollWheel; break;
      case SyntheticEvent::Kind::key:
      case SyntheticEvent::Kind::unicode:
        tapped.type = event.down ? EventType::keyDown : EventType::keyUp;
        tapped.keyCode = event.keyCode;
        break;
    }
    tapped.userData = event.userData;
    // The check counts disabled taps too. With no tap at all, the event is only recorded.
    if (taps_.empty()) return true;
  }
  // Delivery is asynchronous: post() returns true before any tap runs, and the taps' verdicts are
  // not seen here.
  mainLoop_.post([this, tapped] { runTaps(tapped); });
  return true;
}

std::optional<Point> SimulatedDesktop::pointerLocation() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

std::optional<DesktopBackend::TapId> SimulatedDesktop::createInputTap(
    std::uint64_t mask, std::function<bool(const TappedEvent&)> callback) {
  std::lock_guard lock(mutex_);
  // A tap is refused unless taps are allowed and accessibility is trusted.
  if (!tapsAllowed_ || !accessibilityTrusted_) return std::nullopt;
  TapId id = nextTap_++;
  taps_[id] = Tap{mask, std::move(callback), false};
  return id;
}

bool SimulatedDesktop::isTapEnabled(TapId tap) {
  std::lock_guard lock(mutex_);
  auto it = taps_.find(tap);
  return it != taps_.end() && it->second.enabled;
}

void SimulatedDesktop::setTapEnabled(TapId tap, bool enabled) {
  std::lock_guard lock(mutex_);
  if (auto it = taps_.find(tap); it != taps_.end()) it->second.enabled = enabled;
}

void SimulatedDesktop::removeTap(TapId tap) {
  std::lock_guard lock(mutex_);
  taps_.erase(tap);
}

std::vector<RunningApplication> SimulatedDesktop::runningApplications() {
  std::lock_guard lock(mutex_);
  return applications_;
}

std::optional<RunningApplication> SimulatedDesktop::frontmostApplication() {
  std::lock_guard lock(mutex_);
  // A frontmost pid that matches no running application gives nullopt.
  if (!frontmost_) return std::nullopt;
  for (auto& app : applications_) {
    if (app.pid == *frontmost_) return app;
  }
  return std::nullopt;
}

bool SimulatedDesktop::accessibilityTrusted() {
  std::lock_guard lock(mutex_);
  return accessibilityTrusted_;
}

bool SimulatedDesktop::screenCaptureGranted() {
  std::lock_guard lock(mutex_);
  return screenCaptureGranted_;
}

void SimulatedDesktop::observe(std::function<void(SystemNotification)> observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

std::vector<Screen> SimulatedDesktop::screens() {
  std::lock_guard lock(mutex_);
  std::vector<DisplayDescription> shown;
  for (auto& d : displays_) {
    // Mirroring displays get no screen of their own.
    if (!d.mirrors) shown.push_back(d);
  }
  // Moves the main display to the front and keeps the others in order.
  std::stable_partition(shown.begin(), shown.end(), [this](const DisplayDescription& d) { return d.id == main_; });
  if (shown.empty()) return {};
  // The first screen's bottom edge is the origin of the window system's space.
  double top = shown.front().bounds.maxY();
  std::vector<Screen> out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const Rect& b = shown[i].bounds;
    // Flips y about the main display's top. With main bounds {0,0,1440,900}, top is 900, and a
    // 1080-high display whose bounds start at y 900 gets frame y 900-1980 = -1080.
    Rect frame{b.minX(), top - b.maxY(), b.width, b.height};
    Rect visible = frame;
    // Height shrinks while y stays, so in these bottom-origin coordinates the 24 points come off
    // the top.
    if (i == 0) visible.height = std::max(0.0, frame.height - 24);  // the menu bar
    out.push_back({frame, visible});
  }
  return out;
}

DesktopBackend::PanelId SimulatedDesktop::createPanel(PanelKind kind, Rect frame, bool ignoresMouse) {
  std::lock_guard lock(mutex_);
  // Ids only grow, so a closed panel's id is never handed out again.
  PanelId id = nextPanel_++;
  Panel panel;
  panel.state.kind = kind;
  panel.state.frame = frame;
  panel.state.ignoresMouse = ignoresMouse;
  panels_[id] = std::move(panel);
  return id;
}

void SimulatedDesktop::setPanelFrame(PanelId panel, Rect frame) {
  std::lock_guard lock(mutex_);
  if (auto it = panels_.find(panel); it != panels_.end()) it->second.state.frame = frame;
}

Rect SimulatedDesktop::panelFrame(PanelId panel) {
  std::lock_guard lock(mutex_);
  auto it = panels_.find(panel);
  return it == panels_.end() ? Rect{} : it->second.state.frame;
}

void SimulatedDesktop::orderFront(PanelId panel) {
  std::lock_guard lock(mutex_);
  // A closed panel cannot be shown again.
  if (auto it = panels_.find(panel); it != panels_.end() && !it->second.state.closed) it->second.state.visible = true;
}

void SimulatedDesktop::orderOut(PanelId panel) {
  std::lock_guard lock(mutex_);
  if (auto it = panels_.find(panel); it != panels_.end()) it->second.state.visible = false;
}

void SimulatedDesktop::closePanel(PanelId panel) {
  std::lock_guard lock(mutex_);
  if (auto it = panels_.find(panel); it != panels_.end()) {
    // The panel stays in panels_, so its frame still answers; openPanels() skips it.
    it->second.state.closed = true;
    it->second.state.visible = false;
  }
}

bool SimulatedDesktop::isPanelVisible(PanelId panel) {
  std::lock_guard lock(mutex_);
  auto it = panels_.find(panel);
  return it != panels_.end() && it->second.state.visible && !it->second.state.closed;
}

void SimulatedDesktop::animateAlpha(PanelId panel, double alpha, double seconds, std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    // Alpha is set at once, with no steps in between; only done waits the given seconds.
    if (auto it = panels_.find(panel); it != panels_.end()) it->second.state.alpha = alpha;
  }
  // The returned timer handle is dropped; the timer's pending wait keeps the timer alive until it
  // fires.
  if (done) mainLoop_.after(std::chrono::duration<double>(seconds), std::move(done));
}

void SimulatedDesktop::setBannerContent(PanelId panel, const BannerContent& content, std::function<void()> onStop) {
  std::lock_guard lock(mutex_);
  if (auto it = panels_.find(panel); it != panels_.end()) {
    it->second.state.banner = content;
    it->second.onStop = std::move(onStop);
  }
}

Size SimulatedDesktop::bannerFittingSize(PanelId panel) {
  std::lock_guard lock(mutex_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return {};
  // Dot, label and button with the banner's spacing and insets; 7 points a byte
  // of text stands in for real text measurement.
  const BannerContent& c = it->second.state.banner;
  // For the 7-byte text "Working", width is 14+8+10+49+8 = 89, and with the stop button 89+58 =
  // 147. Multi-byte UTF-8 characters count once per byte.
  double width = 14 + 8 + 10 + 7.0 * static_cast<double>(c.text.size()) + 8;
  if (c.stopVisible) width += 10 + 48;
  return {width, 28};
}

void SimulatedDesktop::setIntroContent(PanelId panel, const IntroContent& content) {
  std::lock_guard lock(mutex_);
  if (auto it = panels_.find(panel); it != panels_.end()) it->second.state.intro = content;
}

}  // namespace tarrow::desktop
