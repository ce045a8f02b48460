/*
 * Builds the first-run welcome card. It is a fixed-size frameless window split into two parts: a
 * painted brand panel on the left, and on the right a headline, three clickable place rows inside
 * a shadowed card, and a confirm button. WelcomeView takes two callbacks. A click on a place row
 * passes that row's index, cast to WelcomePlace, to the place callback. The confirm button, Return
 * and Enter all reach the confirm callback. makeWelcomeWindow wraps the view in a translucent
 * top-level window whose callbacks also close it, centres it on the primary screen and returns it
 * to the caller. selectServiceForPlace can be called from the place callback to move the manager's
 * selection.
 */
#include "tarrow/manager/windows/WelcomeView.h"

#include "tarrow/manager/ServerManager.h"
#include "tarrow/manager/kit/Assets.h"
#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Marks.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarrow::manager::windows {

using namespace kit;

// Only the shelf place changes the selection. It picks the first server, in manager.servers()
// order, whose definition reports the houdini service mark kind. If no server does, the selection
// is left as it was, and the other places always keep the previous selection.
void selectServiceForPlace(ServerManager& manager, WelcomePlace place) {
  if (place != WelcomePlace::houdiniShelf) return;
  for (ServerRuntime* server : manager.servers()) {
    if (server->definition().serviceMarkKind() == ServiceMarkKind::houdini) {
      manager.setSelectedServerID(server->definition().id);
      return;
    }
  }
}

namespace {

// Takes alpha as a 0–1 fraction. The three shades below are handed to TextLabel by address, which
// is why they are argument-less functions rather than constants.
QColor white(qreal alpha) {
  QColor color = Qt::white;
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}
QColor whiteFull() { return white(1); }
QColor whiteTagline() { return white(0.6); }
QColor whiteSlogan() { return white(0.82); }

// Shared by the view's background fill and the brand panel's clip, so the dark panel is rounded
// exactly where the card is.
constexpr qreal kCardRadius = 12;
// The right column takes the rest of the card with stretch 1. With the 720-wide card that is 470
// px, or 402 px inside its 34 px margins.
constexpr int kLeftWidth = 250;

// The dark brand panel: gradient, lime glow and ring, cut at its edges and at the
// card's rounded corners.
class BrandPanel : public QWidget {
 public:
  // Logo, name and tagline stack from the top. The stretch then pushes the wrapping slogan to the
  // bottom, where it has 250 − 68 = 182 px of width.
  explicit BrandPanel(QWidget* parent) : QWidget(parent) {
    setFixedWidth(kLeftWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(34, 34, 34, 34);
    column->setSpacing(0);
    logo_ = new TarrowLogo(78, TarrowLogo::Style::color, this);
    column->addWidget(logo_);
    column->addSpacing(22);
    QFont name = kitFont(25, QFont::DemiBold);
    column->addWidget(new TextLabel(QStringLiteral("Tarrow"), name, &whiteFull, this));
    column->addSpacing(7);
    QFont tagline = kitFont(10, QFont::Medium);
    tagline.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    column->addWidget(new TextLabel(QStringLiteral("LOCAL SERVICE FRAMEWORK"), tagline, &whiteTagline, this));
    column->addStretch(1);
    auto* slogan = new TextLabel(QStringLiteral("多种服务，一个入口。\n让 Agent 调用，让人统一管理。"), kitFont(15),
                                 &whiteSlogan, this);
    slogan->setWrapping(true);
    column->addWidget(slogan);
  }

 protected:
  // The clip is the card outline at the origin, which lines up because the panel sits at the
  // view's left edge with no margins, intersected with the panel's own rectangle. Fills therefore
  // stop at the panel's right edge and are rounded only at the card's left corners.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card's corners, in this panel's coordinates, and the panel's own edges.
    QPainterPath card = continuousRoundedRect(QRectF(QPointF(0, 0), QSizeF(WelcomeView::cardSize())), kCardRadius);
    painter.setClipPath(card.intersected([this] {
      QPainterPath own;
      own.addRect(QRectF(rect()));
      return own;
    }()));
    QLinearGradient backdrop(QPointF(0, 0), QPointF(width(), height()));
    backdrop.setColorAt(0, Palette::welcomePanelTop());
    backdrop.setColorAt(1, Palette::welcomePanelBottom());
    painter.fillRect(rect(), backdrop);
    // The glow: 240 across, its frame moved 50 left and 40 up.
    QRectF glowFrame(-50, -40, 240, 240);
    // The centre is (−50 + 120, −40 + 120) = (70, 80) and the radius 120 reaches the frame's
    // edges. The glow fades from limeGlow to the same colour at zero alpha.
    QRadialGradient glow(glowFrame.center(), 120);
    glow.setColorAt(0, Palette::limeGlow());
    QColor clear = Palette::limeGlow();
    clear.setAlpha(0);
    glow.setColorAt(1, clear);
    painter.fillRect(glowFrame, glow);
    // The ring: 210 across, aligned to the bottom-trailing corner, moved 86 right, 88 down.
    QRectF ringFrame(width() - 210 + 86, height() - 210 + 88, 210, 210);
    QColor ring = Palette::lime();
    ring.setAlphaF(0.14f);
    painter.setPen(QPen(ring, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the 1 px stroke on pixel centres so it stays crisp.
    painter.drawEllipse(ringFrame.adjusted(0.5, 0.5, -0.5, -0.5));
    // The logo's lime glow (radius 14, no offset).
    QPainterPath logo;
    // By paint time the layout has placed logo_, so its geometry is already in this panel's
    // coordinates.
    logo.addRoundedRect(QRectF(logo_->geometry()), 18, 18);
    drawSoftShadow(painter, logo, Palette::limeGlow(), 14, QPointF(0, 0));
  }

 private:
  // Kept only so paintEvent can find where the layout placed the logo.
  TarrowLogo* logo_;
};

// The white card around the three places.
class PlacesCard : public QWidget {
 public:
  explicit PlacesCard(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is inset half a pixel for the hairline, and the bottom is pulled in by 2.5, so
    // the widget's lowest pixels lie outside the card shape. Shadow, fill and stroke are drawn in
    // that order so the fill covers the shadow inside the card.
    QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5), 10);
    drawCardShadow(painter, shape);
    painter.fillPath(shape, Palette::cardBackground());
    strokeHairline(painter, shape, Palette::hairline());
  }
};

}  // namespace

// ---- confirm button

WelcomeConfirmButton::WelcomeConfirmButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setFont(kitFont(12, QFont::DemiBold));
  setCursor(Qt::PointingHandCursor);
}

QSize WelcomeConfirmButton::sizeHint() const {
  QFontMetrics metrics(font());
  // Adds 17 px each side and 9 px above and below the text. For example, a 90 px wide title with a
  // 16 px line height gives 124 × 34.
  return {metrics.horizontalAdvance(text()) + 34, metrics.height() + 18};
}

void WelcomeConfirmButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pressed button both darkens to limePressed and drops to 0.9 opacity.
  painter.setOpacity(isDown() ? 0.9 : 1);
  painter.fillPath(continuousRoundedRect(QRectF(rect()), 7), isDown() ? Palette::limePressed() : Palette::lime());
  painter.setPen(Palette::ink());
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- places

WelcomeLocationRow::WelcomeLocationRow(QWidget* icon, const QString& title, const QString& detail, QWidget* parent)
    : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // The row is one button with no text of its own, so its title and detail are exposed to
  // accessibility here.
  setAccessibleName(title);
  setAccessibleDescription(detail);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 10, 0, 10);
  row->setSpacing(12);
  auto* iconFrame = new QWidget(this);
  iconFrame->setFixedSize(30, 30);
  auto* centred = new QHBoxLayout(iconFrame);
  centred->setContentsMargins(0, 0, 0, 0);
  centred->addWidget(icon, 0, Qt::AlignCenter);
  // The icon and both labels let mouse events pass through, so a press anywhere in the row lands
  // on the row button itself.
  iconFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(iconFrame);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* titleLabel = new TextLabel(title, kitFont(12, QFont::DemiBold), &Palette::textPrimary, this);
  titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(titleLabel);
  auto* detailLabel = new TextLabel(detail, kitFont(11), &Palette::textSecondary, this);
  detailLabel->setWrapping(true);
  detailLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(detailLabel);
  // The text column takes all the width left after the 30 px icon and the 12 px gap.
  row->addLayout(texts, 1);
}

// Both hints come from the layout, so the row grows taller when the wrapping detail label needs
// more lines at a narrow width.
QSize WelcomeLocationRow::sizeHint() const { return layout()->sizeHint(); }
int WelcomeLocationRow::heightForWidth(int width) const { return layout()->heightForWidth(width); }

// ---- the view

WelcomeView::WelcomeView(std::function<void()> onConfirm, std::function<void(WelcomePlace)> onOpenPlace,
                         QWidget* parent)
    : QWidget(parent) {
  // The view, the window in makeWelcomeWindow and both painted outlines all use cardSize.
  setFixedSize(cardSize());
  auto* split = new QHBoxLayout(this);
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);
  split->addWidget(new BrandPanel(this));

  auto* right = new QVBoxLayout;
  right->setContentsMargins(34, 42, 34, 28);
  right->setSpacing(0);
  right->addWidget(new TextLabel(QStringLiteral("欢迎来到 Tarrow"), kitFont(24, QFont::DemiBold), &Palette::textPrimary, this));
  right->addSpacing(8);
  auto* description = new TextLabel(QStringLiteral("面向 Agent 的本机服务框架，统一接入、运行和管理各种工具服务。"),
                                    kitFont(13), &Palette::textSecondary, this);
  description->setWrapping(true);
  right->addWidget(description);
  right->addSpacing(28);
  right->addWidget(new TextLabel(QStringLiteral("从这三个位置开始"), kitFont(12, QFont::DemiBold), &Palette::textPrimary, this));
  right->addSpacing(12);

  auto* places = new PlacesCard(this);
  auto* placeColumn = new QVBoxLayout(places);
  placeColumn->setContentsMargins(10, 10, 10, 12);
  placeColumn->setSpacing(0);
  // rows_[i] is cast to WelcomePlace in the loop below, so the array order must follow the enum
  // order.
  rows_[0] = new WelcomeLocationRow(new TarrowLogo(30, TarrowLogo::Style::mono), QStringLiteral("菜单栏"),
                                    QStringLiteral("从右上角 Tarrow 图标进入服务面板。"), places);
  rows_[1] = new WelcomeLocationRow(new FeatureIcon(ChromeGlyph::panel, true), QStringLiteral("控制中心"),
                                    QStringLiteral("查看所有服务，启动、停止服务并管理插件。"), places);
  rows_[2] = new WelcomeLocationRow(new FeatureIcon(ChromeGlyph::houdini, true), QStringLiteral("Houdini Shelf"),
                                    QStringLiteral("在 Houdini 的 qel-agent Shelf 中连接当前会话。"), places);
  for (int i = 0; i < 3; ++i) {
    placeColumn->addWidget(rows_[i]);
    const auto place = static_cast<WelcomePlace>(i);
    // The callback is captured by value, and an empty one is skipped, so callers may pass {}.
    connect(rows_[i], &QAbstractButton::clicked, this, [onOpenPlace, place] {
      if (onOpenPlace) onOpenPlace(place);
    });
  }
  right->addWidget(places);
  // The stretch takes the spare height and the fixed 20 px keeps at least that gap above the
  // footer.
  right->addStretch(1);
  right->addSpacing(20);

  auto* footer = new QHBoxLayout;
  auto* note = new TextLabel(QStringLiteral("服务统一显示在菜单栏，需要时打开控制中心即可。"), kitFont(11),
                             &Palette::textSecondary, this);
  footer->addWidget(note);
  footer->addStretch(1);
  confirm_ = new WelcomeConfirmButton(QStringLiteral("确认，开始使用"), this);
  footer->addWidget(confirm_);
  right->addLayout(footer);
  split->addLayout(right, 1);

  connect(confirm_, &QAbstractButton::clicked, this, [onConfirm] {
    if (onConfirm) onConfirm();
  });
  // The default action: Return anywhere in the window confirms.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    // QShortcut's default context is the whole window. Routing through click() fires clicked, so
    // Return runs the same single confirm handler as a mouse click.
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    connect(shortcut, &QShortcut::activated, confirm_, &QAbstractButton::click);
  }
}

void WelcomeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The window is translucent, so everything outside this rounded fill stays transparent.
  painter.fillPath(continuousRoundedRect(QRectF(QPointF(0, 0), QSizeF(cardSize())), kCardRadius),
                   Palette::windowBackground());
}

// Borderless: dragging the background moves the window.
void WelcomeView::mousePressEvent(QMouseEvent* event) {
  // Presses taken by the place rows or the confirm button do not arrive here. For example, a press
  // at (500, 300) while the window is at (400, 200) stores the offset (100, 100).
  if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - window()->pos();
  QWidget::mousePressEvent(event);
}

void WelcomeView::mouseMoveEvent(QMouseEvent* event) {
  // With that offset, moving to (520, 310) puts the window at (420, 210). buttons() reports
  // whether the left button is still held during the move.
  if (event->buttons() & Qt::LeftButton) window()->move(event->globalPosition().toPoint() - dragOffset_);
  QWidget::mouseMoveEvent(event);
}

QWidget* makeWelcomeWindow(std::function<void()> onConfirm, std::function<void(WelcomePlace)> onOpenPlace) {
  auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
  // Without a translucent background, the square corners outside the painted card would show.
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setWindowTitle(QStringLiteral("欢迎来到 Tarrow"));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  // Closing hides the window and keeps it: the host shows the same window again at the
  // next launch request.
  auto* view = new WelcomeView(
      [window, onConfirm] {
        // The caller's callback runs first and the window closes after it, for both confirm and
        // place.
        if (onConfirm) onConfirm();
        window->close();
      },
      [window, onOpenPlace](WelcomePlace place) {
        if (onOpenPlace) onOpenPlace(place);
        window->close();
      },
      window);
  layout->addWidget(view);
  window->setFixedSize(WelcomeView::cardSize());
  // If there is no primary screen, the window keeps its default position. For example, an
  // available area of 1920 × 1040 at the origin has its centre at (959, 519), which puts the 720 ×
  // 510 frame's top-left at (600, 265).
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), WelcomeView::cardSize());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  return window;
}

}  // namespace tarrow::manager::windows
