/*
 * Draws the app's card surfaces and the two cards built on them. paintCard is the shared paint: a
 * shadowed, hairlined rounded panel. GuideCard stacks an illustration kept at a fixed aspect ratio
 * over a step badge, a title and a wrapped caption, and lets the pointer pass through. ToolCard
 * shows a heading, a wrapping lead text and an action widget. Its notices sit in a CardNoticeLayer
 * that overlays the lead area, sized to match by an event filter and by setNotice.
 * BundledGuideImage loads a PNG from the resources folder and fills its area with it.
 */
#include "tarrow/manager/kit/Cards.h"

#include "tarrow/manager/platform/AppBundle.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tarrow::manager::kit {

void paintCard(QWidget* card) {
  QPainter painter(card);
  painter.setRenderHint(QPainter::Antialiasing);
  // The bottom inset of 2.5 leaves room below the shape for the shadow; the half-pixel insets put
  // the hairline on the pixel grid.
  QPainterPath shape = continuousRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -2.5), 10);
  drawCardShadow(painter, shape);
  painter.fillPath(shape, Palette::cardBackground());
  strokeHairline(painter, shape, Palette::hairline());
}

namespace {

// Keeps its child at the illustration's aspect ratio and clips it to radius 7.
class IllustrationFrame : public QWidget {
 public:
  IllustrationFrame(QWidget* illustration, QWidget* parent) : QWidget(parent), child_(illustration) {
    // Reparenting makes the frame own the illustration, which is placed by resizeEvent and not by
    // a layout.
    child_->setParent(this);
    // Preferred, not Fixed: a fixed height would cap the frame at its size hint and
    // the layout could not give it the height its width asks for.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // The height follows the width at the illustration's aspect ratio; for example, with an aspect
    // of 1.5, a width of 228 gives 152.
    return static_cast<int>(std::lround(width / GuideCard::illustrationAspect));
  }
  QSize sizeHint() const override { return {228, heightForWidth(228)}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    child_->setGeometry(rect());
    // The mask depends on the size, so it is rebuilt on every resize. Being a region, it clips to
    // the rounded outline at whole pixels.
    child_->setMask(QRegion(continuousRoundedRect(QRectF(rect()), 7).toFillPolygon().toPolygon()));
  }

 private:
  QWidget* child_;
};

class StepBadge : public QWidget {
 public:
  // The fixed 20 x 20 square matches the radius-6 tile drawn in paintEvent.
  StepBadge(QString step, QWidget* parent) : QWidget(parent), step_(std::move(step)) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(0, 0, 20, 20), 6), Palette::stepBadgeFill());
    painter.setFont(kitFont(9, QFont::DemiBold));
    painter.setPen(Palette::stepBadgeText());
    painter.drawText(rect(), Qt::AlignCenter, step_);
  }

 private:
  QString step_;
};
}  // namespace

BundledGuideImage::BundledGuideImage(const QString& imageName, std::optional<std::filesystem::path> resources,
                                     QWidget* parent)
    : QWidget(parent) {
  // Without a folder given, it uses the running app's resources folder. If there is none, the
  // image stays null.
  if (!resources) resources = AppBundle::ofRunningExecutable().resourcesFolder();
  if (resources) image_.load(QString::fromStdString((*resources / (imageName.toStdString() + ".png")).string()), "PNG");
}

void BundledGuideImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A missing or unreadable image leaves a plain inset-coloured placeholder.
  if (image_.isNull()) {
    painter.fillRect(rect(), Palette::insetBackground());
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Scales to cover: the image fills the whole widget and the overflow is cut off evenly on both
  // sides. A 400 x 200 image in 228 x 152 scales by 0.76 to 304 x 152, drawn at x -38.
  QSizeF scaled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
  QRectF target(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
  painter.drawImage(target, image_);
}

GuideCard::GuideCard(QString step, QString title, QString caption, QWidget* illustration, QWidget* parent)
    : QWidget(parent) {
  // Informative only: the pointer reaches whatever lies under the card.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 12);
  column->setSpacing(10);
  column->addWidget(new IllustrationFrame(illustration, this));
  auto* text = new QHBoxLayout;
  text->setContentsMargins(3, 0, 3, 0);
  text->setSpacing(9);
  text->addWidget(new StepBadge(std::move(step), this), 0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(4);
  words->addWidget(new TextLabel(std::move(title), kitFont(11, QFont::DemiBold), &Palette::textPrimary, this));
  auto* captionLabel = new TextLabel(std::move(caption), kitFont(10), &Palette::textSecondary, this);
  captionLabel->setWrapping(true);
  words->addWidget(captionLabel);
  text->addLayout(words, 1);
  column->addLayout(text);
  // The stretch keeps the content at the top when the card is taller than it needs.
  column->addStretch(1);
}

void GuideCard::paintEvent(QPaintEvent*) { paintCard(this); }

ToolCard::ToolCard(ChromeGlyph glyph, QString title, QString lead, QWidget* action, NoticeClock& clock,
                   QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(15, 15, 15, 17);
  column->setSpacing(8);
  column->addWidget(new BlockHeading(glyph, std::move(title), std::nullopt, true, this));
  leadArea_ = new QWidget(this);
  // The lead area keeps this height even when the lead text is short, so a notice laid over it has
  // room.
  leadArea_->setMinimumHeight(leadMinimumHeight);
  auto* leadLayout = new QVBoxLayout(leadArea_);
  leadLayout->setContentsMargins(0, 0, 0, 0);
  lead_ = new TextLabel(std::move(lead), kitFont(10), &Palette::textSecondary, leadArea_);
  lead_->setWrapping(true);
  leadLayout->addWidget(lead_, 0, Qt::AlignVCenter);
  // The layer is a child of the lead area but not in its layout, so it takes no room and is placed
  // by hand.
  layer_ = new CardNoticeLayer(clock, leadArea_);
  column->addWidget(leadArea_);
  // Adds the 4 that the column's spacing of 8 lacks for a gap of 12 under the lead.
  column->addSpacing(12 - 8);
  column->addStretch(1);
  column->addWidget(action);
  // The notice lies over the lead area and takes no room of its own.
  leadArea_->installEventFilter(this);
}

void ToolCard::setNotice(ToolCardNotice notice) {
  if (notice.text) {
    // A ToolCard notice never has an action title, so it always dismisses itself after the
    // lifetime.
    layer_->setNotice(CardNoticeContent{*notice.text, notice.tone, std::nullopt, {}, notice.onDismiss});
  } else {
    layer_->setNotice(std::nullopt);
  }
  // While a notice shows, the lead text is neither announced nor hit.
  lead_->setAttribute(Qt::WA_TransparentForMouseEvents, notice.text.has_value());
  lead_->setAccessibleName(notice.text ? QString() : lead_->text());
  // Matches the layer to the lead area and raises it above the lead text it covers.
  layer_->setGeometry(leadArea_->rect());
  layer_->raise();
}

void ToolCard::paintEvent(QPaintEvent*) { paintCard(this); }

bool ToolCard::eventFilter(QObject* watched, QEvent* event) {
  // Keeps the layer matched to the lead area on each resize; the event is passed on, not consumed.
  if (watched == leadArea_ && event->type() == QEvent::Resize) layer_->setGeometry(leadArea_->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarrow::manager::kit
