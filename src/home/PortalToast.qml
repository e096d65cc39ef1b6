// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import TarvokPortal.Visuals

// The short message at the bottom of the screen. It rises from the bottom edge and fades in on
// the quick spring, and sinks and fades out with a 0.25 s ease-out.
Item {
    id: toast

    // The text, or null.
    property var text: null
    readonly property bool shown: text !== null && text !== undefined
    property string content: ""
    // 0 away, 1 in place; past 1 while the spring overshoots.
    property real presence: 0
    // Follows `text` itself: a handler on `shown` could run before that binding has seen the
    // change.
    property bool up: false
    onTextChanged: {
        const now = text !== null && text !== undefined;
        if (now)
            content = text;
        if (now === up)
            return;
        up = now;
        entering.stop();
        leaving.stop();
        if (now)
            entering.start();
        else
            leaving.start();
    }
    // Made with something to show: in place at once.
    Component.onCompleted: {
        if (text !== null && text !== undefined) {
            content = text;
            up = true;
            presence = 1;
        }
    }

    NumberAnimation {
        id: entering
        target: toast
        property: "presence"
        to: 1
        duration: PortalTheme.springFast.duration
        easing: PortalTheme.springFast.easing
    }
    NumberAnimation {
        id: leaving
        target: toast
        property: "presence"
        to: 0
        duration: 250
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }

    visible: presence > 0

    Rectangle {
        id: capsule
        objectName: "toastCapsule"
        anchors.horizontalCenter: parent.horizontalCenter
        y: toast.height - (24 + height) * toast.presence
        width: Math.min(label.implicitWidth + 32, toast.width - 32)
        height: label.implicitHeight + 24
        radius: height / 2
        color: PortalTheme.surface
        opacity: Math.min(1, toast.presence)
        Accessible.role: Accessible.AlertMessage
        Accessible.ignored: !toast.visible
        Accessible.name: toast.content

        Text {
            textFormat: Text.PlainText
            id: label
            objectName: "toastText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, toast.width - 64)
            text: toast.content
            color: PortalTheme.text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
    }
}
