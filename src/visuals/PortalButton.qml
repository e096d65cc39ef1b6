// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import QtQuick.Templates as T
import TarvokPortal.Visuals

// A button drawn by whatever it holds: its `contentItem` is the look, this adds what a button
// owes the keyboard and the screen reader. Tab reaches it, Space and Enter press it, the focus
// ring shows while the keyboard is on it, and `text` is its accessible name.
T.AbstractButton {
    id: control

    // The corner radius of the look, for the ring around it.
    property real ringRadius: 0

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: false

    // The screen reader's press: the template leaves it unanswered in this Qt. This Qt also
    // reports a disabled item as available, so the guard is here.
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    FocusRing {
        objectName: "focusRing"
        z: 1
    visible: control.visualFocus
        innerRadius: control.ringRadius
    }
}
