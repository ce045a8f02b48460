/*
 * Provides a gateway-port row: a title and caption on the left, and a framed monospaced port field
 * with an Apply button on the right. The owner pushes state in through setState() and listens for
 * textEdited and applyRequested. The widget keeps no port value of its own beyond the line edit's
 * text. Pressing Return in the field and clicking Apply both emit applyRequested, and only when
 * isApplicable() holds. Colours are reapplied on palette changes and on every paint, so the field
 * follows theme switches.
 */
#include "tarrow/manager/windows/GatewayPortSetting.h"

#include "tarrow/manager/kit/ChromeButton.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace tarrow::manager::windows {

using namespace kit;

namespace {
const QString kEditableCaption = QStringLiteral("应用后，下次启动时生效");
const QString kLockedCaption = QStringLiteral("请先停止服务端，再修改端口");
}  // namespace

// The bezel-less field in its own rounded frame, whose border follows keyboard focus.
class GatewayPortField : public QWidget {
 public:
  // The edit sits 10 px inside each side of the 88 px frame, 68 px wide, leaving room for the
  // drawn border. The frame filters the edit's events so it can repaint when focus changes.
  explicit GatewayPortField(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this)) {
    setFixedSize(88, 31);
    edit_->setFrame(false);
    edit_->setAlignment(Qt::AlignCenter);
    edit_->setFont(monospacedFont(12, QFont::Medium));
    edit_->setPlaceholderText(QStringLiteral("网关端口"));
    edit_->setAccessibleName(QStringLiteral("网关端口"));
    edit_->setGeometry(10, 0, 68, 31);
    edit_->installEventFilter(this);
    applyColors();
  }
  QLineEdit* edit() const { return edit_; }
  bool focused() const { return edit_->hasFocus(); }
  // Disabling blocks input, but the Disabled text colour matches the enabled one. The opacity
  // effect is therefore the only visual dimming.
  void setEditable(bool editable) {
    edit_->setEnabled(editable);
    // The dimming effect exists only while locked: an effect at full opacity would still
    // render the field through an offscreen pixmap.
    if (editable) {
      setGraphicsEffect(nullptr);
    } else if (graphicsEffect() == nullptr) {
      auto* opacity = new QGraphicsOpacityEffect(this);
      opacity->setOpacity(0.55);
      setGraphicsEffect(opacity);
    }
  }
  void applyColors() {
    QPalette palette = edit_->palette();
    // A transparent base lets the card background painted by this frame show through the frameless
    // edit.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Palette::textPrimary());
    palette.setColor(QPalette::Disabled, QPalette::Text, Palette::textPrimary());
    QColor placeholder = Palette::textSecondary();
    palette.setColor(QPalette::PlaceholderText, placeholder);
    // Only on a real change: a palette change repaints the field, whose parent paints
    // this again.
    if (palette != edit_->palette()) edit_->setPalette(palette);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Focus moving in or out of the child does not repaint this frame by itself. update() redraws
    // the border with either the focus ring or the strong hairline.
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape = continuousRoundedRect(QRectF(rect()), 7);
    painter.fillPath(shape, Palette::cardBackground());
    // Inside the shape: the stroke's outer half would be clipped by the widget edge.
    strokeHairline(painter, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6.5),
                   focused() ? Palette::focusRing() : Palette::hairlineStrong());
  }

 private:
  QLineEdit* edit_;
};

GatewayPortSetting::GatewayPortSetting(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(new TextLabel(QStringLiteral("网关端口"), kitFont(11, QFont::Medium), &Palette::textPrimary, this));
  caption_ = new TextLabel(kEditableCaption, kitFont(10), &Palette::textSecondary, this);
  caption_->setWrapping(true);
  texts->addWidget(caption_);
  // Stretch 1 gives the text column the spare width, so the caption wraps while the inputs keep
  // their size.
  row->addLayout(texts, 1);

  auto* inputs = new QHBoxLayout;
  inputs->setSpacing(8);
  field_ = new GatewayPortField(this);
  inputs->addWidget(field_);
  apply_ = new ChromeButton(ChromeButtonKind::secondary, false, false, this);
  apply_->setLabel(std::nullopt, QStringLiteral("应用"));
  // Stays disabled until setState() reports an applicable state.
  apply_->setEnabled(false);
  inputs->addWidget(apply_);
  row->addLayout(inputs);

  // textEdited fires only for user edits, not for setText(), so the text pushed in by setState()
  // does not echo back out.
  connect(field_->edit(), &QLineEdit::textEdited, this, &GatewayPortSetting::textEdited);
  connect(field_->edit(), &QLineEdit::returnPressed, this, [this] {
    if (isApplicable()) emit applyRequested();
  });
  connect(apply_, &QAbstractButton::clicked, this, [this] {
    if (isApplicable()) emit applyRequested();
  });
  field_->edit()->setAccessibleDescription(caption());
}

void GatewayPortSetting::setState(const QString& portText, bool isEditable, bool hasChanges) {
  isEditable_ = isEditable;
  hasChanges_ = hasChanges;
  QLineEdit* edit = field_->edit();
  // Setting only differing text means that echoing back what the user just typed leaves the edit
  // alone.
  if (edit->text() != portText) edit->setText(portText);
  field_->setEditable(isEditable);
  caption_->setText(caption());
  edit->setAccessibleDescription(caption());
  // isEditable_ and hasChanges_ are already updated, so isApplicable() sees the new state. The
  // button turns primary exactly when it is enabled.
  apply_->setKind(isApplicable() ? ChromeButtonKind::primary : ChromeButtonKind::secondary);
  apply_->setEnabled(isApplicable());
}

QString GatewayPortSetting::portText() const { return field_->edit()->text(); }
QString GatewayPortSetting::caption() const { return isEditable_ ? kEditableCaption : kLockedCaption; }
bool GatewayPortSetting::isPortFocused() const { return field_->focused(); }
QLineEdit* GatewayPortSetting::field() const { return field_->edit(); }

void GatewayPortSetting::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF inner = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillPath(continuousRoundedRect(QRectF(rect()), 8), Palette::insetBackground());
  strokeHairline(painter, continuousRoundedRect(inner, 7.5), Palette::hairline());
  // Runs on every paint. applyColors changes the palette only on a real difference, so this does
  // not set off an endless repaint.
  field_->applyColors();
}

void GatewayPortSetting::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) field_->applyColors();
  QWidget::changeEvent(event);
}

}  // namespace tarrow::manager::windows
