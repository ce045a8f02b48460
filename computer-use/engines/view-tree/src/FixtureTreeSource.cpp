/*
 * Answers tree-source queries from a decoded fixture rather than a live application. The
 * constructor indexes nodes by their recorded id, and each query looks the id up and copies
 * recorded members back out. An id that is not in the fixture reads as failed, with error -1, no
 * shortcut, no press action and not settable.
 */
#include "tarrow/viewtree/FixtureTreeSource.h"

namespace tarrow::viewtree {

FixtureTreeSource::FixtureTreeSource(ViewTreeFixture fixture) : fixture_(std::move(fixture)) {
  for (std::size_t i = 0; i < fixture_.nodes.size(); ++i) byID_.emplace(fixture_.nodes[i].id, i);  // first wins
}

// The pointer points into fixture_.nodes, whose size nothing here changes after construction.
const ViewTreeFixture::Node* FixtureTreeSource::find(Node id) const {
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : &fixture_.nodes[it->second];
}

std::optional<AXRead<FixtureTreeSource::Node>> FixtureTreeSource::read(const Node& id) {
  const ViewTreeFixture::Node* n = find(id);
  // A node recorded with an error code reads as failed even if it has other members; readError
  // then reports that code.
  if (!n || n->error) return std::nullopt;
  AXRead<Node> r;
  AXNodeValues& v = r.values;
  v.role = n->role;
  v.subrole = n->subrole;
  v.title = n->title;
  v.description = n->description;
  v.value = n->value;
  v.placeholder = n->placeholder;
  v.help = n->help;
  // A frame of any length other than four numbers is dropped rather than rejected, which leaves
  // v.frame unset.
  if (n->frame && n->frame->size() == 4) {
    const auto& f = *n->frame;
    v.frame = desktop::Rect(f[0], f[1], f[2], f[3]);
  }
  v.enabled = n->enabled;
  v.focused = n->focused;
  v.axLabel = n->axLabel;
  v.identifier = n->identifier;
  v.number = n->number;
  // Absent child lists become empty lists, so to the caller a leaf and a node recorded without
  // children look the same.
  r.children = n->children.value_or(std::vector<Node>{});
  r.visibleChildren = n->visibleChildren.value_or(std::vector<Node>{});
  r.incomplete = n->incomplete.value_or(false);
  return r;
}

std::int64_t FixtureTreeSource::readError(const Node& id) {
  const ViewTreeFixture::Node* n = find(id);
  // -1 means no recorded error, both for unknown ids and for nodes that read normally.
  return n && n->error ? *n->error : -1;
}

std::optional<std::string> FixtureTreeSource::shortcut(const Node& id) {
  const ViewTreeFixture::Node* n = find(id);
  return n ? n->shortcut : std::nullopt;
}

bool FixtureTreeSource::hasPressAction(const Node& id) {
  const ViewTreeFixture::Node* n = find(id);
  return n && n->press.value_or(false);
}

bool FixtureTreeSource::isValueSettable(const Node& id) {
  const ViewTreeFixture::Node* n = find(id);
  return n && n->settable.value_or(false);
}

}  // namespace tarrow::viewtree
