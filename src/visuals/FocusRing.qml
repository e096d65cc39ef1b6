// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import TarvokPortal.Visuals

// The keyboard's mark: an accent outline around the control that has the focus, with a thin dark
// line inside it so it reads on a picture of the same blue. Place it inside the control, filling
// it; it reaches `gap` beyond the control's edges (0 keeps it inside, where a clip would cut it).
Rectangle {
    property real gap: 3
    // The corner radius of what it surrounds.
    property real innerRadius: 0

    anchors.fill: parent
    anchors.margins: -gap
    radius: innerRadius + gap
    color: "transparent"
    border.color: PortalTheme.accent
    border.width: 3
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        anchors.margins: parent.border.width
        radius: Math.max(0, parent.radius - parent.border.width)
        color: "transparent"
        border.color: Qt.rgba(0, 0, 0, 0.6)
        border.width: 1
    }
}
