#include "tarrow/manager/platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tarrow::manager {

bool SystemPasteboard::setString(const QString& text) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->clear();
  clipboard->setText(text);
  // The clipboard reports no failure itself: a backend that did not take the text
  // reads back something else.
  return clipboard->text() == text;
}

bool MemoryPasteboard::setString(const QString& text) {
  contents.clear();
  if (refuses) return false;
  contents = text;
  return true;
}

}  // namespace tarrow::manager
