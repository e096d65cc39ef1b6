import QtQuick
import TarvokPortal.Visuals

// "Llegó del Mac": the last file saved from the Mac, at the top of the screen; a tap opens where
// it was saved. It slides down from the top edge and fades in, and back out when cleared.
Item {
    id: banner

    // The model's {name, place, title, detail}, or null.
    property var received: null
    signal tapped

    readonly property bool shown: received !== null && received !== undefined
    // The last content stays while the banner leaves.
    property var content: ({ title: "", detail: "" })
    onReceivedChanged: if (received !== null && received !== undefined) content = received

    height: card.height + 8
    visible: opacity > 0
    opacity: shown ? 1 : 0
    Behavior on opacity {
        NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
    }

    Rectangle {
        id: card
        objectName: "bannerCard"
        x: 16
        y: banner.shown ? 8 : -height
        width: banner.width - 32
        height: row.implicitHeight + 28
        radius: 18
        color: PortalTheme.surface
        Behavior on y {
            NumberAnimation { duration: 350; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
        }
        Accessible.role: Accessible.Button
        Accessible.name: banner.content.title + ". " + banner.content.detail
        Accessible.onPressAction: banner.tapped()

        Row {
            id: row
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10
            PortalSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.circle.fill"
                size: 24
                color: PortalTheme.green
            }
            Column {
                width: parent.width - 34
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
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "bannerDetail"
                    width: parent.width
                    text: banner.content.detail
                    color: PortalTheme.textMuted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: banner.shown
            onClicked: banner.tapped()
        }
    }
}
