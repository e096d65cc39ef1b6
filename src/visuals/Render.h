// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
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
// `source` (pixels of `image`; empty for all of it) is shown in `rect` (canvas points). It may hold
// fewer pixels than `rect` covers on screen (a soft canvas); the compositor scales it up with
// linear filtering. The patches of one frame share one image, each in its own part.
struct Layer {
    QImage image;
    QRectF rect;
    QRect source;
    QRect sourceRect() const { return source.isEmpty() ? image.rect() : source; }
};
// The whole canvas as one layer at `scale`, every operation painted (the straightforward road,
// kept as the reference the faster one is measured against).
Layer renderLayer(const DrawList &list, QSizeF size, double scale);

// Operations [first, last) as patches: operations whose touched pixels overlap share a patch and
// patches never overlap, so compositing them one by one gives the same picture as one layer.
// Each patch is painted only as finely as its operations need (see `layerScale`); all of them
// into one image with one painter, since setting up a painter costs more than a small patch.
std::vector<Layer> renderPatches(const DrawList &list, QSizeF size, double scale, size_t first, size_t last);

// Pixels per point a layer of `ops[which]` needs, at most `scale`: a layer of blurred operations
// only or of a soft canvas (`list`) carries nothing finer than its blur or detail.
double layerScale(const DrawList &list, const std::vector<DrawOp> &ops, const std::vector<size_t> &which,
                  double scale);

// What an item paints on each frame: the time-independent operations stay painted until the
// inputs change (`invalidate`), and only the rest is painted again.
class LayerPainter {
public:
    const std::vector<Layer> &paint(const DrawList &list, QSizeF size, double scale);
    void invalidate() { m_valid = false; }
    // Painted layers kept from an earlier frame in the last `paint` (for tests).
    size_t reusedLayers() const { return m_reused; }

private:
    std::vector<Layer> m_fixed;
    size_t m_fixedOps = 0;
    QSizeF m_size;
    double m_scale = 0;
    bool m_valid = false;
    size_t m_reused = 0;
    std::vector<Layer> m_layers;
};

QPainter::CompositionMode compositionMode(Blend blend);

// Gaussian blur of standard deviation `sigma` pixels, in place, approximated by three box passes
// per direction (transparent outside the image).
void gaussianBlur(QImage &image, double sigma);

} // namespace portal::visuals
