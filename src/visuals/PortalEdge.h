// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QtGlobal>

namespace portal::visuals {

// The screen edge at which the portal opens. Every view mirrors its horizontal geometry for
// trailing, so the same numbers describe both sides.
enum class PortalEdge { leading, trailing };

// x measured from the portal's edge, in a canvas of the given width.
inline double fromEdge(PortalEdge edge, double width, double x)
{
    return edge == PortalEdge::leading ? x : width - x;
}

// +1 when "into the screen" is +x (leading), -1 otherwise.
inline double inward(PortalEdge edge)
{
    return edge == PortalEdge::leading ? 1.0 : -1.0;
}

} // namespace portal::visuals
