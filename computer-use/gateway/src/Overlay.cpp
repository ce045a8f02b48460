/*
 * Draws the on-screen notice while the desktop is under remote control. There is one border panel
 * per screen, one banner with a stop button, and fade-in intro panels per screen. update stores
 * the new Mode and apply syncs the panels to it. After an aborted mode, a timer calls dismissAll,
 * and once dismissed the overlay stays inert. Callbacks given to the backend and main loop hold
 * only a weak copy of self_. When the Overlay is destroyed, the shared pointer goes with it, and
 * late callbacks find nothing to lock and do nothing.
 */
#include "tarrow/deskwarden/Overlay.h"

namespace tarrow::deskwarden {

using Kind = Overlay::Mode::Kind;

Overlay::Overlay(desktop::DesktopBackend& desktop, desktop::MainLoop& mainLoop, const OverlayText& text)
    : desktop_(desktop), mainLoop_(mainLoop), text_(text), self_(std::make_shared<Overlay*>(this)) {
  bannerContent_.stopTitle = text_.stop;
}

// Closes every panel still tracked. Intro panels already handed to dismissIntro are not in
// intros_; their fade callbacks close them.
Overlay::~Overlay() {
  for (auto panel : borders_) desktop_.closePanel(panel);
  for (auto panel : intros_) desktop_.closePanel(panel);
  if (banner_) desktop_.closePanel(*banner_);
}

std::string Overlay::bannerText(const Mode& shown) const {
  switch (shown.kind) {
    case Kind::blocked: return OverlayText::format(text_.notReady, shown.reason);
    case Kind::active: return text_.active;
    case Kind::paused: return text_.paused;
    case Kind::aborted: return text_.aborted;
  }
  return {};
}

// Once dismissed this does nothing. Otherwise it recreates one border for each current screen, so
// a changed screen set is picked up, then a fresh banner, then reapplies the stored mode.
void Overlay::rebuild() {
  if (dismissed) return;
  for (auto panel : borders_) desktop_.closePanel(panel);
  borders_.clear();
  for (const auto& screen : desktop_.screens()) {
    auto panel = desktop_.createPanel(desktop::PanelKind::border, screen.frame, true);
    desktop_.orderFront(panel);
    borders_.push_back(panel);
  }
  buildBanner();
  apply(mode);
}

// The 420×36 frame is provisional. layoutBanner later resizes the panel to the content's fitting
// size.
void Overlay::buildBanner() {
  if (banner_) desktop_.closePanel(*banner_);
  banner_ = desktop_.createPanel(desktop::PanelKind::banner, {0, 0, 420, 36}, false);
  std::weak_ptr<Overlay*> weak = self_;
  desktop_.setBannerContent(*banner_, bannerContent_, [weak] {
    if (auto self = weak.lock()) (*self)->stopPressed();
  });
}

// Centres the banner on the first screen and places it 8 points below the top of its visible
// frame, in bottom-up coordinates. For visibleFrame maxY 1055 and a fitting height of 36, y =
// 1011; for midX 960 and width 420, x = 750.
void Overlay::layoutBanner() {
  if (!banner_) return;
  auto screens = desktop_.screens();
  if (screens.empty()) return;
  const auto& screen = screens.front();
  desktop::Size fitting = desktop_.bannerFittingSize(*banner_);
  double x = screen.frame.midX() - fitting.width / 2;
  double y = screen.visibleFrame.maxY() - 8 - fitting.height;
  desktop_.setPanelFrame(*banner_, {x, y, fitting.width, fitting.height});
  if (!bannerTemporarilyHidden && !dismissed) desktop_.orderFront(*banner_);
}

// Active and paused modes show the borders. Blocked and aborted modes hide them and fade out any
// intro. The stop button is hidden only when aborted, and an aborted mode also schedules
// dismissAll after kAbortedNoticeSeconds.
void Overlay::apply(const Mode& shown) {
  if (shown.kind == Kind::active || shown.kind == Kind::paused) {
    for (auto panel : borders_) desktop_.orderFront(panel);
  } else {
    for (auto panel : borders_) desktop_.orderOut(panel);
    dismissIntro();
  }
  bannerContent_.text = bannerText(shown);
  bannerContent_.stopVisible = shown.kind != Kind::aborted;
  if (banner_) {
    std::weak_ptr<Overlay*> weak = self_;
    desktop_.setBannerContent(*banner_, bannerContent_, [weak] {
      if (auto self = weak.lock()) (*self)->stopPressed();
    });
  }
  layoutBanner();
  if (shown.kind == Kind::aborted) {
    std::weak_ptr<Overlay*> weak = self_;
    mainLoop_.after(std::chrono::duration<double>(kAbortedNoticeSeconds), [weak] {
      if (auto self = weak.lock()) (*self)->dismissAll();
    });
  }
}

// Ignores a repeated mode and anything after dismissal. The intro appears only on a transition
// from blocked or aborted into active or paused; a switch between active and paused never shows
// it.
void Overlay::update(const Mode& next) {
  if (next == mode) return;
  if (dismissed) return;
  Mode old = mode;
  mode = next;
  apply(mode);
  bool nowPossible = next.kind == Kind::active || next.kind == Kind::paused;
  bool wasStopped = old.kind == Kind::blocked || old.kind == Kind::aborted;
  if (nowPossible && wasStopped) showIntro();
}

// Alpha is set to 0 before ordering front so each panel fades in from invisible over 0.2 s rather
// than flashing. The banner is then brought forward again so it stays above the intros. A timer
// fades the intros out after kIntroSeconds.
void Overlay::showIntro() {
  for (auto panel : intros_) desktop_.closePanel(panel);
  intros_.clear();
  for (const auto& screen : desktop_.screens()) {
    auto panel = desktop_.createPanel(desktop::PanelKind::intro, screen.frame, true);
    desktop_.setIntroContent(panel, {text_.introTitle, text_.introBody});
    desktop_.animateAlpha(panel, 0.0, 0.0, nullptr);
    desktop_.orderFront(panel);
    desktop_.animateAlpha(panel, 1.0, 0.2, nullptr);
    intros_.push_back(panel);
  }
  if (banner_ && !bannerTemporarilyHidden && !dismissed) desktop_.orderFront(*banner_);
  std::weak_ptr<Overlay*> weak = self_;
  mainLoop_.after(std::chrono::duration<double>(kIntroSeconds), [weak] {
    if (auto self = weak.lock()) (*self)->dismissIntro();
  });
}

// Moves the list out first so later showIntro or destructor calls never touch panels already
// fading. Each panel is closed by its own fade completion, which captures the backend rather than
// the Overlay.
void Overlay::dismissIntro() {
  auto taken = std::move(intros_);
  intros_.clear();
  for (auto panel : taken) {
    auto* desktop = &desktop_;
    desktop_.animateAlpha(panel, 0.0, 0.25, [desktop, panel] { desktop->closePanel(panel); });
  }
}

// Hides but does not close the panels. The dismissed flag then blocks rebuild, update and every
// later re-ordering of the banner.
void Overlay::dismissAll() {
  dismissed = true;
  for (auto panel : borders_) desktop_.orderOut(panel);
  for (auto panel : intros_) desktop_.orderOut(panel);
  if (banner_) desktop_.orderOut(*banner_);
}

// Reports false unless the banner exists and there is exactly one border per current screen. The
// banner must also be visible unless it was hidden on purpose, and in active or paused modes every
// border must be visible.
bool Overlay::isAvailable() {
  if (dismissed || !banner_) return false;
  auto screens = desktop_.screens();
  if (borders_.empty() || borders_.size() != screens.size()) return false;
  if (!desktop_.isPanelVisible(*banner_) && !bannerTemporarilyHidden) return false;
  if (mode.kind == Kind::active || mode.kind == Kind::paused) {
    for (auto panel : borders_) {
      if (!desktop_.isPanelVisible(panel)) return false;
    }
  }
  return true;
}

// Converts the banner's bottom-up frame to top-down global coordinates using the first screen's
// height, then grows it by 2 points on each side. For a first-screen maxY of 1080 and a banner
// spanning y 1011 to 1047, the global top is 1080 - 1047 = 33. The banner is hidden on the first
// point that falls inside.
bool Overlay::hideBannerIfCovering(const std::vector<desktop::Point>& points) {
  if (!banner_ || !desktop_.isPanelVisible(*banner_)) return false;
  auto screens = desktop_.screens();
  if (screens.empty()) return false;
  desktop::Rect frame = desktop_.panelFrame(*banner_);
  desktop::Rect global{frame.minX(), screens.front().frame.maxY() - frame.maxY(), frame.absWidth(),
                       frame.absHeight()};
  desktop::Rect grown = global.insetBy(-2, -2);
  for (const auto& p : points) {
    // The platform's containment: minimum edges inside, maximum edges outside.
    if (p.x >= grown.minX() && p.x < grown.maxX() && p.y >= grown.minY() && p.y < grown.maxY()) {
      bannerTemporarilyHidden = true;
      desktop_.orderOut(*banner_);
      return true;
    }
  }
  return false;
}

// Only undoes a hide made by hideBannerIfCovering, and never re-shows the banner after dismissal.
void Overlay::restoreBanner() {
  if (!bannerTemporarilyHidden) return;
  bannerTemporarilyHidden = false;
  if (!dismissed && banner_) desktop_.orderFront(*banner_);
}

void Overlay::stopPressed() {
  if (onStop) onStop();
}

}  // namespace tarrow::deskwarden
