/*
 * Performs input plans by posting each step to the desktop backend as a synthetic event. It tracks
 * which buttons, keys and text are held, so that an abort or a failed post releases them before a
 * DesktopFailure is thrown. It also captures a display's image and encodes rasters as PNG through
 * cairo.
 */
#include "tarrow/deskwarden/Desktop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <cairo.h>

#include "RasterSurface.h"

namespace tarrow::deskwarden {

namespace ev = desktop::EventType;

namespace {

const char* failureText(DesktopFailure::Kind kind) {
  switch (kind) {
    case DesktopFailure::Kind::displayUnavailable: return "The display cannot be captured.";
    case DesktopFailure::Kind::encodeFailed: return "The image could not be encoded.";
    case DesktopFailure::Kind::eventUnavailable: return "The event could not be created.";
    case DesktopFailure::Kind::aborted: return "The user aborted control.";
  }
  return "";
}

bool isButtonDown(std::uint32_t type) {
  return type == ev::leftMouseDown || type == ev::rightMouseDown || type == ev::otherMouseDown;
}
bool isButtonUp(std::uint32_t type) {
  return type == ev::leftMouseUp || type == ev::rightMouseUp || type == ev::otherMouseUp;
}

}  // namespace

DesktopFailure::DesktopFailure(Kind kind) : std::runtime_error(failureText(kind)), kind_(kind) {}

// Releases run in reverse press order, buttons before keys before text, at the last location or
// (0, 0): held keys [a, b] release b, then a. Button 0 is left, 1 right, any other uses the
// other-button event.
std::vector<InputStep> HeldInputs::releaseSteps() const {
  std::vector<InputStep> steps;
  desktop::Point at = location.value_or(desktop::Point{0, 0});
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
    std::uint32_t type = *it == 0 ? ev::leftMouseUp : *it == 1 ? ev::rightMouseUp : ev::otherMouseUp;
    steps.push_back(InputStep::mouse(type, at, *it, 1, 0));
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) steps.push_back(InputStep::key(*it, false, 0));
  if (text) steps.push_back(InputStep::unicode(*text, false));
  return steps;
}

// The default sleeper blocks the calling thread for a pause step's microseconds.
Desktop::Desktop(desktop::DesktopBackend& backend)
    : sleeper([](std::uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }),
      backend_(backend) {}

// Displays the backend does not list as shareable throw displayUnavailable; width and height are
// narrowed to int.
desktop::Raster Desktop::captureImage(std::uint32_t display, std::int64_t width, std::int64_t height) {
  auto shareable = backend_.shareableDisplays();
  if (std::find(shareable.begin(), shareable.end(), display) == shareable.end()) {
    throw DesktopFailure(DesktopFailure::Kind::displayUnavailable);
  }
  // The backend leaves this process's own windows (the overlay) out.
  return backend_.capture(display, static_cast<int>(width), static_cast<int>(height));
}

namespace {

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Empty rasters and failed surfaces throw encodeFailed; the surface is destroyed before the status
// check, so it is freed on failure too.
std::string Desktop::pngData(const desktop::Raster& image) {
  if (image.empty()) throw DesktopFailure(DesktopFailure::Kind::encodeFailed);
  cairo_surface_t* surface = surfaceOf(image);
  if (!surface) throw DesktopFailure(DesktopFailure::Kind::encodeFailed);
  std::string bytes;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendToString, &bytes);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw DesktopFailure(DesktopFailure::Kind::encodeFailed);
  return bytes;
}

// Every posted event carries kSyntheticEventMarker. Pause and checkpoint steps post nothing and
// report success; mouse moves get click state 0, and unicode events drop the step's flags.
bool Desktop::postStep(const InputStep& step) {
  desktop::SyntheticEvent event;
  event.userData = kSyntheticEventMarker;
  event.flags = step.flags;
  switch (step.kind) {
    case InputStep::Kind::mouse:
      event.kind = desktop::SyntheticEvent::Kind::mouse;
      event.type = step.type;
      event.at = step.at;
      event.button = step.button;
      event.clickState = step.type == ev::mouseMoved ? 0 : step.clickState;
      break;
    case InputStep::Kind::key:
      event.kind = desktop::SyntheticEvent::Kind::key;
      event.keyCode = step.keyCode;
      event.down = step.down;
      break;
    case InputStep::Kind::unicode:
      event.kind = desktop::SyntheticEvent::Kind::unicode;
      event.keyCode = 0;
      event.down = step.down;
      event.units = step.units;
      event.flags = 0;
      break;
    case InputStep::Kind::scroll:
      event.kind = desktop::SyntheticEvent::Kind::scroll;
      event.at = step.at;
      event.vertical = step.vertical;
      event.horizontal = step.horizontal;
      break;
    case InputStep::Kind::pause:
    case InputStep::Kind::checkpoint:
      return true;
  }
  return backend_.post(event);
}

void Desktop::release(const HeldInputs& held) {
  // One release that cannot be created must not keep the others back.
  for (const auto& step : held.releaseSteps()) postStep(step);
}

// Only checkpoint steps read the abort flag, so the steps between checkpoints run together, and a
// null flag never aborts. On abort or a failed post, everything held is released and
// DesktopFailure is thrown.
void Desktop::perform(const std::vector<InputStep>& steps, const AbortFlag* abort) {
  if (steps.empty()) return;
  HeldInputs held;
  for (const auto& step : steps) {
    switch (step.kind) {
      case InputStep::Kind::pause:
        sleeper(step.microseconds);
        continue;
      case InputStep::Kind::checkpoint:
        if (abort && abort->value()) {
          release(held);
          throw DesktopFailure(DesktopFailure::Kind::aborted);
        }
        continue;
      default:
        break;
    }
    // Held state changes only after a successful post, so a press that failed is never released.
    if (!postStep(step)) {
      release(held);
      throw DesktopFailure(DesktopFailure::Kind::eventUnavailable);
    }
    switch (step.kind) {
      case InputStep::Kind::mouse:
        held.location = step.at;
        if (isButtonDown(step.type)) {
          // A repeated press is recorded once and a release removes it, so a button pressed twice
          // is released once.
          if (std::find(held.buttons.begin(), held.buttons.end(), step.button) == held.buttons.end()) {
            held.buttons.push_back(step.button);
          }
        } else if (isButtonUp(step.type)) {
          std::erase(held.buttons, step.button);
        }
        break;
      case InputStep::Kind::key:
        if (step.down) {
          if (std::find(held.keys.begin(), held.keys.end(), step.keyCode) == held.keys.end()) {
            held.keys.push_back(step.keyCode);
          }
        } else {
          std::erase(held.keys, step.keyCode);
        }
        break;
      case InputStep::Kind::unicode:
        // The text key is down between a piece's press and its release; a
        // release that fails must not leave it down.
        if (step.down) {
          held.text = step.units;
        } else {
          held.text.reset();
        }
        break;
      case InputStep::Kind::scroll:
        // A scroll updates the location at which releases are posted.
        held.location = step.at;
        break;
      default:
        break;
    }
  }
}

}  // namespace tarrow::deskwarden
