// The guided setup's steps as a vertical timeline: a header with the progress, one
// numbered, expandable step per entry of the plan (marker, connecting line, title,
// summary and, when open, the step's own controls), and the notice shown once every
// step is done. The views keep no state of their own: the owner decides each step's
// state and which step is open, and passes new inputs when its model changes; a
// step's controls are made by the owner's factory each time the step opens and
// dropped when it closes. Main thread only.
#pragma once

#include "tarrow/manager/setup/ServiceSetupSteps.h"

#include <QAbstractButton>
#include <QWidget>
#include <functional>

class QVariantAnimation;
class QVBoxLayout;

namespace tarrow::manager::kit {
class ChromeIcon;
class TextLabel;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::setup {

// The header's figures: counts clamped to 0 ≤ done ≤ total, and the progress line.
struct TimelineProgress {
  int done = 0;
  int total = 0;
  QString text;  // "已完成 done / total 步"
};
TimelineProgress timelineProgress(int completedCount, int totalCount);

// What a step reads aloud.
QString stepAccessibleLabel(int index, const QString& title);
QString stepAccessibleValue(ServiceTimelineStepState state, bool isExpanded, const QString& summary);
QString stepAccessibleHint(bool isExpanded);

class ServiceTimelineHeader : public QWidget {
  Q_OBJECT
 public:
  ServiceTimelineHeader(const QString& title, int completedCount, int totalCount, QWidget* parent = nullptr);
  void setProgress(int completedCount, int totalCount);
  const TimelineProgress& progress() const { return progress_; }

 private:
  class CapsuleRow* capsules_;
  QWidget* progressArea_;
  kit::TextLabel* progressLine_;
  TimelineProgress progress_;
};

struct ServiceTimelineStepInputs {
  int index = 1;
  QString title;
  QString summary;
  ServiceTimelineStepState state = ServiceTimelineStepState::pending;
  bool isExpanded = false;
  bool isLast = false;
};

class ServiceTimelineStep : public QWidget {
  Q_OBJECT
 public:
  // `onToggle` runs when the header is clicked; `makeContent` builds the controls
  // each time the step opens.
  ServiceTimelineStep(ServiceTimelineStepInputs inputs, std::function<void()> onToggle,
                      std::function<QWidget*()> makeContent, QWidget* parent = nullptr);
  void setInputs(const ServiceTimelineStepInputs& inputs);
  const ServiceTimelineStepInputs& inputs() const { return inputs_; }
  QAbstractButton* headerButton() const;
  // The open step's controls; null while collapsed.
  QWidget* content() const { return content_; }
  bool showsBadge() const;
  bool showsSummary() const;
  bool hasConnectingLine() const { return !inputs_.isLast; }
  // The colours the step is drawn with now (for tests and pictures).
  QColor lineColor() const;
  std::optional<QColor> borderColor() const;
  qreal chevronRotation() const;

  // The marker sits this far in so that the current step's halo stays inside the step.
  static constexpr int haloOutset = 4;
  static constexpr int markerSize = 25;
  static constexpr int columnLeft = haloOutset + markerSize + 14;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply(bool animate);

  ServiceTimelineStepInputs inputs_;
  std::function<void()> onToggle_;
  std::function<QWidget*()> makeContent_;
  class StepColumn* column_;
  class StepHeaderButton* header_;
  QWidget* contentArea_ = nullptr;
  QWidget* content_ = nullptr;
  QVariantAnimation* turn_;
  qreal turnTarget_ = 0;
};

class ServiceTimelineReadyNotice : public QWidget {
  Q_OBJECT
 public:
  ServiceTimelineReadyNotice(const QString& title, const QString& message, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The header above a column of steps (spaced by their own bottom padding).
class ServiceTimeline : public QWidget {
  Q_OBJECT
 public:
  ServiceTimeline(const QString& title, int completedCount, int totalCount, QWidget* parent = nullptr);
  ServiceTimelineHeader* header() const { return header_; }
  void setProgress(int completedCount, int totalCount) { header_->setProgress(completedCount, totalCount); }
  // The steps (and a ready notice above them) go here, top to bottom.
  QVBoxLayout* contentLayout() const { return content_; }

 private:
  ServiceTimelineHeader* header_;
  QVBoxLayout* content_;
};

// The checkmark the timeline draws where the system shows its "checkmark" symbol.
void drawCheckmark(QPainter& painter, const QRectF& box, const QColor& color, qreal lineWidth);

}  // namespace tarrow::manager::setup
