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
            PortalButton {
                id: segment
                required property string modelData
                required property int index
                readonly property bool selected: (index === 1) === tabs.second
                width: tabs.width / 2
                height: tabs.height
                ringRadius: 9
                text: modelData
                Accessible.role: Accessible.PageTab
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: tabs.picked(index === 1)
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: segment.modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: PortalTheme.text
                    font.pixelSize: 13
                    font.weight: segment.selected ? Font.DemiBold : Font.Medium
                    Accessible.ignored: true
                }
            }
        }
    }
}
