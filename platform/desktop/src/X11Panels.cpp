// Overlay panels: override-redirect windows on the main connection, drawn
// with cairo. Without a compositor nothing is translucent, so the border is a
// window cut to a ring with SHAPE, and panels that ignore the mouse have an
// empty input shape.
#include <xcb/shape.h>

#include <cairo-xcb.h>
#include <cairo.h>

#include <cmath>
#include <cstring>

#include "X11DesktopImpl.h"
#include "tarrow/desktop/CairoPath.h"

namespace tarrow::desktop {

namespace {

constexpr double kAccent[3] = {1.0, 0.48, 0.1};
constexpr int kRing = 8;  // the border's width in pixels, inner line included
constexpr const char* kFont = "Noto Sans CJK SC";

xcb_visualtype_t* visualOf(xcb_screen_t* screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen->root_visual) return visuals.data;
    }
  }
  return nullptr;
}

struct TextBox {
  double width = 0, height = 0;
};

TextBox measure(const std::string& text, double size, bool bold) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return {extents.x_advance, size};
}

// The banner's layout: insets 14 left and 8 right, a dot of 8, the label and
// the Stop button 10 apart.
constexpr double kBannerHeight = 36, kLabelSize = 13, kButtonPadding = 10;

double stopWidth(const BannerContent& content) {
  return content.stopVisible ? measure(content.stopTitle, 12, false).width + 2 * kButtonPadding : 0;
}

Size fitting(const BannerContent& content) {
  double width = 14 + 8 + 10 + measure(content.text, kLabelSize, true).width + 8;
  if (content.stopVisible) width += 10 + stopWidth(content);
  return {std::ceil(width), kBannerHeight};
}

void centredLine(cairo_t* cr, const std::string& text, double centreX, double baseline) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, centreX - extents.x_advance / 2, baseline);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

std::vector<Screen> X11Desktop::Impl::screensNow() {
  if (lost) return {};
  auto list = monitors(main, mainScreen);
  if (list.empty()) return {};
  std::size_t mainIndex = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].primary) {
      mainIndex = i;
      break;
    }
  }
  const X11Monitor primary = list[mainIndex];
  std::vector<Screen> screens;
  auto add = [&](const X11Monitor& m) {
    // Bottom-left origin at the main screen's bottom edge, y upwards.
    double globalX = m.x - primary.x, globalY = m.y - primary.y;
    Rect frame{globalX, primary.height - (globalY + m.height), static_cast<double>(m.width),
               static_cast<double>(m.height)};
    screens.push_back({frame, frame});
  };
  add(primary);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != mainIndex) add(list[i]);
  }
  return screens;
}

std::vector<Screen> X11Desktop::screens() { return impl_->screensNow(); }

void X11Desktop::Impl::placePanel(X11Panel& panel) {
  auto list = screensNow();
  if (list.empty()) return;
  double mainHeight = list.front().frame.height;
  Rect f = panel.frame.standardized();
  int x = static_cast<int>(std::lround(f.x)) + originX.load();
  int y = static_cast<int>(std::lround(mainHeight - (f.y + f.height))) + originY.load();
  auto w = static_cast<std::uint32_t>(std::max(1L, std::lround(f.width)));
  auto h = static_cast<std::uint32_t>(std::max(1L, std::lround(f.height)));
  std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), w, h};
  xcb_configure_window(main, panel.window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  if (panel.kind == PanelKind::border) {
    auto ring = static_cast<std::uint16_t>(std::min<std::uint32_t>(kRing, std::min(w, h) / 2));
    xcb_rectangle_t edges[] = {{0, 0, static_cast<std::uint16_t>(w), ring},
                               {0, static_cast<std::int16_t>(h - ring), static_cast<std::uint16_t>(w), ring},
                               {0, 0, ring, static_cast<std::uint16_t>(h)},
                               {static_cast<std::int16_t>(w - ring), 0, ring, static_cast<std::uint16_t>(h)}};
    xcb_shape_rectangles(main, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, panel.window, 0,
                         0, 4, edges);
  }
  if (panel.ignoresMouse) {
    xcb_shape_rectangles(main, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, panel.window, 0, 0,
                         0, nullptr);
  }
  xcb_flush(main);
}

void X11Desktop::Impl::drawPanel(X11Panel& panel) {
  if (lost || !panel.shown) return;
  xcb_visualtype_t* visual = visualOf(mainScreen);
  if (!visual) return;
  Rect f = panel.frame.standardized();
  int w = static_cast<int>(std::max(1L, std::lround(f.width)));
  int h = static_cast<int>(std::max(1L, std::lround(f.height)));
  cairo_surface_t* surface = cairo_xcb_surface_create(main, panel.window, visual, w, h);
  cairo_t* cr = cairo_create(surface);
  switch (panel.kind) {
    case PanelKind::border:
      cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
      cairo_paint(cr);
      // The inner line, the accent at 35 % over a dark ground.
      cairo_set_source_rgb(cr, 0.35 * kAccent[0], 0.35 * kAccent[1], 0.35 * kAccent[2]);
      cairo_set_line_width(cr, 1);
      cairo_rectangle(cr, 7.5, 7.5, w - 15, h - 15);
      cairo_stroke(cr);
      break;
    case PanelKind::banner: {
      const BannerContent& content = panel.banner;
      cairo_set_source_rgb(cr, 0.13, 0.13, 0.14);
      cairo_paint(cr);
      roundedRectanglePath(cr, 0.75, 0.75, w - 1.5, h - 1.5, 10);
      cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
      cairo_arc(cr, 14 + 4, h / 2.0, 4, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
      cairo_set_font_size(cr, kLabelSize);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_move_to(cr, 14 + 8 + 10, h / 2.0 + kLabelSize * 0.35);
      cairo_show_text(cr, content.text.c_str());
      panel.stopButton = {};
      if (content.stopVisible) {
        double bw = stopWidth(content);
        double bx = w - 8 - bw, by = 6, bh = h - 12;
        panel.stopButton = {bx, by, bw, bh};
        roundedRectanglePath(cr, bx, by, bw, bh, 5);
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.86);
        cairo_fill(cr);
        cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        centredLine(cr, content.stopTitle, bx + bw / 2, by + bh / 2 + 12 * 0.35);
      }
      break;
    }
    case PanelKind::intro: {
      cairo_set_source_rgb(cr, 0.08, 0.08, 0.09);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
      cairo_set_font_size(cr, 34);
      std::vector<std::string> lines;
      std::string body = panel.intro.body;
      for (std::size_t start = 0;;) {
        auto end = body.find('\n', start);
        lines.push_back(body.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      double total = 34 + 16 + lines.size() * 26.0;
      double top = (h - total) / 2 + 34;
      centredLine(cr, panel.intro.title, w / 2.0, top);
      cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 18);
      cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
      for (std::size_t i = 0; i < lines.size(); ++i) centredLine(cr, lines[i], w / 2.0, top + 16 + 26.0 * (i + 1));
      break;
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  xcb_flush(main);
}

void X11Desktop::Impl::handlePanelEvent(xcb_generic_event_t* event) {
  std::uint8_t type = event->response_type & 0x7f;
  auto find = [this](xcb_window_t window) -> X11Panel* {
    for (auto& [id, panel] : panels) {
      if (panel.window == window) return &panel;
    }
    return nullptr;
  };
  if (type == XCB_MAP_NOTIFY || type == XCB_CONFIGURE_NOTIFY) {
    // Another top-level window came up or moved in the stack: the panels
    // go back on top, so that the frame stays whole.
    xcb_window_t window = type == XCB_MAP_NOTIFY ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window
                                                 : reinterpret_cast<xcb_configure_notify_event_t*>(event)->window;
    if (find(window) || raiseScheduled) return;
    raiseScheduled = true;
    mainLoop.post([this] {
      raiseScheduled = false;
      raisePanels();
    });
  } else if (type == XCB_EXPOSE) {
    auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
    if (expose->count != 0) return;
    if (X11Panel* panel = find(expose->window)) drawPanel(*panel);
  } else if (type == XCB_BUTTON_PRESS) {
    auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
    X11Panel* panel = find(press->event);
    if (!panel || press->detail != 1 || panel->kind != PanelKind::banner) return;
    const Rect& b = panel->stopButton;
    if (b.width > 0 && press->event_x >= b.x && press->event_x < b.x + b.width && press->event_y >= b.y &&
        press->event_y < b.y + b.height) {
      auto onStop = panel->onStop;
      if (onStop) onStop();
    }
  }
}

DesktopBackend::PanelId X11Desktop::createPanel(PanelKind kind, Rect frame, bool ignoresMouse) {
  Impl& d = *impl_;
  PanelId id = d.nextPanel++;
  X11Panel panel;
  panel.kind = kind;
  panel.frame = frame;
  panel.ignoresMouse = ignoresMouse;
  if (!d.lost) {
    panel.window = xcb_generate_id(d.main);
    std::uint32_t values[] = {d.mainScreen->black_pixel, 1,
                              XCB_EVENT_MASK_EXPOSURE | (ignoresMouse ? 0u : std::uint32_t{XCB_EVENT_MASK_BUTTON_PRESS})};
    xcb_create_window(d.main, XCB_COPY_FROM_PARENT, panel.window, d.mainScreen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, d.mainScreen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // Named, so that a user (or a test) can tell Deskwarden's panels apart.
    const char wmClass[] = "deskwarden-overlay\0Deskwarden";
    xcb_change_property(d.main, XCB_PROP_MODE_REPLACE, panel.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(wmClass), wmClass);
    d.placePanel(panel);
  }
  d.panels.emplace(id, std::move(panel));
  return id;
}

void X11Desktop::setPanelFrame(PanelId id, Rect frame) {
  Impl& d = *impl_;
  auto it = d.panels.find(id);
  if (it == d.panels.end()) return;
  it->second.frame = frame;
  if (d.lost) return;
  d.placePanel(it->second);
  d.drawPanel(it->second);
}

Rect X11Desktop::panelFrame(PanelId id) {
  auto it = impl_->panels.find(id);
  return it == impl_->panels.end() ? Rect{} : it->second.frame;
}

void X11Desktop::orderFront(PanelId id) {
  Impl& d = *impl_;
  auto it = d.panels.find(id);
  if (it == d.panels.end() || d.lost) return;
  std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_map_window(d.main, it->second.window);
  xcb_configure_window(d.main, it->second.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  it->second.shown = true;
  xcb_flush(d.main);
  d.drawPanel(it->second);
}

void X11Desktop::orderOut(PanelId id) {
  Impl& d = *impl_;
  auto it = d.panels.find(id);
  if (it == d.panels.end()) return;
  it->second.shown = false;
  if (d.lost) return;
  xcb_unmap_window(d.main, it->second.window);
  xcb_flush(d.main);
}

void X11Desktop::closePanel(PanelId id) {
  Impl& d = *impl_;
  auto it = d.panels.find(id);
  if (it == d.panels.end()) return;
  if (it->second.animation) it->second.animation->cancel();
  if (!d.lost) {
    xcb_destroy_window(d.main, it->second.window);
    xcb_flush(d.main);
  }
  d.panels.erase(it);
}

bool X11Desktop::isPanelVisible(PanelId id) {
  Impl& d = *impl_;
  auto it = d.panels.find(id);
  return it != d.panels.end() && it->second.shown && !d.lost;
}

void X11Desktop::animateAlpha(PanelId id, double alpha, double seconds, std::function<void()> done) {
  Impl& d = *impl_;
  auto it = d.panels.find(id);
  if (it == d.panels.end()) return;
  X11Panel& panel = it->second;
  panel.alpha = alpha;
  if (!d.lost) {
    // A compositor honours the opacity; without one the panel stays opaque.
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(d.main, 0, 22, "_NET_WM_WINDOW_OPACITY");
    auto reply = xreply(xcb_intern_atom_reply(d.main, cookie, nullptr));
    d.scheduleDrain();
    if (reply) {
      auto value = static_cast<std::uint32_t>(std::clamp(alpha, 0.0, 1.0) * 0xffffffffu);
      xcb_change_property(d.main, XCB_PROP_MODE_REPLACE, panel.window, reply->atom, XCB_ATOM_CARDINAL, 32, 1,
                          &value);
      xcb_flush(d.main);
    }
  }
  if (panel.animation) panel.animation->cancel();
  panel.animation.reset();
  if (!done) return;
  if (seconds <= 0) {
    d.mainLoop.post(std::move(done));
    return;
  }
  panel.animation = d.mainLoop.after(std::chrono::duration<double>(seconds), std::move(done));
}

void X11Desktop::setBannerContent(PanelId id, const BannerContent& content, std::function<void()> onStop) {
  Impl& d = *impl_;
  auto it = d.panels.find(id);
  if (it == d.panels.end()) return;
  it->second.banner = content;
  it->second.onStop = std::move(onStop);
  d.drawPanel(it->second);
}

Size X11Desktop::bannerFittingSize(PanelId id) {
  auto it = impl_->panels.find(id);
  if (it == impl_->panels.end()) return {};
  return fitting(it->second.banner);
}

void X11Desktop::setIntroContent(PanelId id, const IntroContent& content) {
  Impl& d = *impl_;
  auto it = d.panels.find(id);
  if (it == d.panels.end()) return;
  it->second.intro = content;
  d.drawPanel(it->second);
}

std::vector<xcb_window_t> X11Desktop::Impl::hidePanelsForCapture() {
  // Bottom to top: borders and intro panels, then the banner above them.
  std::vector<xcb_window_t> hidden;
  for (bool banners : {false, true}) {
    for (auto& [id, panel] : panels) {
      if (!panel.shown || (panel.kind == PanelKind::banner) != banners) continue;
      xcb_unmap_window(main, panel.window);
      hidden.push_back(panel.window);
    }
  }
  if (!hidden.empty()) {
    // The server has taken them off once it answers.
    std::free(xcb_get_input_focus_reply(main, xcb_get_input_focus(main), nullptr));
    scheduleDrain();
  }
  return hidden;
}

void X11Desktop::Impl::raisePanels() {
  if (lost) return;
  std::uint32_t above = XCB_STACK_MODE_ABOVE;
  for (bool banners : {false, true}) {
    for (auto& [id, panel] : panels) {
      if (!panel.shown || (panel.kind == PanelKind::banner) != banners) continue;
      xcb_configure_window(main, panel.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
  }
  xcb_flush(main);
}

void X11Desktop::Impl::restorePanels(const std::vector<xcb_window_t>& windows) {
  std::uint32_t above = XCB_STACK_MODE_ABOVE;
  for (xcb_window_t window : windows) {
    xcb_map_window(main, window);
    xcb_configure_window(main, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  }
  xcb_flush(main);
}

}  // namespace tarrow::desktop
