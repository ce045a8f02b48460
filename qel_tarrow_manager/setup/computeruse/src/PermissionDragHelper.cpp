/*
 * Shows a floating guide that asks the user to drag the application bundle into a privacy list of
 * the settings window. PermissionDragHelper owns a frameless HelperPanel whose content is a
 * PermissionDragHelperView built for one list and one side. showDragHelper builds that content,
 * then followPass re-reads the settings window's frame for followPasses passes; each pass lays the
 * panel out beside the window and shows it once the window is found. hideDragHelper ends the
 * follow and hides the panel. Inside the card, DragSourceView starts a drag that carries the
 * bundle's URL.
 */
#include "tarrow/manager/setup/computeruse/PermissionDragHelper.h"

#include "ClockTokens.h"
#include "WrappingText.h"

#include "tarrow/manager/kit/Assets.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Glyphs.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/platform/AppBundle.h"
#include "tarrow/manager/setup/computeruse/PermissionTexts.h"

#include <QAbstractButton>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace tarrow::manager::setup {

using namespace kit;
namespace texts = permission_texts;

namespace {

QString tr8(const char* text) { return QString::fromUtf8(text); }

// The chip names the direction from the panel towards the window: a panel on the right of the
// window says left, and one on the left says right.
QString sideWord(HelperSide side) { return tr8(side == HelperSide::right ? texts::helperLeft : texts::helperRight); }

// A transparent square pixmap of the given side with the product glyph drawn over it.
QPixmap productIcon(int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  drawAsset(painter, QStringLiteral("TarrowGlyph"), QRectF(0, 0, side, side));
  return pixmap;
}

// A 6-point dot in the status green.
class GreenDot : public QWidget {
 public:
  explicit GreenDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::statusGreen());
    painter.drawEllipse(QRectF(0, 0, 6, 6));
  }
};

// A 20-point round button with a drawn cross, so it needs no image.
class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(20, 20);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr8(texts::helperCloseTip));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::secondaryButtonFill());
    painter.drawEllipse(QRectF(0, 0, 20, 20));
    // The cross at the weight of a 9-point bold symbol.
    QPen pen(Palette::textSecondary(), 1.6, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(7, 7), QPointF(13, 13));
    painter.drawLine(QPointF(13, 7), QPointF(7, 13));
  }
};

// The lime capsule pointing at the settings window. It swings 5 points towards the
// window and back, 0.7 s each way, for as long as it is shown.
class ArrowChip : public QWidget {
 public:
  // The chip is 10 + 11 (arrow) + 5 + text advance + 10 wide and 6 + line height + 6 high; for a
  // 40-point text that is 76. The widget is 5 wider (81) to leave room for the swing. The
  // animation goes 0 → 1 → 0 over 1400 ms and repeats forever; with reduced motion none is made
  // and the phase stays 0.
  ArrowChip(HelperSide side, QWidget* parent) : QWidget(parent), side_(side), text_(tr8(texts::helperArrow).arg(sideWord(side))) {
    QFontMetricsF metrics(kitFont(11, QFont::DemiBold));
    chip_ = QSizeF(10 + arrowWidth + 5 + metrics.horizontalAdvance(text_) + 10, 6 + metrics.height() + 6);
    setFixedSize(static_cast<int>(std::ceil(chip_.width())) + swing, static_cast<int>(std::ceil(chip_.height())));
    if (!reduceMotion()) {
      swingAnimation_ = new QVariantAnimation(this);
      swingAnimation_->setStartValue(0.0);
      swingAnimation_->setKeyValueAt(0.5, 1.0);
      swingAnimation_->setEndValue(0.0);
      swingAnimation_->setDuration(1400);
      swingAnimation_->setEasingCurve(QEasingCurve::InOutSine);
      swingAnimation_->setLoopCount(-1);
      connect(swingAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        phase_ = value.toDouble();
        update();
      });
      swingAnimation_->start();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At rest the chip stands on the far side of its room; it swings towards the window.
    qreal x = side_ == HelperSide::right ? swing - swing * phase_ : swing * phase_;
    QRectF capsule(x, 0, chip_.width(), chip_.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::lime());
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    QFont font = kitFont(11, QFont::DemiBold);
    QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(text_);
    qreal cursor = capsule.left() + 10;
    const qreal mid = capsule.center().y();
    QPen pen(Palette::ink(), 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The 0.8 inset keeps the 1.7-wide round caps near the 11-point slot. The head is a chevron
    // whose arms reach 4 back and 4 up and down.
    auto arrow = [&](qreal left, bool pointsLeft) {
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      const qreal right = left + arrowWidth;
      painter.drawLine(QPointF(left + 0.8, mid), QPointF(right - 0.8, mid));
      const qreal tip = pointsLeft ? left + 0.8 : right - 0.8;
      const qreal back = pointsLeft ? tip + 4 : tip - 4;
      painter.drawPolyline(QPolygonF({QPointF(back, mid - 4), QPointF(tip, mid), QPointF(back, mid + 4)}));
    };
    painter.setFont(font);
    // A panel on the right has the arrow first, pointing left at the window; on the left, the text
    // comes first and the arrow points right.
    if (side_ == HelperSide::right) {
      arrow(cursor, true);
      cursor += arrowWidth + 5;
      painter.setPen(Palette::ink());
      painter.drawText(QRectF(cursor, capsule.top(), textWidth + 1, capsule.height()), Qt::AlignVCenter, text_);
    } else {
      painter.setPen(Palette::ink());
      painter.drawText(QRectF(cursor, capsule.top(), textWidth + 1, capsule.height()), Qt::AlignVCenter, text_);
      cursor += textWidth + 5;
      arrow(cursor, false);
    }
  }

 private:
  static constexpr qreal arrowWidth = 11;
  static constexpr int swing = 5;
  HelperSide side_;
  QString text_;
  QSizeF chip_;
  qreal phase_ = 0;
  QVariantAnimation* swingAnimation_ = nullptr;
};

// The dashed tile that holds the icon and the chip.
class DragArea : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5);
    painter.fillPath(shape, Palette::tileFill());
    QPen pen(Palette::buttonStroke(), 1);
    pen.setDashPattern({4, 3});
    painter.strokePath(shape, pen);
  }
};

class StepBadge : public QWidget {
 public:
  StepBadge(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::stepBadgeFill());
    painter.drawEllipse(QRectF(0, 0, 18, 18));
    painter.setPen(Palette::stepBadgeText());
    painter.setFont(kitFont(10, QFont::DemiBold));
    painter.drawText(QRectF(0, 0, 18, 18), Qt::AlignCenter, QString::number(number_));
  }

 private:
  int number_;
};

// The floating window around the helper's card: no title bar, never activates the
// manager, above ordinary windows, moved by dragging its background.
class HelperPanel : public QWidget {
 public:
  // A frameless tool window that stays on top and takes no focus. The translucent background lets
  // the card's rounded corners show, and showing it does not activate the manager.
  HelperPanel()
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
  }
  // Deletes the previous content; the QPointer is null if that content was already destroyed. The
  // new content is owned through its parent.
  void setContent(QWidget* content) {
    delete content_;
    content_ = content;
    content_->setParent(this);
    content_->move(0, 0);
    content_->show();
  }
  QWidget* content() const { return content_; }
  // The content's size hint, which includes the wrapped text's height at the fixed width.
  QSize fittingSize() const { return content_ != nullptr ? content_->sizeHint() : QSize(0, 0); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (content_ != nullptr) content_->resize(size());
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Stores the offset between the cursor and the window's corner so the window keeps that offset
    // while it is dragged. Presses on the drag source are accepted there and never arrive here.
    if (event->button() == Qt::LeftButton) grab_ = event->globalPosition().toPoint() - pos();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (grab_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *grab_);
  }
  void mouseReleaseEvent(QMouseEvent*) override { grab_.reset(); }

 private:
  QPointer<QWidget> content_;
  std::optional<QPoint> grab_;
};

}  // namespace

// ---- Identity ----

QString appDisplayName(const std::optional<QString>& displayName, const QString& bundlePath) {
  // Falls back to the bundle folder's name without its extension; for example, a folder named
  // Tarrow.app gives Tarrow.
  if (displayName) return *displayName;
  return QFileInfo(bundlePath).completeBaseName();
}

AppIdentity AppIdentity::ofRunningApplication() {
  // The icon is drawn at 128 and is scaled down for the drag and the view.
  const QString bundle = QString::fromStdString(AppBundle::ofRunningExecutable().bundleFolder.string());
  // Qt answers the application name when no display name was set; that is no display name.
  std::optional<QString> displayName;
  if (QGuiApplication::applicationDisplayName() != QCoreApplication::applicationName())
    displayName = QGuiApplication::applicationDisplayName();
  return {appDisplayName(displayName, bundle), QUrl::fromLocalFile(bundle), productIcon(128)};
}

// ---- Drag source ----

DragSourceView::DragSourceView(QPixmap image, QUrl bundleURL, QString toolTip, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), bundleURL_(std::move(bundleURL)) {
  // The default starter parents the drag to the source's window because the content may be rebuilt
  // during the drag.
  setFixedSize(64, 64);
  setToolTip(toolTip);
  setCursor(Qt::OpenHandCursor);
  setAcceptDrops(false);
  starter_ = [](DragSourceView& source, QMimeData* data) {
    QPointer<DragSourceView> guard(&source);
    // The panel's content may be rebuilt while the drag runs (the settings window
    // moved to the other side): the drag belongs to the panel, which stays.
    QPointer<QDrag> drag = new QDrag(source.window());
    drag->setMimeData(data);
    drag->setPixmap(source.image_.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    drag->setHotSpot(QPoint(32, 32));
    // Copy and link only: the bundle is offered, never moved away.
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
    if (drag) drag->deleteLater();
    if (guard) guard->endDragSession();
  };
}

void DragSourceView::setImage(QPixmap image) {
  image_ = std::move(image);
  update();
}

void DragSourceView::setDragStarter(DragStarter starter) { starter_ = std::move(starter); }

// A null image paints nothing, not even the shadow.
void DragSourceView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The icon's shadow: black at 0.18, 2 down, blurred by 6.
  QPainterPath tile;
  tile.addRoundedRect(QRectF(rect()).adjusted(5, 6, -5, -4), 12, 12);
  // Alpha 46 is 0.18 × 255, rounded. The image is fitted and centred; for example, a 128×128 icon
  // fills the 64×64 view at 0,0.
  drawSoftShadow(painter, tile, QColor(0, 0, 0, 46), 6, QPointF(0, 2));
  QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
  QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter.drawPixmap(target, image_);
}

void DragSourceView::mousePressEvent(QMouseEvent* event) {
  dragging_ = false;
  // Also clears dragging_, so each new press allows one drag.
  event->accept();  // the press stays here: the panel must not start moving
}

void DragSourceView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!(event->buttons() & Qt::LeftButton)) return;
  // dragging_ makes sure a single press starts at most one drag however many moves follow.
  if (dragging_ || image_.isNull()) return;
  dragging_ = true;
  auto* data = new QMimeData;
  data->setUrls({bundleURL_});
  // The MIME data goes to the starter; the default starter hands it to the QDrag.
  starter_(*this, data);
}

// ---- The helper's card ----

PermissionDragHelperView::PermissionDragHelperView(QString listName, HelperSide side, const AppIdentity& app,
                                                   std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), listName_(std::move(listName)), side_(side) {
  // The width is fixed and the height comes from heightForWidth in sizeHint, so the panel is sized
  // to the wrapped steps.
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedWidth(width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(0);

  // Header: where the list is, the title, and the close button.
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* headings = new QVBoxLayout;
  headings->setSpacing(4);
  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(6);
  pathRow->addWidget(new GreenDot(this), 0, Qt::AlignVCenter);
  pathRow->addWidget(new TextLabel(tr8(texts::helperPath).arg(listName_), kitFont(10, QFont::Medium),
                                   &Palette::textSecondary, this),
                     1);
  headings->addLayout(pathRow);
  headings->addWidget(new TextLabel(tr8(texts::helperTitle), kitFont(13, QFont::DemiBold), &Palette::textPrimary, this));
  header->addLayout(headings, 1);
  auto* close = new CloseButton(this);
  closeButton_ = close;
  connect(close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  header->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(header);
  column->addSpacing(14);

  // The drag area: the icon with the chip on the side of the settings window.
  auto* area = new DragArea(this);
  auto* areaRow = new QHBoxLayout(area);
  areaRow->setContentsMargins(0, 15, 0, 15);
  areaRow->setSpacing(14);
  auto* iconColumn = new QVBoxLayout;
  iconColumn->setSpacing(7);
  dragSource_ = new DragSourceView(app.icon, app.bundleURL, tr8(texts::helperIconTip), area);
  iconColumn->addWidget(dragSource_, 0, Qt::AlignHCenter);
  auto* name = new TextLabel(app.displayName, kitFont(10, QFont::Medium), &Palette::textPrimary, area);
  name->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  iconColumn->addWidget(name, 0, Qt::AlignHCenter);
  auto* chip = new ArrowChip(side_, area);
  areaRow->addStretch(1);
  // The chip stands on the window's side of the icon: on the left of the icon when the panel is on
  // the window's right, and the other way round. The stretches centre the pair.
  if (side_ == HelperSide::right) {
    areaRow->addWidget(chip, 0, Qt::AlignVCenter);
    areaRow->addLayout(iconColumn);
  } else {
    areaRow->addLayout(iconColumn);
    areaRow->addWidget(chip, 0, Qt::AlignVCenter);
  }
  areaRow->addStretch(1);
  column->addWidget(area);
  column->addSpacing(15);

  // The three steps.
  const QStringList steps = {tr8(texts::helperStep1).arg(sideWord(side_), listName_),
                             tr8(texts::helperStep2).arg(app.displayName), tr8(texts::helperStep3)};
  for (int i = 0; i < steps.size(); ++i) {
    if (i > 0) column->addSpacing(9);
    auto* row = new QHBoxLayout;
    row->setSpacing(9);
    row->addWidget(new StepBadge(i + 1, this), 0, Qt::AlignTop);
    auto* text = wrappingText(steps[i], kitFont(11), &Palette::textPrimary, this);
    text->setContentsMargins(0, 1, 0, 0);  // the first line's baseline beside the badge's number
    row->addWidget(text, 1);
    column->addLayout(row);
  }

  column->addSpacing(13);
  auto* rule = new QWidget(this);
  rule->setFixedHeight(1);
  // Named so paintEvent can find it and paint the line, since the rule has no painting of its own.
  rule->setObjectName(QStringLiteral("rule"));
  column->addWidget(rule);
  column->addSpacing(13);
  column->addWidget(wrappingText(tr8(texts::helperFooter).arg(app.displayName), kitFont(10), &Palette::textSecondary, this));
}

// Collects every text label, including the wrapping ones, in the order findChildren returns them.
QStringList PermissionDragHelperView::texts() const {
  QStringList list;
  for (auto* label : findChildren<TextLabel*>()) list << label->text();
  return list;
}

// The layout is asked for its height at the fixed width, so wrapped lines count.
QSize PermissionDragHelperView::sizeHint() const { return {width, layout()->heightForWidth(width)}; }

void PermissionDragHelperView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A border drawn inside the edge: the stroke's outer side on the card's outline.
  painter.fillPath(continuousRoundedRect(QRectF(rect()), 14), Palette::cardBackground());
  strokeHairline(painter, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13.5),
                 Palette::hairlineStrong());
  // The rule is painted over the card's fill because it is a plain widget.
  if (auto* rule = findChild<QWidget*>(QStringLiteral("rule"))) {
    painter.fillRect(rule->geometry(), Palette::hairline());
  }
}

// ---- The helper ----

PermissionDragHelper::PermissionDragHelper(DesktopSession& session, NoticeClock& clock, AppIdentity app, QObject* parent)
    : QObject(parent), session_(session), clock_(clock), app_(std::move(app)) {}

PermissionDragHelper::~PermissionDragHelper() = default;

// The helper is created on first use and never deleted. Only the panel is destroyed on
// aboutToQuit, so no widget outlives the application object.
PermissionDragHelper& PermissionDragHelper::shared() {
  // Kept for the rest of the process; only its window goes when the application
  // quits, since a widget must not outlive the application object.
  static PermissionDragHelper* helper = [] {
    auto* made = new PermissionDragHelper(systemDesktopSession(), NoticeClock::system(),
                                          AppIdentity::ofRunningApplication());
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, made, [made] {
      made->hideDragHelper();
      made->panel_.reset();
    });
    return made;
  }();
  return *helper;
}

QWidget* PermissionDragHelper::panel() const { return panel_.get(); }

bool PermissionDragHelper::isPanelVisible() const { return panel_ != nullptr && panel_->isVisible(); }

PermissionDragHelperView* PermissionDragHelper::content() const {
  if (!panel_) return nullptr;
  // The cast matches what this file stores: panel_ is only ever made as a HelperPanel, and layout
  // sets only PermissionDragHelperView content. An empty panel gives nullptr.
  return static_cast<PermissionDragHelperView*>(static_cast<HelperPanel*>(panel_.get())->content());
}

// Laying out without a frame rebuilds the content for the new list. A panel that is already on
// screen is raised; a hidden one stays hidden until a follow pass finds the settings window.
void PermissionDragHelper::showDragHelper(const QString& listName) {
  listName_ = listName;
  if (!panel_) panel_ = std::make_unique<HelperPanel>();
  layout(listName, std::nullopt);
  // A panel already on screen stays there for the new list; a hidden one waits for
  // the settings window.
  if (isPanelVisible()) panel_->raise();
  // The earlier follow's token is dropped before a fresh follow starts from pass 0.
  followToken_.reset();
  followPass(0, listName);
}

// Clearing listName_ ends any follow pass still to come. Clearing shownSide_ forces the next show
// to rebuild the content.
void PermissionDragHelper::hideDragHelper() {
  followToken_.reset();
  listName_.reset();
  shownSide_.reset();
  if (move_ != nullptr) move_->stop();
  if (panel_) panel_->hide();
}

void PermissionDragHelper::followPass(int pass, const QString& listName) {
  QPointer<PermissionDragHelper> self(this);
  // Each pass waits followInterval. The passes go on after the window is found, so the panel keeps
  // following a window that moves, up to followPasses passes in all.
  followToken_ = clock_.after(followInterval, [self, pass, listName] {
    if (!self) return;
    releaseLater(std::move(self->followToken_));
    // Hidden meanwhile: the follow ends.
    if (!self->panel_ || !self->listName_) return;
    if (auto frame = settingsWindowFrame(self->session_.settingsApplicationPids(), self->session_.windowList(),
                                         self->session_.screens())) {
      self->layout(listName, frame);
      if (!self->panel_->isVisible()) self->panel_->show();
    }
    if (pass < followPasses - 1) self->followPass(pass + 1, listName);
  });
}

// The content is rebuilt when the side changes, when there is no content, or when there is no
// frame. The origin is computed in bottom-up coordinates, flipped with the primary screen's height
// and shifted by primaryTopLeft. For example, with a primary height of 900, an origin at y = 100
// and a panel 400 high, y becomes 900 − 500 = 400.
void PermissionDragHelper::layout(const QString& listName, const std::optional<QRectF>& settings) {
  auto* panel = static_cast<HelperPanel*>(panel_.get());
  const std::vector<ScreenFrames> screens = session_.screens();
  const std::optional<ScreenFrames> main = session_.mainScreen();
  const HelperSide side = settings ? chooseHelperSide(*settings, screens, main) : HelperSide::right;
  if (!shownSide_ || *shownSide_ != side || panel->content() == nullptr || !settings) {
    QPointer<PermissionDragHelper> self(this);
    panel->setContent(new PermissionDragHelperView(listName, side, app_, [self] {
      if (self) self->hideDragHelper();
    }));
    shownSide_ = side;
  }
  const QSize size = panel->fittingSize();
  const QPointF origin = helperPanelOrigin(side, settings, QSizeF(size), screens, main);
  // Back to the window system's top-left coordinates.
  const qreal primaryHeight = screens.empty() ? 0 : screens.front().frame.height();
  const QRectF placed = flippedFrame(QRectF(origin, QSizeF(size)), primaryHeight).translated(session_.primaryTopLeft());
  const QRect target = placed.toAlignedRect();
  // An unchanged target leaves a running move alone.
  if (panel->geometry() == target) return;
  // A visible panel glides there over 200 ms unless motion is reduced; a hidden one jumps. The
  // animation is made once and reused, and it is stopped before each new target.
  if (panel->isVisible() && !reduceMotion()) {
    if (move_ == nullptr) {
      move_ = new QVariantAnimation(this);
      move_->setDuration(200);
      move_->setEasingCurve(QEasingCurve::InOutQuad);
      connect(move_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (panel_) panel_->setGeometry(value.toRect());
      });
    }
    move_->stop();
    move_->setStartValue(panel->geometry());
    move_->setEndValue(target);
    move_->start();
  } else {
    panel->setGeometry(target);
  }
}

}  // namespace tarrow::manager::setup
