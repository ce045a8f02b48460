/*
 * Unit tests for the deskwarden pieces: snapshot ids, lookup and staleness in SnapshotStore, the
 * movement tolerance, candidate numbering and merging, ControlStateMachine transitions, input
 * classification and TurnQueue ordering. Each test builds its object directly, drives it with
 * fixed values and checks the exact results. The table-driven tests stream the failing row's
 * inputs so a mismatch names its case.
 */
#include <gtest/gtest.h>

#include "tarrow/deskwarden/ControlStateMachine.h"
#include "tarrow/deskwarden/InputStep.h"
#include "tarrow/deskwarden/SnapshotStore.h"
#include "tarrow/deskwarden/TurnQueue.h"

#include <mutex>
#include <thread>

using namespace tarrow::deskwarden;
using tarrow::desktop::Rect;
using Kind = SnapshotStore::Lookup::Kind;

namespace {

// Sets only frame, label and source, so every other candidate field keeps its default.
UICandidate at(Rect frame, std::string label, UICandidate::Source source = UICandidate::Source::accessibility) {
  UICandidate c;
  c.globalFrame = frame;
  c.label = std::move(label);
  c.source = source;
  return c;
}

// Joins each assigned id with its label, so one comparison checks both order and numbering; id 1
// with label "a" gives "1a".
std::vector<std::string> labels(const std::vector<UICandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(std::to_string(c.id) + c.label);
  return out;
}

}  // namespace

TEST(Snapshots, IdsAndStaleness) {
  SnapshotStore store;
  // An empty store with no snapshot id reports noSnapshot.
  EXPECT_EQ(store.lookup(std::nullopt, 1, 7).kind, Kind::noSnapshot);
  // Ids are "s-" plus a counter starting at 1, checked just below.
  auto s1 = store.add(7, {0, 0, 10, 10}, CandidateRules::number({at({0, 0, 5, 5}, "a")}));
  auto s2 = store.add(8, {10, 0, 10, 10}, {});
  EXPECT_EQ(s1.id, "s-1");
  EXPECT_EQ(s2.id, "s-2");
  EXPECT_EQ(store.lookup(std::string("s-1"), 1, 8).kind, Kind::found);  // the display is not consulted
  // A newer snapshot for display 7 makes s-1 stale. The table expects "s-+1" to behave as s-1, and
  // ids never issued or not in "s-<n>" form to be unknown. With no id, display 9 has no snapshot,
  // and display 8 resolves to the empty s-2, so element -1 is out of range.
  store.add(7, {0, 0, 10, 10}, {});
  struct Row {
    std::optional<std::string> id;
    std::int64_t element;
    std::uint32_t display;
    Kind kind;
  };
  for (const Row& r : std::vector<Row>{{std::string("s-1"), 1, 7, Kind::stale},
                                       {std::string("s-+1"), 1, 7, Kind::stale},
                                       {std::string("s-9"), 1, 7, Kind::unknownSnapshot},
                                       {std::string("s-0"), 1, 7, Kind::unknownSnapshot},
                                       {std::string("s-"), 1, 7, Kind::unknownSnapshot},
                                       {std::string("abc"), 1, 7, Kind::unknownSnapshot},
                                       {std::string("s-3"), 0, 7, Kind::outOfRange},
                                       {std::nullopt, 1, 9, Kind::noSnapshot},
                                       {std::nullopt, -1, 8, Kind::outOfRange}}) {
    EXPECT_EQ(store.lookup(r.id, r.element, r.display).kind, r.kind) << r.id.value_or("none") << " " << r.element;
  }
}

// A shift of 2 in any coordinate is tolerated: {12, 8, 102, 18} is unmoved. Exceeding that by
// 0.01, or by 0.5 in the last field, counts as moved, and a missing frame always counts.
TEST(Snapshots, MovementBoundary) {
  Rect from{10, 10, 100, 20};
  EXPECT_FALSE(SnapshotStore::hasMoved(from, Rect{12, 8, 102, 18}));
  EXPECT_TRUE(SnapshotStore::hasMoved(from, Rect{12.01, 10, 100, 20}));
  EXPECT_TRUE(SnapshotStore::hasMoved(from, Rect{10, 10, 100, 22.5}));
  EXPECT_TRUE(SnapshotStore::hasMoved(from, std::nullopt));
}

TEST(Snapshots, ReadingOrderAndMerge) {
  // Centres at y = 8.0 and 15.9 share a band; 16.0 starts the next; equal minX keeps input order.
  auto numbered = CandidateRules::number({at({50, 15, 10, 2}, "c"), at({40, 7, 10, 2}, "b"), at({0, 15, 10, 2}, "d"),
                                          at({50, 14.9, 10, 2}, "e"), at({60, 0, 10, 2}, "a"),
                                          at({40, 8.5, 10, 1}, "f")});
  // Centre y values: a=1, b=8, f=9, e=15.9, d=16, c=16. Bands are {a}, {b, f, e} and {d, c}.
  // Within a band, order is by minX, and b precedes f because it came first.
  EXPECT_EQ(labels(numbered), (std::vector<std::string>{"1a", "2b", "3f", "4e", "5d", "6c"}));
  // Negative centres from -8 to 8 share row 0.
  auto negative = CandidateRules::number({at({20, 5, 1, 1}, "p"), at({10, -7, 1, 1}, "q")});
  // q's centre is -6.5 and p's is 5.5, so both share one band, and q leads on minX 10.
  EXPECT_EQ(labels(negative), (std::vector<std::string>{"1q", "2p"}));

  // The field spans x 100–200 and y 100–120. An OCR candidate whose centre is at (100, 110) or
  // (145, 100) counts as inside and is dropped. Centres at (200, 110) or (145, 120) are outside
  // and are kept.
  auto ax = at({100, 100, 100, 20}, "field");
  auto ocr = UICandidate::Source::ocr;
  // Centres on the right or bottom edge stay; on the left or top edge they go.
  auto merged = CandidateRules::merge({ax}, {at({195, 105, 10, 10}, "right", ocr), at({95, 105, 10, 10}, "left", ocr),
                                             at({140, 115, 10, 10}, "bottom", ocr), at({140, 95, 10, 10}, "top", ocr),
                                             at({300, 0, 10, 10}, "away", ocr)});
  // The merged list is renumbered in reading order, so "away", at centre y 5, becomes 1.
  EXPECT_EQ(labels(merged), (std::vector<std::string>{"1away", "2field", "3right", "4bottom"}));
}

TEST(ControlState, QuietPeriodAndFinalAbort) {
  using B = ControlStateMachine::Blocker;
  using State = ControlStateMachine::State;
  ControlStateMachine fresh;
  // A new machine starts blocked by overlay. A clear update at time 5 activates it, since no user
  // activity has been recorded.
  EXPECT_EQ(fresh.state, State::blocked(B::overlay));
  fresh.update(std::nullopt, 5);
  EXPECT_EQ(fresh.state, State::active());

  ControlStateMachine m;
  m.state = State::blocked(B::permission);
  m.lastUserActivity = 100.0;
  // The quiet period is 2 seconds after lastUserActivity, and it is inclusive at 102.0.
  m.update(std::nullopt, 101.5);
  EXPECT_EQ(m.state, State::paused());
  m.update(std::nullopt, 101.99);
  EXPECT_EQ(m.state, State::paused());
  m.update(std::nullopt, 102.0);
  EXPECT_EQ(m.state, State::active());
  m.state = State::paused();
  // A blocker overrides paused.
  m.update(B::abortChannel, 200);
  EXPECT_EQ(m.state, State::blocked(B::abortChannel));
  m.state = State::aborted();
  // Aborted is final, so neither a new blocker nor a clear update leaves it.
  m.update(B::overlay, 300);
  m.update(std::nullopt, 400);
  EXPECT_EQ(m.state, State::aborted());
  // Raw names match case-sensitively.
  EXPECT_EQ(blockerFromRaw("abortChannel"), B::abortChannel);
  EXPECT_EQ(blockerFromRaw("Overlay"), std::nullopt);
}

TEST(ControlState, Classifier) {
  using R = InputReaction;
  struct Row {
    std::uint32_t type;
    std::int64_t key;
    std::int64_t data;
    R reaction;
  };
  // Key 53 aborts on types 10 and 11 unless the data carries kSyntheticEventMarker. The marker
  // also silences type 5. The two top type values re-enable regardless of the marker.
  for (const Row& r : std::vector<Row>{{5, 0, 0, R::userActivity},  {1, 0, 0, R::userActivity},
                                       {3, 0, 0, R::userActivity},  {25, 0, 0, R::userActivity},
                                       {6, 0, 0, R::userActivity},  {7, 0, 0, R::userActivity},
                                       {27, 0, 0, R::userActivity}, {22, 0, 0, R::userActivity},
                                       {10, 4, 0, R::userActivity}, {11, 4, 0, R::pass},
                                       {10, 53, 0, R::abort},       {11, 53, 0, R::abort},
                                       {10, 53, kSyntheticEventMarker, R::pass},
                                       {5, 0, kSyntheticEventMarker, R::pass},
                                       {2, 0, 0, R::pass},          {12, 0, 0, R::pass},
                                       {29, 0, 0, R::pass},         {0xFFFFFFFE, 0, 0, R::reenable},
                                       {0xFFFFFFFF, 0, kSyntheticEventMarker, R::reenable}}) {
    EXPECT_EQ(InputClassifier::classify(r.type, r.key, r.data), r.reaction) << r.type << "/" << r.key;
  }
  auto mask = InputMonitor::eventMask();
  EXPECT_EQ(mask & (1u << 2), 0u);   // mouse-up is not tapped
  EXPECT_EQ(mask & (1u << 12), 0u);  // modifier changes are not tapped
  // Type 22 is classified as user activity above, so it must be tapped.
  EXPECT_NE(mask & (1u << 22), 0u);
}

TEST(Turns, StrictArrivalOrder) {
  TurnQueue queue;
  // The main thread holds the turn, so all three callers queue before any can run.
  queue.acquire();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> callers;
  for (int i = 1; i <= 3; ++i) {
    callers.emplace_back([&, i] {
      // Each thread blocks here until its turn. Holding the turn while recording means entries
      // cannot interleave.
      TurnQueue::Turn turn(queue);
      std::lock_guard lock(m);
      order.push_back(i);
    });
    // The next caller arrives only once this one is in line.
    while (queue.waiting() != static_cast<std::size_t>(i)) std::this_thread::yield();
  }
  // Handing the turn on must follow arrival order, yielding 1, 2, 3 and leaving nobody waiting.
  queue.release();
  for (auto& t : callers) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue.waiting(), 0u);
}
