// A small X client for Deskwarden's X11 tests: one window at the position it
// is given, the word TARGET drawn large on it, and one line on standard
// output for everything it receives:
//   ready <root x> <root y> <width> <height> <target x> <target y> <target w> <target h>
//   press <button> <x> <y> <root x> <root y>
//   release <button> <x> <y> <root x> <root y>
//   motion <x> <y> <root x> <root y>
//   key <keysym in hex> <the text it types, hex-escaped UTF-8> <modifier state in hex>
// With LOGGING_CLIENT_TIMES=1 in the environment, button lines end with the
// monotonic clock in nanoseconds when the client read the event.
// Usage: deskwarden_logging_client <x> <y> <width> <height>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string utf8(unsigned long keysym) {
  unsigned long cp = 0;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) cp = keysym;
  else if (keysym >= 0x01000100 && keysym <= 0x0110ffff) cp = keysym - 0x01000000;
  else return {};
  std::string out;
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out.empty() ? "-" : out;
}

// Where TARGET is drawn, in window pixels.
constexpr int kTargetX = 40, kTargetY = 60, kTargetSize = 56;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]), width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window, &hints);
  XClassHint classHint{const_cast<char*>("logging-client"), const_cast<char*>("LoggingClient")};
  XSetClassHint(display, window, &classHint);
  XStoreName(display, window, "logging client");
  // As toolkits do: the process behind the window, for the window manager's list.
  long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(display, window,
               ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask);
  XMapWindow(display, window);
  cairo_surface_t* surface = cairo_xlib_surface_create(display, window, DefaultVisual(display, screen), width, height);
  double targetWidth = 0;
  bool ready = false;
  const char* timesSetting = std::getenv("LOGGING_CLIENT_TIMES");
  bool times = timesSetting && std::strcmp(timesSetting, "1") == 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case Expose: {
        if (event.xexpose.count != 0) break;
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, kTargetSize);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, "TARGET", &extents);
        targetWidth = extents.x_advance;
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, kTargetX, kTargetY + kTargetSize);
        cairo_show_text(cr, "TARGET");
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        if (!ready) {
          ready = true;
          XSetInputFocus(display, window, RevertToParent, CurrentTime);
          Window child;
          int rootX = 0, rootY = 0;
          XTranslateCoordinates(display, window, RootWindow(display, screen), 0, 0, &rootX, &rootY, &child);
          std::printf("ready %d %d %d %d %d %d %d %d\n", rootX, rootY, width, height, kTargetX, kTargetY,
                      static_cast<int>(targetWidth), kTargetSize);
        }
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        std::printf("%s %u %d %d %d %d", event.type == ButtonPress ? "press" : "release", event.xbutton.button,
                    event.xbutton.x, event.xbutton.y, event.xbutton.x_root, event.xbutton.y_root);
        if (times) {
          timespec now{};
          clock_gettime(CLOCK_MONOTONIC, &now);
          std::printf(" %lld", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        }
        std::printf("\n");
        break;
      case MotionNotify:
        std::printf("motion %d %d %d %d\n", event.xmotion.x, event.xmotion.y, event.xmotion.x_root,
                    event.xmotion.y_root);
        break;
      case KeyPress: {
        KeySym keysym = 0;
        char buffer[32];
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        std::printf("key %lx %s %x\n", keysym, hex(utf8(keysym)).c_str(), event.xkey.state);
        break;
      }
      case MappingNotify:
        // As every well-behaved client: look keys up in the map as it is now.
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      default:
        break;
    }
    std::fflush(stdout);
  }
}
