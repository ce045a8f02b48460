// The general pasteboard as the manager uses it: clear it and put one plain string
// on it. Main thread only.
#pragma once

#include <QString>

namespace tarrow::manager {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Clears the pasteboard and sets `text` as its plain-string item; false when the
  // pasteboard did not take it.
  virtual bool setString(const QString& text) = 0;
};

// The system clipboard (QGuiApplication's). Needs a QGuiApplication.
class SystemPasteboard final : public Pasteboard {
 public:
  bool setString(const QString& text) override;
};

// An in-memory pasteboard for tests; `refuses` makes it reject every string.
class MemoryPasteboard final : public Pasteboard {
 public:
  bool setString(const QString& text) override;
  QString contents;
  bool refuses = false;
};

}  // namespace tarrow::manager
