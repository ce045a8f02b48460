/*
 * Implements the small painted widgets of the setup page. They read Palette colours at paint time,
 * so a palette change shows on the next repaint. The status row sizes itself around its label and
 * pill. NoticeOverlay sizes itself by the view beneath, never under 48, and stretches the notice
 * layer over its whole area. SettingsSection builds a click-through header row whose chevron and
 * accessible state follow setExpanded.
 */
#include "SetupWidgets.h"

#include "tarrow/manager/StatusPills.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/StatusViews.h"
#include "tarrow/manager/setup/SetupTexts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tarrow::manager::setup {

using namespace kit;

Rule::Rule(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Rule::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Palette::hairline()); }

SelectableText::SelectableText(const QFont& font, TextLabel::ColorFunction color, QWidget* parent)
    : QLabel(parent), color_(color) {
  setFont(font);
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// The palette is set only when a colour differs, since setting it schedules another repaint.
void SelectableText::paintEvent(QPaintEvent* event) {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, color_());
  colours.setColor(QPalette::Text, color_());
  if (colours != palette()) setPalette(colours);
  QLabel::paintEvent(event);
}

TextLabel* makeNote(const QString& text, QWidget* parent) {
  auto* note = new TextLabel(text, kitFont(10), &Palette::textSecondary, parent);
  note->setWrapping(true);
  return note;
}

StatusRowView::StatusRowView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// updateGeometry is needed because the pill's width, and so the size hint, depends on the value.
void StatusRowView::set(const QString& label, const QString& value, bool good) {
  label_ = label;
  value_ = value;
  good_ = good;
  setAccessibleName(label);
  setAccessibleDescription(value);
  updateGeometry();
  update();
}

// The width is the label's advance, plus 8 and 5 of spacing, plus the pill's width. The height is
// the taller of the pill and the font's line. A 60-wide label and a 40-wide pill give ceil(113) =
// 113.
QSize StatusRowView::sizeHint() const {
  QSizeF pill = pillSize(value_, good_ ? StatusPillKind::ok : StatusPillKind::off);
  QFontMetricsF metrics(kitFont(10));
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(label_) + 8 + 5 + pill.width())),
          static_cast<int>(std::ceil(std::max(pill.height(), metrics.height())))};
}

// The label is drawn at the left across the whole rect and is not clipped before the pill. The
// pill is right-aligned and vertically centred.
void StatusRowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(kitFont(10));
  painter.setPen(Palette::textSecondary());
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, label_);
  StatusPillKind kind = good_ ? StatusPillKind::ok : StatusPillKind::off;
  QSizeF pill = pillSize(value_, kind);
  drawPill(painter, QRectF(width() - pill.width(), (height() - pill.height()) / 2, pill.width(), pill.height()), value_,
           kind);
}

InsetPanel::InsetPanel(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void InsetPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(continuousRoundedRect(QRectF(rect()), radius_), Palette::insetBackground());
}

// Both widgets become children. The layer is raised so it paints above the view. Height-for-width
// is switched on after the expanding policy is set, because that call replaces the whole policy.
NoticeOverlay::NoticeOverlay(QWidget* under, CardNoticeLayer* layer, QWidget* parent)
    : QWidget(parent), under_(under), layer_(layer) {
  under_->setParent(this);
  layer_->setParent(this);
  layer_->raise();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// A view wanting 30 gives 48; one wanting 70 gives 70.
int NoticeOverlay::heightForWidth(int width) const {
  int under = under_->hasHeightForWidth() ? under_->heightForWidth(width) : under_->sizeHint().height();
  return std::max(48, under);
}

// Uses the current width once laid out, otherwise the view's preferred width.
QSize NoticeOverlay::sizeHint() const {
  QSize under = under_->sizeHint();
  return {under.width(), heightForWidth(width() > 0 ? width() : under.width())};
}

QSize NoticeOverlay::minimumSizeHint() const { return {0, 48}; }

// The view gets the full width and its wanted height, clamped to between 0 and the overlay's
// height. The layer covers the whole overlay.
void NoticeOverlay::resizeEvent(QResizeEvent*) {
  int under = under_->hasHeightForWidth() ? under_->heightForWidth(width()) : under_->sizeHint().height();
  under_->setGeometry(0, 0, width(), std::min(height(), std::max(under, 0)));
  layer_->setGeometry(rect());
}

namespace {

// The system's "slider.horizontal.3": three rails with a knob each.
class SliderSymbol : public QWidget {
 public:
  explicit SliderSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }

 protected:
  // The rails sit at y 2.5, 6 and 9.5, from x 1 to 11. Their knobs sit at x 7.5, 3.5 and 6, with
  // radius 1.6.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Palette::textPrimary(), 1.1);
    pen.setCapStyle(Qt::RoundCap);
    const qreal knobs[] = {7.5, 3.5, 6};
    for (int i = 0; i < 3; ++i) {
      qreal y = 2.5 + i * 3.5;
      painter.setPen(pen);
      painter.drawLine(QPointF(1, y), QPointF(11, y));
      painter.setPen(Qt::NoPen);
      painter.setBrush(Palette::textPrimary());
      painter.drawEllipse(QPointF(knobs[i], y), 1.6, 1.6);
    }
  }
};

class SectionToggle : public QAbstractButton {
 public:
  explicit SectionToggle(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }

 protected:
  // Paints nothing; the row's children draw the visuals, and the button supplies clicks and the
  // cursor.
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

SettingsSection::SettingsSection(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 12, 0, 0);
  column_->setSpacing(0);
  toggle_ = new SectionToggle(this);
  toggle_->setAccessibleName(q(texts::moreSettings));
  auto* row = new QHBoxLayout(toggle_);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(7);
  chevron_ = new ChromeIcon(ChromeGlyph::chevron, 10, toggle_);
  row->addWidget(chevron_);
  row->addWidget(new SliderSymbol(toggle_));
  row->addWidget(new TextLabel(q(texts::moreSettings), kitFont(10), &Palette::textPrimary, toggle_));
  subtitle_ = new TextLabel(QString(), kitFont(10), &Palette::textSecondary, toggle_);
  row->addWidget(subtitle_);
  row->addStretch(1);
  // Children made transparent to the mouse let a click anywhere in the row reach the toggle. Only
  // children existing at this point are covered.
  for (QObject* child : toggle_->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  column_->addWidget(toggle_);
}

void SettingsSection::setSubtitle(const QString& subtitle) { subtitle_->setText(subtitle); }

// Each call appends below the toggle without changing visibility.
void SettingsSection::setContent(QWidget* content) { column_->addWidget(content); }

// Rotates the chevron by 90 when open and updates the accessible state. It does not show or hide
// any content.
void SettingsSection::setExpanded(bool expanded) {
  chevron_->setRotation(expanded ? 90 : 0);
  toggle_->setAccessibleDescription(q(expanded ? "已展开" : "已收起"));
}

void SettingsSection::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The 1-pixel hairline falls inside the 12-point top margin, above the toggle.
  painter.fillRect(QRectF(0, 0, width(), 1), Palette::hairline());
  chevron_->setColor(Palette::textSecondary());
}

}  // namespace tarrow::manager::setup
