// Screen fixtures for text recognition: screenshots kept as PNG files, each
// beside a JSON file with the screen's tags and every text shown on it (with
// its pixel box where the screen was drawn by our own renderer), and the
// scoring of recognised texts against them.
//
// Value types and pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarrow/desktop/Geometry.h"
#include "tarrow/desktop/Raster.h"
#include "tarrow/image/ImageElement.h"

namespace tarrow::image::screens {

struct ExpectedLine {
  std::string text;
  std::optional<desktop::Rect> box;  // pixels, origin top-left; none for captured clients
};

struct ScreenFixture {
  std::string name;
  std::vector<std::string> tags;  // "light", "dark", "coloured", "chinese", "monospace", ...
  desktop::Raster image;
  std::vector<ExpectedLine> lines;

  bool hasTag(const std::string& tag) const;
};

// The folder of the fixtures kept with the sources.
std::filesystem::path fixtureFolder();

// Reads <name>.json and <name>.png. Throws std::runtime_error naming the file.
ScreenFixture loadScreen(const std::filesystem::path& folder, const std::string& name);
// Every screen in the folder, by name.
std::vector<ScreenFixture> loadScreens(const std::filesystem::path& folder = fixtureFolder());

// Reads a PNG into a bgra8 raster. Throws std::runtime_error.
desktop::Raster readPng(const std::filesystem::path& file);

struct LineScore {
  std::string expected;
  std::string matched;        // the recognised text it was read from; empty when nothing matched
  std::size_t length = 0;     // scalars of the expected text
  std::size_t distance = 0;   // edit distance to the best-matching part of a recognised text
  float confidence = 0;       // of the recognised text it matched
  bool exact() const { return distance == 0; }
};

struct ScreenScore {
  std::vector<LineScore> lines;
  std::size_t spurious = 0;  // recognised texts that lie on no expected text (screens with boxes only)

  std::size_t characters() const;
  std::size_t errors() const;
  // 1 - errors / characters (character accuracy by edit distance).
  double accuracy() const;
  // Share of expected lines read exactly.
  double recall() const;
};

// Scores recognised texts against a screen. Whitespace runs count as one
// space; ends are trimmed. An expected line is compared with the part of a
// recognised text that matches it best (a recognised text may hold several
// drawn texts); with a box, only recognised texts overlapping it compete.
// Expected texts that the engine's icon-noise rule always drops are skipped.
ScreenScore score(const ScreenFixture& screen, const std::vector<ImageElement>& recognised);

// Edit distance between `pattern` and the substring of `text` closest to it.
std::size_t substringDistance(const std::u32string& pattern, const std::u32string& text);
// Scalars with white-space runs collapsed to one space, ends trimmed.
std::u32string normalised(const std::string& text);

}  // namespace tarrow::image::screens
