// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import TarvokPortal.Visuals

// The keyboard's mark: an accent outline just outside the control that has the focus. Place it
// inside the control, filling it; it reaches `gap` beyond its edges.
Rectangle {
    property real gap: 3
    // The corner radius of what it surrounds.
    property real innerRadius: 0

    anchors.fill: parent
    anchors.margins: -gap
    radius: innerRadius + gap
    color: "transparent"
    border.color: PortalTheme.accent
    border.width: 2.5
    Accessible.ignored: true
}
