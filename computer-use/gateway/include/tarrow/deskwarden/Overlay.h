// The on-screen notice: an orange frame along every screen's edges, a banner
// centred below the menu bar of the first screen with the current state and
// a Stop button, a dimmed intro panel on every screen when control begins,
// and a last notice after an abort, put away 4 s later. The panels never take
// focus and, apart from the banner, let clicks through; screenshots leave
// them out.
//
// Thread-safety: main loop only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarrow/deskwarden/OverlayText.h"
#include "tarrow/desktop/Desktop.h"
#include "tarrow/desktop/MainLoop.h"

namespace tarrow::deskwarden {

class Overlay {
 public:
  struct Mode {
    enum class Kind { blocked, active, paused, aborted };
    Kind kind = Kind::active;
    std::string reason;  // blocked only
    friend bool operator==(const Mode& a, const Mode& b) {
      return a.kind == b.kind && (a.kind != Kind::blocked || a.reason == b.reason);
    }
    static Mode blocked(std::string reason) { return {Kind::blocked, std::move(reason)}; }
    static Mode active() { return {Kind::active, {}}; }
    static Mode paused() { return {Kind::paused, {}}; }
    static Mode aborted() { return {Kind::aborted, {}}; }
  };

  static constexpr double kIntroSeconds = 3.0;
  static constexpr double kAbortedNoticeSeconds = 4.0;

  Overlay(desktop::DesktopBackend& desktop, desktop::MainLoop& mainLoop,
          const OverlayText& text = OverlayText::current());
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  std::function<void()> onStop;
  Mode mode = Mode::active();
  bool bannerTemporarilyHidden = false;
  bool dismissed = false;

  void rebuild();
  void update(const Mode& next);
  void apply(const Mode& shown);
  void showIntro();
  void dismissIntro();
  bool isAvailable();
  bool hideBannerIfCovering(const std::vector<desktop::Point>& points);
  void restoreBanner();

  const OverlayText& text() const { return text_; }
  std::string bannerText(const Mode& shown) const;

 private:
  void buildBanner();
  void layoutBanner();
  void dismissAll();
  void stopPressed();

  desktop::DesktopBackend& desktop_;
  desktop::MainLoop& mainLoop_;
  const OverlayText& text_;
  std::vector<desktop::DesktopBackend::PanelId> borders_;
  std::vector<desktop::DesktopBackend::PanelId> intros_;
  std::optional<desktop::DesktopBackend::PanelId> banner_;
  desktop::BannerContent bannerContent_;
  // Delayed work holds this weakly, so an overlay that is gone does nothing.
  std::shared_ptr<Overlay*> self_;
};

}  // namespace tarrow::deskwarden
