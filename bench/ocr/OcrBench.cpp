// Text recognition on the screen fixtures: character accuracy (edit
// distance) and line recall per screen and overall, time per screen, the
// first recognition after start, resident memory, and whether confidence
// separates right from wrong readings.
//
//   ocr_bench [--repeat N] [--screens NAME,...]   the figures with Deskwarden's settings
//             [--workers N] [--line-height PX] [--languages zh-Hans,en-US]   ... or others
//   ocr_bench --first NAME        warm-up from start as Deskwarden does, then one recognition
//   ocr_bench --first-cold NAME   one recognition in a fresh process without warm-up
//   ocr_bench --show NAME         what was read on one screen, line by line
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScreenFixture.h"
#include "tarrow/image/ImageEngine.h"
#include "tarrow/image/VisionText.h"
#include "tarrow/vision/TextRegions.h"

using namespace tarrow;
using image::screens::ScreenFixture;
using image::screens::ScreenScore;

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// "VmRSS" or "VmHWM" of this process in MB.
double memoryMb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
  }
  return 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The recogniser's settings and languages for this run; the defaults are
// Deskwarden's.
vision::TesseractSettings settings;
image::ImageRecognitionOptions options;

std::vector<image::ImageElement> recognise(const ScreenFixture& screen) {
  if (settings == vision::TesseractSettings{}) return image::ImageEngine::recognize(screen.image, options).elements;
  vision::TextRecognitionRequest request;
  request.languages = options.languages;
  request.usesLanguageCorrection = false;
  return image::VisionText::elements(vision::TextRecognizer::recognize(screen.image, request, settings),
                                     options.minimumTextConfidence);
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// As Deskwarden starts: the engines warm up on their own thread from the
// start while the process goes on; the first recognition comes after that.
// With `cold`, no warm-up: the first recognition loads the engines itself.
int first(const std::string& name, double start, bool cold) {
  double ready = start;
  std::jthread warmUp;
  if (!cold) {
    warmUp = std::jthread([&] {
      image::ImageEngine::warmUp(options);
      ready = now();
    });
  }
  if (warmUp.joinable()) warmUp.join();
  const double warmRss = memoryMb("VmRSS");
  auto screen = image::screens::loadScreen(image::screens::fixtureFolder(), name);
  double t0 = now();
  auto elements = recognise(screen);
  double done = now();
  if (cold) {
    std::printf("cold first recognition (engines loaded on demand): %.0f ms; %zu texts; RSS %.0f MB\n",
                (done - t0) * 1000, elements.size(), memoryMb("VmRSS"));
  } else {
    std::printf("engines warm %.0f ms after start (RSS %.0f MB); first recognition %.0f ms; %zu texts; RSS %.0f MB\n",
                (ready - start) * 1000, warmRss, (done - t0) * 1000, elements.size(), memoryMb("VmRSS"));
  }
  return 0;
}

int show(const std::string& name) {
  auto screen = image::screens::loadScreen(image::screens::fixtureFolder(), name);
  auto elements = recognise(screen);
  for (const auto& e : elements) {
    std::printf("%.3f  [%4.0f %4.0f %4.0f %3.0f]  %s\n", e.confidence, e.box.x * screen.image.width(),
                e.box.y * screen.image.height(), e.box.width * screen.image.width(),
                e.box.height * screen.image.height(), e.label.c_str());
  }
  std::printf("-- misread or missing\n");
  for (const auto& l : image::screens::score(screen, elements).lines) {
    if (!l.exact()) std::printf("%2zu  want \"%s\"  got \"%s\" (%.2f)\n", l.distance, l.expected.c_str(),
                                l.matched.c_str(), l.confidence);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double start = now();
  // As Deskwarden does, so that times and memory are those it sees.
  image::ImageEngine::limitAllocatorArenas();
  int repeat = 5;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--first") return first(value(), start, false);
    if (a == "--first-cold") return first(value(), start, true);
    if (a == "--show") return show(value());
    if (a == "--repeat") repeat = std::max(1, std::stoi(value()));
    else if (a == "--workers") settings.workers = std::stoi(value());
    else if (a == "--line-height") settings.lineHeight = std::stoi(value());
    else if (a == "--languages") options.languages = split(value());
    else if (a == "--screens") only = split(value());
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }

  auto screens = image::screens::loadScreens();
  if (!only.empty()) {
    std::erase_if(screens, [&](const ScreenFixture& s) {
      return std::find(only.begin(), only.end(), s.name) == only.end();
    });
  }
  if (screens.empty()) {
    std::cerr << "no screens\n";
    return 1;
  }
  recognise(screens.front());  // loads the engines: the figures below are for a warm engine

  std::printf("%-18s %-40s %5s %8s %7s %5s %8s %8s %8s\n", "screen", "tags", "lines", "accuracy", "recall", "extra",
              "wall ms", "cpu ms", "find ms");
  ScreenScore all, dark, coloured;
  std::vector<double> walls;
  for (const auto& screen : screens) {
    std::vector<double> wall, cpu;
    std::vector<image::ImageElement> elements;
    for (int r = 0; r < repeat; ++r) {
      double c0 = cpuSeconds(), t0 = now();
      elements = recognise(screen);
      wall.push_back((now() - t0) * 1000);
      cpu.push_back((cpuSeconds() - c0) * 1000);
    }
    ScreenScore s = image::screens::score(screen, elements);
    // The serial part before the workers start: grey plane and line finding.
    double f0 = now();
    auto found = vision::findTextLines(vision::luminance(screen.image));
    double findMs = (now() - f0) * 1000;
    std::string tags;
    for (const auto& t : screen.tags) tags += (tags.empty() ? "" : ",") + t;
    std::printf("%-18s %-40s %5zu %8.4f %7.3f %5zu %8.0f %8.0f %8.1f\n", screen.name.c_str(), tags.c_str(),
                s.lines.size(), s.accuracy(), s.recall(), s.spurious, median(wall), median(cpu), findMs);
    if (screen.image.width() == 1568 && screen.image.height() == 980) walls.push_back(median(wall));
    auto add = [&](ScreenScore& to) {
      to.lines.insert(to.lines.end(), s.lines.begin(), s.lines.end());
      to.spurious += s.spurious;
    };
    add(all);
    if (screen.hasTag("dark")) add(dark);
    if (screen.hasTag("coloured")) add(coloured);
  }
  std::printf("\noverall: character accuracy %.4f, line recall %.3f, %zu lines, %zu texts on no expected text\n",
              all.accuracy(), all.recall(), all.lines.size(), all.spurious);
  std::printf("light-on-dark screens: character accuracy %.4f, line recall %.3f\n", dark.accuracy(), dark.recall());
  std::printf("coloured-background screens: character accuracy %.4f, line recall %.3f\n", coloured.accuracy(),
              coloured.recall());
  std::printf("time per 1568x980 screen: median %.0f ms over %zu screens (%d runs each, %u hardware threads)\n",
              median(walls), walls.size(), repeat, std::thread::hardware_concurrency());

  // Confidence: texts read wrongly should not look as sure as texts read right.
  std::vector<double> right, wrong;
  float worstWrong = 0;
  std::string worstText;
  for (const auto& l : all.lines) {
    if (l.matched.empty()) continue;
    if (l.exact()) right.push_back(l.confidence);
    else {
      wrong.push_back(l.confidence);
      if (l.confidence > worstWrong) {
        worstWrong = l.confidence;
        worstText = "\"" + l.matched + "\" for \"" + l.expected + "\"";
      }
    }
  }
  std::size_t sureWrong = static_cast<std::size_t>(std::count_if(wrong.begin(), wrong.end(), [](double c) { return c >= 0.9; }));
  std::printf("confidence: median %.3f on %zu exact lines, median %.3f on %zu misread lines; misread at >= 0.90: %zu; highest misread %.3f %s\n",
              median(right), right.size(), median(wrong), wrong.size(), sureWrong, worstWrong, worstText.c_str());
  std::printf("memory after recognition: RSS %.0f MB, peak %.0f MB\n", memoryMb("VmRSS"), memoryMb("VmHWM"));
  return 0;
}
