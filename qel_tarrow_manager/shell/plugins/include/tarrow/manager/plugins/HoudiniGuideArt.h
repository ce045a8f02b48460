// The two guide illustrations of the Houdini setup, drawn by our own painter code as
// small mock-ups of Houdini's dark shelf interface: the "+" menu of the shelf tabs
// opening Shelves → qel-agent, and the qel-agent shelf with its Start, Stop and Status
// tools. The build writes them as PNG files among the bundle's resources, where the
// guide cards look for them by name. The colours are fixed: the mock-ups look like the
// host's interface in both appearances. Needs a QGuiApplication (fonts); any thread
// that may paint on QImage.
#pragma once

#include <QImage>
#include <QRectF>
#include <filesystem>
#include <optional>
#include <string>

class QPainter;

namespace tarrow::manager::plugins {

enum class HoudiniGuide { shelf, start };

// The illustration drawn into `rect` (a 76 : 27 area; others are letterboxed).
void paintHoudiniGuide(QPainter& painter, const QRectF& rect, HoudiniGuide guide);
// The illustration at twice the size the cards usually show it.
QImage renderHoudiniGuide(HoudiniGuide guide);
// Writes "houdini-shelf-guide.png" and "houdini-start-guide.png" into `folder`
// (created when missing), each replaced atomically. None on success, else the reason.
std::optional<std::string> writeHoudiniGuideImages(const std::filesystem::path& folder);

}  // namespace tarrow::manager::plugins
