/*
 * Draws numbered boxes onto a copy of a raster with cairo, and rescales rasters. `annotate` turns
 * the image into a cairo surface with `surfaceOf`, strokes each mark's box in a colour chosen by
 * the mark's source, then places a filled rounded label holding the mark's id beside the box, and
 * reads the surface back with `rasterOf`. `resize` paints the source surface scaled onto a new
 * ARGB32 surface. Both return nullopt when the image is empty or a surface cannot be made.
 */
#include "tarrow/deskwarden/Annotator.h"

#include <cmath>
#include <string>

#include <cairo.h>

#include "RasterSurface.h"
#include "tarrow/desktop/CairoPath.h"

namespace tarrow::deskwarden {

namespace {

void roundedRectangle(cairo_t* cr, const desktop::Rect& r, double radius) {
  desktop::roundedRectanglePath(cr, r.minX(), r.minY(), r.absWidth(), r.absHeight(), radius);
}

}  // namespace

// Example with H=200, box x 100, y 50..70, tw=10, th=12: boxMinY=130, boxMaxY=150, x=85, y=134,
// giving a label at (85, 54), 14 by 12, left of the box and centred on its middle (y 60). With box
// x 3 instead, x would be -12, so the label moves inside the box's top-left corner at (3, 50).
desktop::Rect Annotator::labelRect(const desktop::Rect& box, double tw, double th, double H) {
  // Worked out with the origin at the bottom-left corner, y upwards, as the
  // label rules are stated; converted back at the end.
  double boxMinY = H - box.maxY(), boxMaxY = H - box.minY();
  double midY = (boxMinY + boxMaxY) / 2;
  double x = box.minX() - tw - 5, y = midY - th / 2;
  if (x < 0) {
    x = box.minX();
    y = boxMaxY - th;
  }
  // Keeps the label from running past the top edge of the image.
  if (y + th > H) y = H - th;
  // The extra 4 in width leaves 2 units on each side of the text, matching the +2 at which
  // `annotate` starts drawing it.
  return {x, H - (y + th), tw + 4, th};
}

std::optional<desktop::Raster> Annotator::annotate(const desktop::Raster& image, const std::vector<Mark>& marks) {
  if (image.empty()) return std::nullopt;
  cairo_surface_t* surface = surfaceOf(image);
  if (!surface) return std::nullopt;
  cairo_t* cr = cairo_create(surface);
  double H = image.height();
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 9);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  for (const auto& mark : marks) {
    // OCR marks get one colour and every other source the accessibility colour.
    Color color = mark.source == UICandidate::Source::ocr ? ocrColor : accessibilityColor;
    desktop::Rect box = mark.rect.standardized();
    // Inset by half a unit; a box so small that the inset leaves a null rectangle gets no outline,
    // but still gets its label.
    desktop::Rect stroke = box.insetBy(0.5, 0.5);
    if (!stroke.isNull()) {
      cairo_set_source_rgba(cr, color.r, color.g, color.b, 1.0);
      cairo_set_line_width(cr, 1.5);
      cairo_rectangle(cr, stroke.minX(), stroke.minY(), stroke.absWidth(), stroke.absHeight());
      cairo_stroke(cr);
    }
    std::string label = std::to_string(mark.id);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, label.c_str(), &extents);
    // All labels share the font's height, so they line up regardless of which digits they hold.
    double tw = extents.x_advance, th = font.height;
    desktop::Rect rect = labelRect(box, tw, th, H);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, 0.85);
    roundedRectangle(cr, rect, 3);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    // The baseline sits one ascent below the label's top, so the glyphs start at the label's top
    // edge.
    cairo_move_to(cr, rect.minX() + 2, rect.minY() + font.ascent);
    cairo_show_text(cr, label.c_str());
  }
  // The context is released first; the surface outlives it until `rasterOf` has read it.
  cairo_destroy(cr);
  desktop::Raster out = rasterOf(surface);
  cairo_surface_destroy(surface);
  return out;
}

std::optional<desktop::Raster> Annotator::resize(const desktop::Raster& image, int width, int height) {
  // A same-size request returns the input untouched, ahead of the empty check, so an empty image
  // asked for its own size comes back as is.
  if (image.width() == width && image.height() == height) return image;
  if (image.empty() || width <= 0 || height <= 0) return std::nullopt;
  cairo_surface_t* source = surfaceOf(image);
  if (!source) return std::nullopt;
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    cairo_surface_destroy(target);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(target);
  // Example: 200x100 to 100x50 gives a scale of 0.5 on both axes.
  cairo_scale(cr, static_cast<double>(width) / image.width(), static_cast<double>(height) / image.height());
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_destroy(cr);
  desktop::Raster out = rasterOf(target);
  cairo_surface_destroy(source);
  cairo_surface_destroy(target);
  return out;
}

}  // namespace tarrow::deskwarden
