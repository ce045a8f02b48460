// Square icon views: a service's logo (or a neutral tile with the server glyph for a
// service without one) and a glyph on a light rounded tile. Main thread only.
#pragma once

#include "tarrow/manager/ServerDefinition.h"
#include "tarrow/manager/kit/Glyphs.h"

#include <QWidget>
#include <optional>

namespace tarrow::manager::kit {

enum class ServiceMarkSize { panel, sidebar, detail, header };

struct MarkMetrics {
  qreal side;
  qreal cornerRadius;
  qreal glyphSize;
};
MarkMetrics markMetrics(ServiceMarkSize size);
// The logo image of a kind; none for `app` and `generic` (the fallback tile).
std::optional<QString> logoImage(ServiceMarkKind kind);

class ServiceMark : public QWidget {
  Q_OBJECT
 public:
  ServiceMark(ServiceMarkKind kind, ServiceMarkSize size, QWidget* parent = nullptr);
  ServiceMarkKind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ServiceMarkKind kind_;
  ServiceMarkSize size_;
};

MarkMetrics featureIconMetrics(bool compact);

class FeatureIcon : public QWidget {
  Q_OBJECT
 public:
  FeatureIcon(ChromeGlyph glyph, bool compact, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChromeGlyph glyph_;
  bool compact_;
};

}  // namespace tarrow::manager::kit
