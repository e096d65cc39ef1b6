// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import TarvokPortal.Inbox
import TarvokPortal.Visuals

// The file arriving from the Mac, over the whole screen: the screen dims, the portal glows in the
// Mac's style, and the card slides in with its progress and status, then leaves to the right.
// Present only while the inbox has a current arrival; it takes every touch meanwhile.
Item {
    id: overlay

    required property PortalInbox inbox
    required property string arrivalStyle

    readonly property IncomingMotion motion: IncomingMotion {
        inbox: overlay.inbox
    }
    // The card's size (a size value; var keeps qmllint 6.4 content).
    readonly property var card: motion.cardSize(width, height, motion.aspect)

    visible: motion.present
    opacity: motion.appear

    FrameTicker {
        running: overlay.motion.animating
        onTriggered: overlay.motion.tick()
    }

    MouseArea {
        anchors.fill: parent
        enabled: overlay.motion.present
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.45 * (1 - overlay.motion.leave)
    }

    PortalStyleGlow {
        anchors.fill: parent
        style: overlay.arrivalStyle
        edge: PortalEdge.Leading
        intensity: overlay.motion.glowIntensity
        reduceMotion: false
    }

    Column {
        id: group
        objectName: "cardGroup"
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: -overlay.width * (1 - overlay.motion.enter) + 0.35 * overlay.width * overlay.motion.leave
        spacing: 12
        scale: 1 + 0.3 * overlay.motion.leave
        opacity: 1 - overlay.motion.leave

        PortalCard {
            objectName: "card"
            anchors.horizontalCenter: parent.horizontalCenter
            width: overlay.card.width
            height: overlay.card.height
            image: overlay.motion.cardImage
            tiltDegrees: overlay.motion.tilt
            hinge: Qt.point(0, 0.5)
        }

        Item {
            objectName: "progressBar"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 0.7 * overlay.card.width
            height: 4
            opacity: overlay.motion.done === undefined || overlay.motion.done === null ? 1 : 0

            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.25)
            }
            Rectangle {
                objectName: "progressFill"
                width: parent.width * Math.max(0, Math.min(1, overlay.motion.progress))
                height: parent.height
                radius: 2
                color: "white"
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "status"
            // Read while the overlay is there: what arrives and, at the end, where it went.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !overlay.motion.present
            anchors.horizontalCenter: parent.horizontalCenter
            width: overlay.card.width
            horizontalAlignment: Text.AlignHCenter
            text: overlay.motion.status
            color: "white"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            // "Guardado en Archivos › Tarvok Portal" is a little wider than the card on a phone:
            // it is read whole at a smaller size; only a long file name is still cut.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 11
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
