import QtQuick
import TarvokPortal.Visuals

// The short message at the bottom of the screen; it rises from the bottom edge and fades.
Item {
    id: toast

    // The text, or null.
    property var text: null
    readonly property bool shown: text !== null && text !== undefined
    property string content: ""
    onTextChanged: if (text !== null && text !== undefined) content = text

    visible: opacity > 0
    opacity: shown ? 1 : 0
    Behavior on opacity {
        NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
    }

    Rectangle {
        id: capsule
        objectName: "toastCapsule"
        anchors.horizontalCenter: parent.horizontalCenter
        y: toast.shown ? toast.height - 24 - height : toast.height
        width: Math.min(label.implicitWidth + 32, toast.width - 32)
        height: label.implicitHeight + 24
        radius: height / 2
        color: PortalTheme.surface
        Behavior on y {
            NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
        }
        Accessible.role: Accessible.AlertMessage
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
        }
    }
}
