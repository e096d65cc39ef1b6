// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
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
            // A tab to the screen reader (a plain button's role cannot be changed from here),
            // with what PortalButton gives the keyboard.
            T.TabButton {
                id: segment
                required property string modelData
                required property int index
                objectName: "tab " + modelData
                width: tabs.width / 2
                height: tabs.height
                padding: 0
                focusPolicy: Qt.StrongFocus
                checkable: false
                checked: (index === 1) === tabs.second
                text: modelData
                onClicked: tabs.picked(index === 1)
                Accessible.onPressAction: segment.clicked()
                Keys.onReturnPressed: segment.clicked()
                Keys.onEnterPressed: segment.clicked()
                FocusRing {
                    objectName: "focusRing"
                    z: 1
                    visible: segment.visualFocus
                    innerRadius: 7
                }
                contentItem: Item {
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: segment.modelData
                        color: PortalTheme.text
                        font.pixelSize: 13
                        font.weight: segment.checked ? Font.DemiBold : Font.Medium
                        Accessible.ignored: true
                    }
                }
            }
        }
    }
}
