// The two steps inside Blender after the add-on is installed: enable it in the
// preferences, then start it from the 3D view's sidebar with the gateway port. Two
// guide cards with drawn mock-ups; the second names the port. No state and no
// actions. Main thread only.
#pragma once

#include "tarrow/manager/installpanes/GuideMockup.h"

#include <QString>
#include <QWidget>

namespace tarrow::manager::installpanes {

// The preferences mock-up (showsPanel false; it shows no port) or the sidebar
// mock-up with `gatewayPort`.
MockupScene blenderGuideScene(bool showsPanel, qint64 gatewayPort);

// The second card's caption for `gatewayPort`.
QString blenderStartCaption(qint64 gatewayPort);

class BlenderGuides : public QWidget {
  Q_OBJECT
 public:
  explicit BlenderGuides(qint64 gatewayPort, QWidget* parent = nullptr);
};

}  // namespace tarrow::manager::installpanes
