// The desktop session of a machine without a usable desktop: no display, no
// privilege, no input tap, no screen, no application, and an accessibility
// interface that answers every request with "API disabled". It carries the
// reason (no display named, a server that cannot be reached, a missing X
// extension, a Wayland session) so that Deskwarden's reports and refusals say
// what the machine lacks instead of pretending to act.
//
// Thread-safety: stateless apart from the panel ids it hands out; safe from
// any thread.
#pragma once

#include <atomic>

#include "tarrow/desktop/Desktop.h"

namespace tarrow::desktop {

class UnavailableDesktop final : public DesktopBackend {
 public:
  explicit UnavailableDesktop(std::string reason = "没有可用的桌面");
  ~UnavailableDesktop() override;

  BackendInfo info() override { return {"unavailable", reason_, false}; }
  std::vector<DisplayDescription> displays() override { return {}; }
  DisplayId mainDisplay() override { return 0; }
  std::vector<DisplayId> shareableDisplays() override { return {}; }
  Raster capture(DisplayId, int, int) override { throw CaptureError("no display can be captured"); }
  bool post(const SyntheticEvent&) override { return false; }
  std::optional<Point> pointerLocation() override { return std::nullopt; }
  std::optional<TapId> createInputTap(std::uint64_t, std::function<bool(const TappedEvent&)>) override {
    return std::nullopt;
  }
  bool isTapEnabled(TapId) override { return false; }
  void setTapEnabled(TapId, bool) override {}
  void removeTap(TapId) override {}
  std::vector<RunningApplication> runningApplications() override { return {}; }
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  bool accessibilityTrusted() override { return false; }
  bool screenCaptureGranted() override { return false; }
  void observe(std::function<void(SystemNotification)>) override {}
  std::vector<Screen> screens() override { return {}; }
  PanelId createPanel(PanelKind, Rect, bool) override { return ++nextPanel_; }
  void setPanelFrame(PanelId, Rect) override {}
  Rect panelFrame(PanelId) override { return {}; }
  void orderFront(PanelId) override {}
  void orderOut(PanelId) override {}
  void closePanel(PanelId) override {}
  bool isPanelVisible(PanelId) override { return false; }
  void animateAlpha(PanelId, double, double, std::function<void()>) override {}
  void setBannerContent(PanelId, const BannerContent&, std::function<void()>) override {}
  Size bannerFittingSize(PanelId) override { return {}; }
  void setIntroContent(PanelId, const IntroContent&) override {}
  Accessibility& accessibility() override;

 private:
  std::string reason_;
  std::atomic<PanelId> nextPanel_{0};
  std::unique_ptr<Accessibility> accessibility_;
};

}  // namespace tarrow::desktop
