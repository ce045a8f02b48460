// Benchmarks of the perception engines: the view-tree walk over a recorded
// fixture of about 4,000 nodes, text recognition on a 1568 x 980 screen
// image under several Tesseract settings (time and accuracy), and the
// detector's decode and suppression on a full 1280 input.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "ScreenImage.h"
#include "tarrow/desktop/SimulatedAccessibility.h"
#include "tarrow/image/ImageEngine.h"
#include "tarrow/image/VisionText.h"
#include "tarrow/viewtree/FixtureTreeSource.h"
#include "tarrow/viewtree/ViewTreeCollector.h"
#include "tarrow/viewtree/ViewTreeEngine.h"
#include "tarrow/viewtree/ViewTreeFixtureRecorder.h"

using namespace tarrow;
using desktop::AccessibilityElement;
using desktop::Rect;

namespace {

// An application window with a toolbar, a sidebar outline, a long table in a
// scroll area and a menu bar, recorded through the live source.
std::string recordLargeFixture() {
  desktop::SimulatedAccessibility ax;
  // Every element gets a role, a frame split into AXPosition and AXSize, and AXEnabled set to
  // true; an empty title skips AXTitle entirely rather than storing an empty string.
  auto make = [&](const std::string& role, Rect frame, const std::string& title = "") {
    auto e = ax.makeElement();
    ax.setAttribute(e, "AXRole", role);
    ax.setAttribute(e, "AXPosition", desktop::Point{frame.x, frame.y});
    ax.setAttribute(e, "AXSize", desktop::Size{frame.width, frame.height});
    ax.setAttribute(e, "AXEnabled", true);
    if (!title.empty()) ax.setAttribute(e, "AXTitle", title);
    return e;
  };
  // The application element is registered under the identifier 1, the same identifier passed to
  // recordFixture at the end, and its window and menu bar are attached later as attributes.
  auto app = ax.makeElement();
  ax.setApplication(1, app);
  auto window = make("AXWindow", {0, 25, 1568, 955}, "Project Notes");
  std::vector<AccessibilityElement> windowKids;
  auto toolbar = make("AXToolbar", {0, 25, 1568, 44});
  std::vector<AccessibilityElement> tools;
  // Twenty buttons sit 60 apart with width 50, so the last one spans x 1150 to 1200, inside the
  // 1568-wide toolbar.
  for (int i = 0; i < 20; ++i) {
    auto b = make("AXButton", {10.0 + i * 60, 30, 50, 30});
    ax.setAttribute(b, "AXDescription", "Tool " + std::to_string(i));
    tools.push_back(b);
  }
  ax.setChildren(toolbar, tools);
  windowKids.push_back(toolbar);

  auto sideScroll = make("AXScrollArea", {0, 70, 240, 880});
  auto outline = make("AXOutline", {0, 70, 240, 4000});
  std::vector<AccessibilityElement> sideRows;
  // Each of the 200 sidebar rows adds four elements (row, cell, icon, text), and the outline's
  // height of 4000 is exactly 200 rows of 20, far taller than the 880-high scroll area that holds
  // it.
  for (int i = 0; i < 200; ++i) {
    auto row = make("AXRow", {0, 70.0 + i * 20, 240, 20});
    auto cell = make("AXCell", {0, 70.0 + i * 20, 240, 20});
    auto text = make("AXStaticText", {24, 72.0 + i * 20, 200, 16});
    ax.setAttribute(text, "AXValue", "Folder " + std::to_string(i));
    auto icon = make("AXImage", {4, 72.0 + i * 20, 16, 16});
    ax.setChildren(cell, {icon, text});
    ax.setChildren(row, {cell});
    sideRows.push_back(row);
  }
  ax.setChildren(outline, sideRows);
  ax.setChildren(sideScroll, {outline});
  windowKids.push_back(sideScroll);

  auto mainScroll = make("AXScrollArea", {240, 70, 1328, 880});
  auto table = make("AXTable", {240, 70, 1328, 9000});
  std::vector<AccessibilityElement> rows;
  // Each of the 450 table rows adds seven elements (row, three cells, three texts); the table is
  // 9000 high, so only the first 44 rows (880 / 20) fall inside the scroll area's frame.
  for (int i = 0; i < 450; ++i) {
    double y = 70.0 + i * 20;
    auto row = make("AXRow", {240, y, 1328, 20});
    std::vector<AccessibilityElement> cells;
    for (int c = 0; c < 3; ++c) {
      auto cell = make("AXCell", {240.0 + c * 400, y, 400, 20});
      auto text = make("AXStaticText", {244.0 + c * 400, y + 2, 380, 16});
      ax.setAttribute(text, "AXValue", "Row " + std::to_string(i) + " column " + std::to_string(c));
      ax.setChildren(cell, {text});
      cells.push_back(cell);
    }
    ax.setChildren(row, cells);
    rows.push_back(row);
  }
  ax.setChildren(table, rows);
  ax.setChildren(mainScroll, {table});
  windowKids.push_back(mainScroll);
  ax.setChildren(window, windowKids);
  // The focused-window attribute is set only after the window's children are complete.
  ax.setAttribute(app, "AXFocusedWindow", window);

  auto bar = make("AXMenuBar", {0, 0, 1568, 25});
  std::vector<AccessibilityElement> barItems;
  for (int m = 0; m < 8; ++m) {
    auto item = make("AXMenuBarItem", {10.0 + m * 60, 0, 55, 25}, "Menu " + std::to_string(m));
    // The menu has a zero-size frame while its 30 entries keep full 200 x 22 frames extending
    // below the bar.
    auto menu = make("AXMenu", {10.0 + m * 60, 25, 0, 0});  // closed
    std::vector<AccessibilityElement> entries;
    for (int k = 0; k < 30; ++k) entries.push_back(make("AXMenuItem", {10.0 + m * 60, 25.0 + k * 22, 200, 22}, "Item"));
    ax.setChildren(menu, entries);
    ax.setChildren(item, {menu});
    barItems.push_back(item);
  }
  ax.setChildren(bar, barItems);
  ax.setAttribute(app, "AXMenuBar", bar);
  // The recording is made for application 1 and the window title, with the full 1568 x 980 screen
  // as bounds.
  return viewtree::ViewTreeEngine::recordFixture(ax, 1, std::string("Project Notes"), std::nullopt,
                                                 {0, 0, 1568, 980});
}

// The static local records the fixture once, on the first call, and every benchmark then shares
// the same JSON text.
const std::string& fixture() {
  static const std::string json = recordLargeFixture();
  return json;
}

void BM_CollectFixture(benchmark::State& state, viewtree::ViewTreeBudget budget) {
  // Decoding the fixture happens once before the timed loop, so only the collection walk is
  // measured here.
  viewtree::FixtureTreeSource source(viewtree::ViewTreeFixture::decode(fixture()));
  viewtree::ViewTreeObservation last;
  for (auto _ : state) {
    // The result of the final iteration is kept so that the counters below describe it.
    last = viewtree::ViewTreeCollector::collect(source, {0, 0, 1568, 980}, false, budget, viewtree::systemUptime);
    benchmark::DoNotOptimize(last);
  }
  state.counters["nodes"] = static_cast<double>(source.fixture().nodes.size());
  state.counters["visited"] = last.visited;
  state.counters["elements"] = static_cast<double>(last.elements.size());
}

// Unlike BM_CollectFixture, each iteration passes the JSON text itself to observe, so parsing is
// part of the measured time.
void BM_ReplayFixtureJson(benchmark::State& state) {
  viewtree::ViewTreeBudget budget;
  budget.time = 60;
  for (auto _ : state) benchmark::DoNotOptimize(viewtree::ViewTreeEngine::observe(fixture(), budget));
  state.counters["bytes"] = static_cast<double>(fixture().size());
}

// The screen is rendered once and shared by the text recognition and image engine benchmarks.
const bench::ScreenImage& screen() {
  static const bench::ScreenImage image = bench::renderScreen();
  return image;
}

void BM_TextRecognition(benchmark::State& state, vision::TesseractSettings settings, bool correction) {
  vision::TextRecognitionRequest request;
  request.languages = {"zh-Hans", "en-US"};
  request.usesLanguageCorrection = correction;
  // This untimed first call absorbs the language data loading so that the loop measures
  // recognition alone.
  vision::TextRecognizer::recognize(screen().raster, request, settings);  // loads the language data
  std::vector<image::ImageElement> elements;
  for (auto _ : state) {
    // Only the last iteration's elements survive the loop, and they are what the accuracy counter
    // scores.
    elements = image::VisionText::elements(vision::TextRecognizer::recognize(screen().raster, request, settings), 0.3f);
  }
  std::vector<std::string> labels;
  for (const auto& e : elements) labels.push_back(e.label);
  // Accuracy compares the recognized labels against the lines the screen was rendered with.
  state.counters["accuracy"] = bench::lineAccuracy(screen().lines, labels);
  state.counters["lines"] = static_cast<double>(elements.size());
  state.counters["expected"] = static_cast<double>(screen().lines.size());
}

void BM_ImageEngineRecognize(benchmark::State& state) {
  image::ImageRecognitionOptions options;
  // An untimed warm-up call, for the same reason as in BM_TextRecognition.
  image::ImageEngine::recognize(screen().raster, options);
  image::ImageObservation last;
  for (auto _ : state) last = image::ImageEngine::recognize(screen().raster, options);
  std::vector<std::string> labels;
  for (const auto& e : last.elements) labels.push_back(e.label);
  state.counters["accuracy"] = bench::lineAccuracy(screen().lines, labels);
  state.counters["lines"] = static_cast<double>(last.elements.size());
}

// A full 1280 output: 2,000 scoring anchors of stride 8 in clusters of
// overlapping boxes, every other anchor below the threshold.
void BM_DetectorDecodeAndSuppression(benchmark::State& state) {
  const int side = 1280;
  const auto n = static_cast<std::int64_t>(image::UIDetector::anchorCount(side));
  vision::MultiArray out({1, 5, 1, n}, vision::MultiArrayDataType::float16);
  // An anchor scores when its group of 160 has a group number of 0 or 1 modulo 8 and it is among
  // the first 100 of that group; for example, i = 1299 is group 8, position 19, scoring 2.0 +
  // (1299 % 7) * 0.1 = 2.4, while i = 1700 is group 10 (10 % 8 = 2) and gets -8.0.
  for (std::int64_t i = 0; i < n; ++i) {
    bool scoring = i < 25600 && (i % 160) < 100 && (i / 160) % 8 < 2 && (i / 160) < 160;
    out.setValue(static_cast<std::size_t>(i), scoring ? 2.0f + static_cast<float>(i % 7) * 0.1f : -8.0f);
    // The other four channels follow the scores one after another, each n values long, and all of
    // them hold 1.5 for every anchor.
    for (int c = 1; c <= 4; ++c) out.setValue(static_cast<std::size_t>(c * n + i), 1.5f);
  }
  image::Letterbox letterbox(1568, 980, side);
  std::size_t decoded = 0, kept = 0;
  for (auto _ : state) {
    // Both decoding and suppression are timed; the decoded boxes are moved into suppression, and
    // both counts come from the last iteration.
    auto boxes = image::UIDetector::decode(out, letterbox, image::UIDetector::defaultConfidenceThreshold);
    decoded = boxes.size();
    kept = image::UIDetector::nonMaximumSuppression(std::move(boxes), 0.1, 300).size();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["decoded"] = static_cast<double>(decoded);
  state.counters["kept"] = static_cast<double>(kept);
}

// The whole detection (letterbox, tensor, network, decode, suppression) with
// the model named by PERCEPTION_DETECTOR_MODEL, when set.
void BM_DetectFullModel(benchmark::State& state, std::string model) {
  // The model is constructed once, outside the timed loop.
  image::UIDetector detector(model);
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(screen().raster));
}

}  // namespace

int main(int argc, char** argv) {
  // Only the time is changed here; every other limit keeps the budget's default values.
  viewtree::ViewTreeBudget deskwarden;
  deskwarden.time = 60;  // a deadline would make the figures depend on the machine's load
  // Both caps are raised to 100,000, well above the element count of the recorded fixture.
  viewtree::ViewTreeBudget whole(60);
  whole.maxElements = 100000;
  whole.maxNodes = 100000;
  benchmark::RegisterBenchmark("collect_fixture/deskwarden_limits", BM_CollectFixture, deskwarden)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("collect_fixture/whole_tree", BM_CollectFixture, whole)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("replay_fixture_json", BM_ReplayFixtureJson)->Unit(benchmark::kMicrosecond);

  // Any value of the variable, even an empty one, turns the sweep on.
  const bool sweep = std::getenv("PERCEPTION_OCR_SWEEP") != nullptr;
  struct Variant {
    const char* name;
    vision::TesseractSettings settings;
    bool correction;
  };
  // The default variant is always registered, whether or not the sweep is enabled.
  std::vector<Variant> variants{{"default", {}, false}};
  if (sweep) {
    static std::vector<std::string> names;  // the benchmark names must outlive registration
    // The reserve keeps the vector from reallocating during the four pushes, since a reallocation
    // could move short strings stored inline and invalidate the c_str pointers held by the
    // variants.
    names.reserve(32);
    for (int workers : {1, 2, 3, 4}) {
      names.push_back("workers" + std::to_string(workers));
      vision::TesseractSettings settings;
      settings.workers = workers;
      variants.push_back({names.back().c_str(), settings, false});
    }
    vision::TesseractSettings settings;
    // This variant keeps the default settings and turns on language correction.
    variants.push_back({"dictionaries", settings, true});
  }
  for (const auto& v : variants) {
    // The run count is fixed at three iterations instead of being chosen by the library.
    benchmark::RegisterBenchmark((std::string("text_recognition/") + v.name).c_str(), BM_TextRecognition, v.settings,
                                 v.correction)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark("image_engine_recognize", BM_ImageEngineRecognize)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("detector_decode_and_suppression/1280", BM_DetectorDecodeAndSuppression)
      ->Unit(benchmark::kMicrosecond);
  // The full-model benchmark is registered only when the variable names a model, and the path is
  // copied into a std::string.
  if (const char* model = std::getenv("PERCEPTION_DETECTOR_MODEL")) {
    benchmark::RegisterBenchmark("detect_full_model/1280", BM_DetectFullModel, std::string(model))
        ->Unit(benchmark::kMillisecond);
  }
  // All registration happens before Initialize, which parses the command-line flags, such as
  // filters, that choose which benchmarks run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
