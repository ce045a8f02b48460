/*
 * Builds the rows and messages of the version list. There is a checkbox row per version showing
 * its name, path and a status pill, and a line saying how many selected versions will be installed
 * or uninstalled. A right-aligned scan summary and an empty-state view complete the set. The row
 * does not own its checked state: a click reports the requested value through onChange, and the
 * owner must call setOn for the row to change. Pure helpers map counts and statuses to texts,
 * pills and backgrounds, so they can be checked without widgets.
 */
#include "tarrow/manager/kit/VersionViews.h"

#include "tarrow/manager/installers/PluginActionController.h"
#include "tarrow/manager/kit/CheckBox.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tarrow::manager::kit {

std::optional<QString> willLineText(qint64 installCount, qint64 uninstallCount) {
  // An install count of 1 or more wins even when uninstalls are also pending. With neither, there
  // is no text.
  if (installCount >= 1) return QStringLiteral("将安装到 ") + QString::number(installCount) + QStringLiteral(" 个选中版本");
  if (uninstallCount >= 1) return QStringLiteral("将卸载 ") + QString::number(uninstallCount) + QStringLiteral(" 个选中版本");
  return std::nullopt;
}

// Each pointer status maps to one pill; an unknown value falls back to the empty look.
VersionStatusPill versionStatusPill(HoudiniPointerStatus status) {
  switch (status) {
    case HoudiniPointerStatus::empty: return {QStringLiteral("未安装"), StatusPillKind::off};
    case HoudiniPointerStatus::ours: return {QStringLiteral("已安装"), StatusPillKind::ok};
    case HoudiniPointerStatus::unrecognized: return {QStringLiteral("未识别的插件版本"), StatusPillKind::skip};
  }
  return {QStringLiteral("未安装"), StatusPillKind::off};
}

QColor versionRowBackground(bool isOn, bool hovering) {
  // Selected rows have their own hover shade. Unselected rows rest on the card background.
  if (isOn) return hovering ? Palette::rowSelectedHover() : Palette::rowSelected();
  return hovering ? Palette::rowHover() : Palette::cardBackground();
}

VersionRow::VersionRow(QString versionName, QString path, HoudiniPointerStatus status, bool isOn, bool isEnabled,
                       std::function<void(bool)> onChange, QWidget* parent)
    : VersionRow(std::move(versionName), std::move(path), versionStatusPill(status), isOn, isEnabled,
                 std::move(onChange), parent) {}

VersionRow::VersionRow(QString versionName, QString path, VersionStatusPill pill, bool isOn, bool isEnabled,
                       std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent), isOn_(isOn), checkbox_(new CheckBox(this)) {
  // Without this attribute the row would get no enter and leave events to drive its hover
  // background.
  setAttribute(Qt::WA_Hover);
  checkbox_->setShownOn(isOn);
  checkbox_->setEnabled(isEnabled);
  checkbox_->setAccessibleName(versionName);
  // Reports the opposite of the shown value and leaves isOn_ alone, so the checkbox keeps the old
  // look until the owner calls setOn.
  connect(checkbox_, &QAbstractButton::clicked, this, [this, onChange = std::move(onChange)] {
    if (onChange) onChange(!isOn_);
  });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 11, 12, 11);
  row->setSpacing(10);
  row->addWidget(checkbox_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(new TextLabel(std::move(versionName), kitFont(11, QFont::Medium), &Palette::textPrimary, this));
  auto* pathLabel = new TextLabel(std::move(path), monospacedFont(9), &Palette::textSecondary, this);
  pathLabel->setElideMode(Qt::ElideMiddle);
  // With an Ignored width a long path cannot widen the row; it is elided in the middle to fit
  // instead.
  pathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  texts->addWidget(pathLabel);
  row->addLayout(texts, 1);
  row->addWidget(new StatusPill(pill.text, pill.kind, this), 0, Qt::AlignVCenter);
}

QWidget* VersionRow::checkbox() const { return checkbox_; }

void VersionRow::setOn(bool isOn) {
  isOn_ = isOn;
  checkbox_->setShownOn(isOn);
  update();
}

void VersionRow::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QWidget::enterEvent(event);
}

void VersionRow::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QWidget::leaveEvent(event);
}

void VersionRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Paints only the background; the child widgets draw on top.
  painter.fillRect(rect(), versionRowBackground(isOn_, hovering_));
}

WillLine::WillLine(qint64 installCount, qint64 uninstallCount, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCounts(installCount, uninstallCount);
}

void WillLine::setCounts(qint64 installCount, qint64 uninstallCount) {
  text_ = willLineText(installCount, uninstallCount);
  // Without a text the line keeps its height but is invisible and not announced.
  setAccessibleName(text_.value_or(QString()));
  update();
}

QSize WillLine::sizeHint() const {
  QFontMetricsF metrics(kitFont(10));
  // Without a text the width hint is 0.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_.value_or(QString())))),
          static_cast<int>(std::ceil(metrics.height()))};
}

void WillLine::paintEvent(QPaintEvent*) {
  if (!text_) return;
  QPainter painter(this);
  painter.setFont(kitFont(10));
  painter.setPen(Palette::textSecondary());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *text_);
}

QWidget* makeScanCounts(qint64 scanned, qint64 installed, qint64 unrecognized, QWidget* parent) {
  auto* label = new TextLabel(PluginActionController::scanSummary(scanned, installed, unrecognized), kitFont(9),
                              &Palette::textSecondary, parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

namespace {
// From top to bottom: a 27 margin, a 27-point icon, a 10 gap, the text, then a 27 margin. sizeHint
// sums these with the text height, giving 91 plus the text height.
class EmptyScanView : public QWidget {
 public:
  EmptyScanView(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text_);
  }
  const QString& text() const { return text_; }
  QSize sizeHint() const override {
    QFontMetricsF metrics(kitFont(11));
    // The 10000-wide box means lines break only at explicit newlines.
    QRectF bounds = metrics.boundingRect(QRectF(0, 0, 10000, 1000), Qt::AlignHCenter, text());
    return {static_cast<int>(std::ceil(bounds.width())), static_cast<int>(std::ceil(27 + 27 + 10 + bounds.height() + 27))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // 13.5 is half the icon size, so the icon is centred horizontally.
    drawChromeIcon(painter, ChromeGlyph::package, 27, QPointF(width() / 2.0 - 13.5, 27), Palette::textSecondary());
    painter.setFont(kitFont(11));
    painter.setPen(Palette::textSecondary());
    painter.drawText(QRectF(0, 27 + 27 + 10, width(), height() - 27 - 27 - 10 - 27), Qt::AlignHCenter | Qt::AlignTop,
                     text());
  }

 private:
  QString text_;
};
}  // namespace

QWidget* makeEmptyScan(QWidget* parent) {
  // Uses a fixed default message; the overload below takes any text.
  return new EmptyScanView(QStringLiteral("没有找到 Houdini 版本目录。\n请先安装或至少启动过一次 Houdini。"), parent);
}

QWidget* makeEmptyScan(const QString& text, QWidget* parent) { return new EmptyScanView(text, parent); }

}  // namespace tarrow::manager::kit
