// The on-screen notice's texts in the user's language: Simplified Chinese when
// the first preferred language is Chinese, English otherwise. Chosen once per
// process. Value type; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace tarrow::deskwarden {

struct OverlayText {
  enum class Permission { accessibility, screenRecording };

  std::string introTitle, introBody, stop, active, paused, aborted, notReady, accessibility, screenRecording,
      listSeparator, missingPermissions, abortChannelUnavailable, overlayUnavailable;

  static const OverlayText& chinese();
  static const OverlayText& english();
  // By the first entry of the preferred languages.
  static const OverlayText& choose(const std::vector<std::string>& preferredLanguages);
  // The user's preferred languages: LANGUAGE (a colon-separated list), else
  // LC_ALL, LC_MESSAGES, LANG; "C" and "POSIX" count as none.
  static std::vector<std::string> preferredLanguages();
  static const OverlayText& current();

  std::string missing(const std::vector<Permission>& permissions) const;
  // `format` with its one "%@" replaced by `argument`.
  static std::string format(const std::string& format, const std::string& argument);

  friend bool operator==(const OverlayText&, const OverlayText&) = default;
};

}  // namespace tarrow::deskwarden
