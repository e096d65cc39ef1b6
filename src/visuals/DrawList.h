// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QColor>
#include <QGradientStops>
#include <QPainterPath>
#include <QPointF>
#include <QTransform>
#include <QVector>

#include <vector>

namespace portal::visuals {

enum class Blend { normal, screen, plusLighter };

// What fills a shape. Gradient geometry is in the op's own coordinates (before its transform).
struct Paint {
    enum class Kind { solid, linear, radial, conic };
    Kind kind = Kind::solid;
    QColor colour;          // solid
    QPointF start, end;     // linear: from start to end; radial and conic: start is the centre
    double startRadius = 0; // radial
    double endRadius = 0;   // radial
    // Stops as (location, colour). For a conic paint, locations run clockwise on screen from
    // the +x direction, one full turn from 0 to 1.
    QGradientStops stops;
};

struct Stroke {
    double width = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    double miterLimit = 10;
    QVector<qreal> dash; // on, off... in points; empty for a solid line
    double dashPhase = 0;
};

// One fill or stroke of a canvas, in canvas points.
struct DrawOp {
    enum class Kind { fill, stroke };
    Kind kind = Kind::fill;
    QPainterPath path;
    QTransform transform; // applied to path and paint, on a copy of the drawing state
    Paint paint;
    Stroke stroke;        // for strokes
    double opacity = 1;
    Blend blend = Blend::normal; // how this op meets what the canvas already holds
    double blur = 0;             // Gaussian blur radius in points (σ), applied to this op alone
    // The op's smallest detail in points (0: sharp); a soft op is painted at a few pixels per
    // detail and scaled up, as a blurred one is.
    double detail = 0;
};

// A whole canvas: its operations in order, and how the finished canvas meets what lies beneath.
struct DrawList {
    std::vector<DrawOp> ops;
    Blend composite = Blend::normal;
    // The first `fixedOps` operations depend only on the view's inputs, not on the frame time, so
    // an item may keep them painted while only the time advances.
    size_t fixedOps = 0;
    // The smallest detail of the picture in points (0: as sharp as the pixels allow). A soft canvas
    // is painted at a few pixels per detail and scaled up when it is composited.
    double smallestDetail = 0;
};

inline QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

inline QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

inline QColor clear()
{
    return QColor(0, 0, 0, 0);
}

} // namespace portal::visuals
