// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// The home screen's pure formulas: how the portal and the grid answer a drag and a launch, the
// grid's cell side, the throw decision and the card's lean. Times are seconds, lengths points.
namespace portal::home {

// Card targets of the gesture and the launch.
constexpr double liftScale = 1.05;
constexpr double launchTilt = 55;  // degrees
constexpr double launchScale = 0.7;
constexpr double launchFadeDelay = 0.15;
constexpr double launchFadeDuration = 0.2;
constexpr double launchCleanup = 0.8; // the card and the launch are cleared this long after it starts
constexpr double maxTilt = 35;
constexpr double throwSpeed = -800;       // points per second; strictly faster to the left throws
constexpr double throwZone = 0.3;         // of the grid's right edge
constexpr double gridRightWhenUnknown = 400;

// u² (3 − 2u), u clamped to 0..1.
double smoothstep(double u);

// The portal's pulse during a launch, t seconds after it began (none: no launch in flight).
// Opens over 0.2 s, holds until 0.45 s, closes by 0.8 s.
double launchPulse(std::optional<double> t);

// How far a dragged card opens the portal: 0.45 with its left edge at the screen edge, 0 from 55 %
// of the width on; not capped past the edge. None while nothing is dragged.
double dragPull(std::optional<double> dragX, double width);

// The larger of the launch pulse and the drag pull.
double portalOpenness(std::optional<double> t, std::optional<double> dragX, double width);

// How much the grid content recedes (0..0.12): a third of the drag pull without a launch, a pulse
// of its own during one, nothing with reduced motion.
double contentPress(std::optional<double> t, double pull, bool reduceMotion);

double blurRadius(double press);   // up to 14 points
double contentScale(double press); // up to 1.072, about the leading centre

// A grid cell's side for a screen width W: max(floor((W − 16) / 3), 40).
double cellSide(double width);

// Whether a released card goes into the portal: a flick faster than 800 points per second to the
// left, or the card's left edge within the left 30 % of the grid. Both comparisons are strict.
bool isThrow(double edgeX, double velocityX, double gridRight);

// The card's lean while dragged: −0.15 × dx, clamped to 0..35 degrees.
double followTilt(double dx);

// Where the launch sends the card's centre, as an offset from its cell's centre: 0.35 card widths
// plus 30 points left of the screen edge, and lower by 0.08 × the throw's vertical speed.
QPointF launchOffset(const QRectF &frame, double currentOffsetY, const QSizeF &velocity);

} // namespace portal::home
