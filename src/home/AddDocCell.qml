// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import QtQuick.Shapes
import TarvokPortal.Visuals

// The first square of the Documentos tab: opens the file picker.
PortalButton {
    id: add

    property real side: 100

    width: side
    height: side
    ringRadius: 10
    text: "Agregar de Archivos"

    background: Shape {
        // Stroked inside its edge: the path runs half a line width in.
        ShapePath {
            readonly property real inset: 0.75
            readonly property real r: 10 - inset
            strokeColor: Qt.rgba(PortalTheme.textMuted.r, PortalTheme.textMuted.g, PortalTheme.textMuted.b, 0.5)
            strokeWidth: 1.5
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            strokeStyle: ShapePath.DashLine
            // Qt measures dashes in line widths: 5 points on, 4 off.
            dashPattern: [5 / 1.5, 4 / 1.5]
            startX: inset + r
            startY: inset
            PathLine { x: add.width - 0.75 - 9.25; y: 0.75 }
            PathArc { x: add.width - 0.75; y: 0.75 + 9.25; radiusX: 9.25; radiusY: 9.25 }
            PathLine { x: add.width - 0.75; y: add.height - 0.75 - 9.25 }
            PathArc { x: add.width - 0.75 - 9.25; y: add.height - 0.75; radiusX: 9.25; radiusY: 9.25 }
            PathLine { x: 0.75 + 9.25; y: add.height - 0.75 }
            PathArc { x: 0.75; y: add.height - 0.75 - 9.25; radiusX: 9.25; radiusY: 9.25 }
            PathLine { x: 0.75; y: 0.75 + 9.25 }
            PathArc { x: 0.75 + 9.25; y: 0.75; radiusX: 9.25; radiusY: 9.25 }
        }
    }
    contentItem: Item {
        Column {
            anchors.centerIn: parent
            width: parent.width - 8
            spacing: 6
            PortalSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "plus"
                size: 26
                color: PortalTheme.text
            }
            Text {
                width: parent.width
                text: "Agregar de Archivos"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: PortalTheme.text
                font.pixelSize: 11
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
        }
    }
}
