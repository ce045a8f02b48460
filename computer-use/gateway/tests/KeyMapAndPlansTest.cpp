#include <gtest/gtest.h>

#include "tarrow/deskwarden/Desktop.h"
#include "tarrow/deskwarden/InputPlan.h"
#include "tarrow/deskwarden/KeyMap.h"
#include "tarrow/desktop/SimulatedDesktop.h"

using namespace tarrow::deskwarden;
using namespace tarrow::desktop;
using K = KeyParseError::Kind;

namespace {

const KeyModifier cmd{55, EventFlag::command}, shift{56, EventFlag::shift}, ctrl{59, EventFlag::control},
    alt{58, EventFlag::alternate};

std::vector<KeyChord> chords(const std::string& text) {
  auto r = KeyMap::parse(text);
  EXPECT_TRUE(std::holds_alternative<std::vector<KeyChord>>(r)) << text;
  return std::holds_alternative<std::vector<KeyChord>>(r) ? std::get<std::vector<KeyChord>>(r)
                                                          : std::vector<KeyChord>{};
}

KeyParseError error(const std::string& text) {
  auto r = KeyMap::parse(text);
  EXPECT_TRUE(std::holds_alternative<KeyParseError>(r)) << text;
  return std::holds_alternative<KeyParseError>(r) ? std::get<KeyParseError>(r) : KeyParseError{};
}

}  // namespace

const KeyModifier superKey{VirtualKey::super, EventFlag::super};

TEST(KeyMapTest, Table) {
  EXPECT_EQ(KeyMap::modifiers().size(), 12u);
  EXPECT_EQ(KeyMap::keys().size(), 82u + 20u);
  struct Row {
    const char* text;
    std::vector<KeyChord> expected;
  };
  for (const Row& r : std::vector<Row>{
           {"Return", {{36, {}}}},
           {"KP_Enter", {{76, {}}}},
           {"enter", {{36, {}}}},
           {"cmd+shift+s", {{1, {cmd, shift}}}},
           {"ctrl+alt+delete", {{117, {ctrl, alt}}}},
           {"cmd+c cmd+v", {{8, {cmd}}, {9, {cmd}}}},
           {" \t cmd+c\n ", {{8, {cmd}}}},
           {"F13", {{105, {}}}},
           {"cmd+command+c", {{8, {cmd}}}},
           {"shift", {{56, {}}}},
           {"cmd+shift", {{56, {cmd}}}},
           {"\\ ` page_down", {{42, {}}, {50, {}}, {121, {}}}},
           // The logo key is Super on Linux, a modifier apart from cmd.
           {"super+e win+cmd+e Meta", {{14, {superKey}}, {14, {superKey, cmd}}, {VirtualKey::super, {}}}},
       }) {
    EXPECT_EQ(chords(r.text), r.expected) << r.text;
  }
  EXPECT_EQ(error(""), (KeyParseError{K::empty, ""}));
  EXPECT_EQ(error("  \t"), (KeyParseError{K::empty, ""}));
  EXPECT_EQ(error("Cmd+"), (KeyParseError{K::unknownKey, "Cmd+"}));
  EXPECT_EQ(error("Cmd++C"), (KeyParseError{K::unknownKey, "Cmd++C"}));
  EXPECT_EQ(error("Hyper+c"), (KeyParseError{K::notModifier, "hyper"}));
  EXPECT_EQ(error("a+b"), (KeyParseError{K::notModifier, "a"}));
  EXPECT_EQ(error("f21"), (KeyParseError{K::unknownKey, "f21"}));
  EXPECT_EQ(error("cmd+c\rx"), (KeyParseError{K::unknownKey, "c\rx"}));  // a carriage return is no separator

  auto mods = KeyMap::parseModifiers(" cmd + Shift ");
  ASSERT_TRUE(std::holds_alternative<std::vector<KeyModifier>>(mods));
  EXPECT_EQ(std::get<std::vector<KeyModifier>>(mods), (std::vector<KeyModifier>{cmd, shift}));
  for (const char* bad : {"cmd+", "cmd shift", "hyper"}) {
    EXPECT_TRUE(std::holds_alternative<KeyParseError>(KeyMap::parseModifiers(bad))) << bad;
  }
  for (const char* empty : {"", "+", " + "}) {
    EXPECT_EQ(std::get<KeyParseError>(KeyMap::parseModifiers(empty)).kind, K::empty) << empty;
  }
}

TEST(InputPlans, Clicks) {
  using S = InputStep;
  EXPECT_EQ(InputPlan::click({100, 200}, MouseButton::left, 1, {}),
            (std::vector<S>{S::mouse(EventType::mouseMoved, {100, 200}, 0, 0, 0),
                            S::mouse(EventType::leftMouseDown, {100, 200}, 0, 1, 0), S::pause(20000),
                            S::mouse(EventType::leftMouseUp, {100, 200}, 0, 1, 0)}));
  auto triple = InputPlan::click({1, 2}, MouseButton::left, 3, {});
  std::vector<std::uint32_t> pauses;
  std::vector<std::int64_t> states;
  for (const auto& s : triple) {
    if (s.kind == S::Kind::pause) pauses.push_back(s.microseconds);
    if (s.kind == S::Kind::mouse && s.type == EventType::leftMouseDown) states.push_back(s.clickState);
  }
  EXPECT_EQ(pauses, (std::vector<std::uint32_t>{20000, 60000, 20000, 60000, 20000}));
  EXPECT_EQ(states, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(InputPlan::click({1, 2}, MouseButton::left, 0, {}), InputPlan::click({1, 2}, MouseButton::left, 1, {}));

  std::uint64_t both = EventFlag::command | EventFlag::shift;
  EXPECT_EQ(InputPlan::click({5, 5}, MouseButton::right, 1, {cmd, shift}),
            (std::vector<S>{S::mouse(EventType::mouseMoved, {5, 5}, 0, 0, 0), S::key(55, true, EventFlag::command),
                            S::key(56, true, both), S::mouse(EventType::rightMouseDown, {5, 5}, 1, 1, both),
                            S::pause(20000), S::mouse(EventType::rightMouseUp, {5, 5}, 1, 1, both),
                            S::key(56, false, EventFlag::command), S::key(55, false, 0)}));
  auto middle = InputPlan::click({5, 5}, MouseButton::middle, 1, {});
  EXPECT_EQ(middle[1].type, EventType::otherMouseDown);
  EXPECT_EQ(middle[1].button, 2);
}

TEST(InputPlans, DragKeysScrollAndTyping) {
  using S = InputStep;
  auto drag = InputPlan::drag({0, 0}, {160, 80}, 16);
  int checkpoints = 0;
  std::vector<Point> positions;
  for (std::size_t i = 0; i < drag.size(); ++i) {
    if (drag[i].kind == S::Kind::checkpoint) {
      ++checkpoints;
      EXPECT_EQ(drag[i - 1], S::pause(12000));
      positions.push_back(drag[i + 1].at);
    }
  }
  EXPECT_EQ(checkpoints, 16);
  EXPECT_EQ(positions.front(), (Point{10, 5}));
  EXPECT_EQ(positions.back(), (Point{160, 80}));
  EXPECT_EQ(drag.back(), S::mouse(EventType::leftMouseUp, {160, 80}, 0, 1, 0));

  EXPECT_EQ(InputPlan::press({{8, {cmd}}}),
            (std::vector<S>{S::checkpoint(), S::key(55, true, EventFlag::command), S::key(8, true, EventFlag::command),
                            S::pause(15000), S::key(8, false, EventFlag::command), S::key(55, false, 0),
                            S::pause(20000)}));

  EXPECT_EQ(InputPlan::scroll({3, 4}, {}, -5, 0),
            (std::vector<S>{S::mouse(EventType::mouseMoved, {3, 4}, 0, 0, 0), S::scroll({3, 4}, -5, 0, 0)}));

  auto returnPress = InputPlan::press({InputPlan::returnKey()});
  std::vector<S> expected{S::checkpoint(), S::unicode(u"a", true), S::unicode(u"a", false), S::pause(6000)};
  expected.insert(expected.end(), returnPress.begin(), returnPress.end());
  for (const S& s : {S::checkpoint(), S::unicode(u"b", true), S::unicode(u"b", false), S::pause(6000)}) {
    expected.push_back(s);
  }
  EXPECT_EQ(InputPlan::type("a\r\nb"), expected);
  for (const char* lone : {"\r", "\n"}) EXPECT_EQ(InputPlan::type(lone), returnPress) << "lone line break";
  EXPECT_EQ(InputPlan::type("\t"), InputPlan::press({InputPlan::tabKey()}));
  EXPECT_TRUE(InputPlan::type("").empty());

  // One user-perceived character of 23 UTF-16 units: a letter with 22 combining accents.
  std::string family = "e";
  for (int i = 0; i < 22; ++i) family += "\u0301";
  auto typed = InputPlan::type(family);
  ASSERT_EQ(typed.size(), 6u);
  EXPECT_EQ(typed[1].units.size(), 20u);
  EXPECT_EQ(typed[3].units.size(), 3u);
  EXPECT_EQ(typed[3].down, true);
  EXPECT_EQ(typed[5], S::pause(6000));
}

namespace {

struct Poster : ::testing::Test {
  MainLoop loop;
  SimulatedDesktop desktop{loop};
  Desktop poster{desktop};
  Poster() {
    poster.sleeper = [](std::uint32_t) {};
  }
  std::vector<SyntheticEvent> events() {
    std::vector<SyntheticEvent> out;
    for (auto& p : desktop.posted()) out.push_back(p.event);
    return out;
  }
};

}  // namespace

TEST_F(Poster, AbortReleasesButtonsThenKeysLastFirst) {
  AbortFlag flag;
  flag.set();
  std::vector<InputStep> plan{InputStep::key(55, true, EventFlag::command), InputStep::key(56, true, 0),
                              InputStep::key(55, true, 0),  // pressed twice: held once
                              InputStep::mouse(EventType::leftMouseDown, {1, 2}, 0, 1, 0),
                              InputStep::mouse(EventType::rightMouseDown, {3, 4}, 1, 1, 0),
                              InputStep::unicode(u"\u00e9", true),  // a text key down: released last
                              InputStep::checkpoint(), InputStep::key(9, true, 0)};
  try {
    poster.perform(plan, &flag);
    FAIL() << "not aborted";
  } catch (const DesktopFailure& f) {
    EXPECT_EQ(f.kind(), DesktopFailure::Kind::aborted);
  }
  auto posted = events();
  ASSERT_EQ(posted.size(), 6u + 5u);
  EXPECT_EQ(posted[6].type, EventType::rightMouseUp);
  EXPECT_EQ(posted[6].at, (Point{3, 4}));
  EXPECT_EQ(posted[7].type, EventType::leftMouseUp);
  EXPECT_EQ(posted[7].clickState, 1);
  EXPECT_EQ(posted[7].at, (Point{3, 4}));
  EXPECT_EQ(posted[8].keyCode, 56);
  EXPECT_FALSE(posted[8].down);
  EXPECT_EQ(posted[9].keyCode, 55);
  EXPECT_EQ(posted[10].kind, SyntheticEvent::Kind::unicode);
  EXPECT_FALSE(posted[10].down);
  EXPECT_EQ(posted[10].units, u"\u00e9");
  for (const auto& e : posted) EXPECT_EQ(e.userData, kSyntheticEventMarker);

  // Without a flag a checkpoint lets the plan go on; pauses and checkpoints post nothing.
  desktop.clearPosted();
  poster.perform({InputStep::pause(5), InputStep::checkpoint()}, nullptr);
  EXPECT_TRUE(events().empty());
}

TEST_F(Poster, DragAbortedAtFirstCheckpointReleasesAtStart) {
  AbortFlag flag;
  flag.set();
  EXPECT_THROW(poster.perform(InputPlan::drag({10, 10}, {100, 100}, 16), &flag), DesktopFailure);
  auto posted = events();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[2].type, EventType::leftMouseUp);
  EXPECT_EQ(posted[2].at, (Point{10, 10}));
}

TEST_F(Poster, TextKeyWhoseReleaseFailsIsStillReleased) {
  // The first release of a text piece cannot be created; the plan fails, and
  // the text key must not stay down.
  int unicodeUps = 0;
  desktop.failPosting([&](const SyntheticEvent& e) {
    return e.kind == SyntheticEvent::Kind::unicode && !e.down && ++unicodeUps == 1;
  });
  try {
    poster.perform(InputPlan::type("ab"), nullptr);
    FAIL() << "no failure";
  } catch (const DesktopFailure& f) {
    EXPECT_EQ(f.kind(), DesktopFailure::Kind::eventUnavailable);
  }
  auto posted = events();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[0].down);
  EXPECT_FALSE(posted[1].down);
  EXPECT_EQ(posted[1].units, u"a");
}
