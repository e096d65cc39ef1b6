// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "DrawList.h"
#include "PortalEdge.h"

#include <QRandomGenerator>
#include <QSizeF>
#include <QString>

#include <array>
#include <vector>

// The portal's canvases as pure functions of their inputs and the frame time t (seconds since
// 1 January 2001 UTC). Each returns everything one frame draws; the Qt Quick items only paint it.
namespace portal::visuals {

namespace VortexColors {
inline const QColor aqua = rgb(0.35, 0.95, 0.90);
inline const QColor blue = rgb(0.25, 0.55, 1.0);
inline const QColor violet = rgb(0.62, 0.38, 1.0);
inline const QColor core = rgb(0.03, 0.04, 0.10);
} // namespace VortexColors

inline const std::array<QColor, 5> iridescentPastel = {
    rgb(1, 0.55, 0.78), rgb(1, 0.88, 0.5), rgb(0.5, 1, 0.78), rgb(0.55, 0.78, 1), rgb(0.78, 0.6, 1),
};
inline const QColor styleWarm = rgb(1, 0.78, 0.55);

// Below these the animated views draw nothing and stop asking for frames.
constexpr double shimmerThreshold = 0.01;
constexpr double ringThreshold = 0.01;
constexpr double dustThreshold = 0.001;

DrawList vortexRing(QSizeF size, PortalEdge edge, double radius, double t, double openness, bool reduceMotion);

DrawList portalEdgeGlow(QSizeF size, PortalEdge edge, double intensity, double width, const QColor &tint);

DrawList iridescentGlow(QSizeF size, PortalEdge edge, double intensity, double reach, double t);

struct Mote {
    double x = 0;     // start along the path, fraction of one cycle
    double y = 0;     // vertical position, fraction of the height
    double size = 1;  // radius in points
    double speed = 1; // travel and twinkle rate
    double phase = 0; // wobble and twinkle offset
    double drift = 0; // wobble amplitude factor
};

std::vector<Mote> makeMotes(int count, QRandomGenerator &random);

DrawList dustParticles(QSizeF size, PortalEdge edge, double intensity, double reach,
                       const std::vector<Mote> &motes, double t);

// The arrival styles the Mac can choose; anything unknown is the default (iris).
enum class ArrivalStyle { flash, comet, vortex, standard };
ArrivalStyle arrivalStyle(const QString &name);

// One layer of an arrival style, back to front, with the inputs it is given.
struct StyleLayer {
    enum class Kind { edgeGlow, dust, iridescent, vortex };
    Kind kind = Kind::edgeGlow;
    double intensity = 0;
    double width = 0;  // edge glow band width
    QColor tint;       // edge glow wash
    int count = 0;     // dust motes
    double reach = 0;  // dust and shimmer, fraction of the width
    double radius = 0; // vortex ring
    double openness = 0;
    bool reduceMotion = false;
};

// The stack for a style name at an intensity, in a view `width` points wide.
std::vector<StyleLayer> styleLayers(const QString &style, double intensity, bool reduceMotion, double width);

} // namespace portal::visuals
