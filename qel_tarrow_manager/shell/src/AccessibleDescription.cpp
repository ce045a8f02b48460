#include "tarrow/manager/shell/AccessibleDescription.h"

#include <QAccessible>
#include <QApplication>
#include <QMetaEnum>
#include <QWidget>

namespace tarrow::manager::shell {

namespace {

nlohmann::json rectOf(const QRect& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

// Below this many levels the tree is someone's mistake, not a window.
constexpr int kMaxDepth = 64;

// `clip` is what the enclosing elements leave in view: a part of an element outside
// it (scrolled away, or below a card that is still growing) is not there to click.
std::optional<nlohmann::json> describeElement(QAccessibleInterface* element, const QRect& clip, int depth) {
  if (element == nullptr || !element->isValid() || depth > kMaxDepth) return std::nullopt;
  QAccessible::State state = element->state();
  if (state.invisible) return std::nullopt;
  nlohmann::json node;
  QString name = element->text(QAccessible::Name);
  if (!name.isEmpty()) node["name"] = name.toStdString();
  const char* role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(element->role());
  node["role"] = role != nullptr ? role : "unknown";
  node["enabled"] = !state.disabled;
  QRect rect = element->rect();
  QRect shown = rect.intersected(clip);
  node["rect"] = rectOf(rect);
  node["shown"] = rectOf(shown);
  nlohmann::json children = nlohmann::json::array();
  for (int i = 0; i < element->childCount(); ++i) {
    if (auto child = describeElement(element->child(i), shown, depth + 1)) children.push_back(std::move(*child));
  }
  if (!children.empty()) node["children"] = std::move(children);
  return node;
}

}  // namespace

nlohmann::json describeWindow(QWidget* window) {
  QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
  nlohmann::json described = {
      {"title", window->windowTitle().toStdString()}, {"rect", rectOf(frame)}, {"elements", nlohmann::json::array()}};
  if (auto root = describeElement(QAccessible::queryAccessibleInterface(window), frame, 0)) {
    described["elements"].push_back(std::move(*root));
  }
  return described;
}

nlohmann::json describeVisibleWindows() {
  nlohmann::json windows = nlohmann::json::array();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && !window->isMinimized()) windows.push_back(describeWindow(window));
  }
  return {{"windows", std::move(windows)}};
}

}  // namespace tarrow::manager::shell
