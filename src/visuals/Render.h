#pragma once

#include "DrawList.h"

#include <QImage>
#include <QPainter>

namespace portal::visuals {

// Runs a canvas's operations on a painter whose coordinates are canvas points. `scale` is the
// painter's device pixels per point, which sets the resolution of the blurred operations.
void paintDrawList(QPainter &painter, const DrawList &list, double scale);

// The canvas alone, transparent outside what it draws, `scale` pixels per point
// (premultiplied ARGB32, device pixel ratio set to `scale`).
QImage renderDrawList(const DrawList &list, QSizeF size, double scale);

// Only the part of the canvas the operations can touch: `rect` (canvas points) and its pixels.
// Most of the portal's canvases light a band along one edge, so this is a fraction of the screen.
struct Layer {
    QImage image;
    QRectF rect;
};
Layer renderLayer(const DrawList &list, QSizeF size, double scale);

QPainter::CompositionMode compositionMode(Blend blend);

// Gaussian blur of standard deviation `sigma` pixels, in place, approximated by three box passes
// per direction (transparent outside the image).
void gaussianBlur(QImage &image, double sigma);

} // namespace portal::visuals
