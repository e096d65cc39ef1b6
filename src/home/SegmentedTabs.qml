pragma ComponentBehavior: Bound
import QtQuick
import TarvokPortal.Visuals

// The Fotos / Documentos switch, drawn as the platform's segmented control in the dark.
Rectangle {
    id: tabs

    property bool second: false
    property string first: "Fotos"
    property string other: "Documentos"
    signal picked(bool second)

    implicitHeight: 32
    radius: 9
    color: Qt.rgba(118 / 255, 118 / 255, 128 / 255, 0.24)

    Rectangle {
        x: 2 + (tabs.second ? tabs.width / 2 - 2 : 0)
        y: 2
        width: tabs.width / 2 - 2
        height: tabs.height - 4
        radius: 7
        color: Qt.rgba(99 / 255, 99 / 255, 102 / 255, 1)
        Behavior on x {
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }
    }
    Row {
        anchors.fill: parent
        Repeater {
            model: [tabs.first, tabs.other]
            Item {
                id: segment
                required property string modelData
                required property int index
                width: tabs.width / 2
                height: tabs.height
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.onPressAction: tabs.picked(index === 1)
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: segment.modelData
                    color: PortalTheme.text
                    font.pixelSize: 13
                    font.weight: (segment.index === 1) === tabs.second ? Font.DemiBold : Font.Medium
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: tabs.picked(segment.index === 1)
                }
            }
        }
    }
}
