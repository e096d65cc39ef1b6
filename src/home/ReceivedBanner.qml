// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import TarvokPortal.Visuals

// "Llegó del Mac": the last file saved from the Mac, at the top of the screen; pressing it opens
// where it was saved. It comes down from the top edge and fades in on the quick spring, and goes
// back up and out with a 0.3 s ease-out.
Item {
    id: banner

    // The model's {name, place, title, detail}, or null.
    property var received: null
    signal tapped

    readonly property bool shown: received !== null && received !== undefined
    // The last content stays while the banner leaves.
    property var content: ({ title: "", detail: "" })
    // 0 away, 1 in place; past 1 while the spring overshoots.
    property real presence: 0
    // Follows `received` itself: a handler on `shown` could run before that binding has seen
    // the change.
    property bool up: false
    onReceivedChanged: {
        const now = received !== null && received !== undefined;
        if (now)
            content = received;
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
        if (received !== null && received !== undefined) {
            content = received;
            up = true;
            presence = 1;
        }
    }

    NumberAnimation {
        id: entering
        target: banner
        property: "presence"
        to: 1
        duration: PortalTheme.springFast.duration
        easing: PortalTheme.springFast.easing
    }
    NumberAnimation {
        id: leaving
        target: banner
        property: "presence"
        to: 0
        duration: 300
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }

    height: card.height + 8
    visible: presence > 0

    PortalButton {
        id: card
        objectName: "bannerCard"
        x: 16
        y: -height + (height + 8) * banner.presence
        width: banner.width - 32
        opacity: Math.min(1, banner.presence)
        enabled: banner.shown
        // Nothing to read while it is away.
        Accessible.ignored: !banner.visible
        ringRadius: 18
        text: banner.content.title
        Accessible.description: banner.content.detail
        onClicked: banner.tapped()

        background: PortalRoundedRect {
            radius: 18
            color: PortalTheme.surface
        }
        padding: 14
        contentItem: Row {
            spacing: 10
            PortalSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.circle.fill"
                size: 20
                color: PortalTheme.green
            }
            Column {
                width: parent.width - 30
                spacing: 1
                Text {
                    // Names come from the other side: shown as they are, never read as markup.
                    textFormat: Text.PlainText
                    objectName: "bannerTitle"
                    width: parent.width
                    text: banner.content.title
                    color: PortalTheme.text
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.ignored: true
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "bannerDetail"
                    width: parent.width
                    text: banner.content.detail
                    color: PortalTheme.textMuted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
            }
        }
    }
}
