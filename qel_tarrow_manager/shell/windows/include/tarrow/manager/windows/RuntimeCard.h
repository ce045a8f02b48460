// The card in which the user runs one gateway by hand: its status pills under a notice
// band (the last start or port error, with an action that ends the service's own
// leftover gateway), start, stop and refresh, the gateway's address, and the port
// setting. Everything it shows belongs to the ServerRuntime; the card keeps only the
// text being typed into the port field. Each part redraws on the runtime's signals of
// the properties it shows.
// Main thread only.
#pragma once

#include <QUrl>
#include <QWidget>

class QLabel;

namespace tarrow::manager {
class ServerManager;
class ServerRuntime;
}  // namespace tarrow::manager

namespace tarrow::manager::kit {
class CardNoticeLayer;
class ChromeButton;
class NoticeClock;
class StatusPillsRow;
}  // namespace tarrow::manager::kit

namespace tarrow::manager::windows {

class GatewayPortSetting;
class RuntimeActionRow;

// "host:port" of a gateway URL; the scheme's default port when the URL names none.
QString gatewayAddressText(const QUrl& url);

class RuntimeCard : public QWidget {
  Q_OBJECT
 public:
  // `manager` must not be null: every action needs it. An embedded card (inside the
  // guided setup) has no frame and no port setting.
  RuntimeCard(ServerManager* manager, ServerRuntime* server, bool embedded, QWidget* parent = nullptr,
              kit::NoticeClock* clock = nullptr);

  // The refresh button's body, shared with the guided setup's refresh buttons.
  static void refresh(ServerRuntime* server);

  ServerRuntime* server() const { return server_; }
  bool isEmbedded() const { return embedded_; }
  const QString& portText() const { return portText_; }
  // What the card derives from the runtime.
  std::optional<QString> noticeText() const;
  std::optional<QString> portOccupiedNotice() const;
  bool isPortEditable() const;
  bool isPortChanged() const;
  // Whether the address sits beside the buttons (wide) or below them (narrow).
  bool isWideLayout() const;

  kit::ChromeButton* startButton() const { return start_; }
  kit::ChromeButton* stopButton() const { return stop_; }
  kit::ChromeButton* refreshButton() const { return refresh_; }
  kit::CardNoticeLayer* noticeLayer() const { return notice_; }
  kit::StatusPillsRow* pills() const { return pills_; }
  GatewayPortSetting* portSetting() const { return portSetting_; }  // null when embedded
  QString addressText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();
  void syncPills();
  void syncNotice();
  void syncButtons();
  void syncPort();
  void syncPortSetting();
  void applyPort();

  ServerManager* manager_;
  ServerRuntime* server_;
  bool embedded_;
  QString portText_;
  qint64 shownPort_;
  kit::StatusPillsRow* pills_;
  kit::CardNoticeLayer* notice_;
  kit::ChromeButton* start_;
  kit::ChromeButton* stop_;
  kit::ChromeButton* refresh_;
  QLabel* address_;
  RuntimeActionRow* actions_;
  GatewayPortSetting* portSetting_ = nullptr;
};

}  // namespace tarrow::manager::windows
