// The pieces of the Houdini version list: a row with a checkbox, the version, its
// pointer-file path and a status pill; the line saying what the pending action will
// do; the scan summary; and the placeholder for a scan that found nothing.
// Main thread only.
#pragma once

#include "tarrow/manager/installers/HoudiniPackageCore.h"
#include "tarrow/manager/kit/CheckBox.h"
#include "tarrow/manager/kit/StatusViews.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace tarrow::manager::kit {

class TextLabel;

// "将安装到 N 个选中版本" when installing at least one, else "将卸载 N 个选中版本" when
// removing at least one, else none.
std::optional<QString> willLineText(qint64 installCount, qint64 uninstallCount);

struct VersionStatusPill {
  QString text;
  StatusPillKind kind;
};
VersionStatusPill versionStatusPill(HoudiniPointerStatus status);
QColor versionRowBackground(bool isOn, bool hovering);

class VersionRow : public QWidget {
  Q_OBJECT
 public:
  VersionRow(QString versionName, QString path, HoudiniPointerStatus status, bool isOn, bool isEnabled,
             std::function<void(bool)> onChange, QWidget* parent = nullptr);
  // The same row for another host's listing: its own pill, the Houdini row's look.
  VersionRow(QString versionName, QString path, VersionStatusPill pill, bool isOn, bool isEnabled,
             std::function<void(bool)> onChange, QWidget* parent = nullptr);
  // The owner shows the new selection; the row never changes it on its own.
  void setOn(bool isOn);
  bool isOn() const { return isOn_; }
  bool isHovering() const { return hovering_; }
  QWidget* checkbox() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool isOn_;
  bool hovering_ = false;
  CheckBox* checkbox_;
};

class WillLine : public QWidget {
  Q_OBJECT
 public:
  WillLine(qint64 installCount, qint64 uninstallCount, QWidget* parent = nullptr);
  void setCounts(qint64 installCount, qint64 uninstallCount);
  std::optional<QString> text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> text_;
};

// The scan summary (9 points, trailing-aligned).
QWidget* makeScanCounts(qint64 scanned, qint64 installed, qint64 unrecognized, QWidget* parent = nullptr);
// The placeholder of an empty Houdini scan.
QWidget* makeEmptyScan(QWidget* parent = nullptr);
// The same placeholder with another host's two-line text.
QWidget* makeEmptyScan(const QString& text, QWidget* parent);

}  // namespace tarrow::manager::kit
