// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import TarvokPortal.Visuals

// The header's capsule naming the connected Mac, or inviting the user to pair.
Rectangle {
    id: pill

    // The connected Mac's name, or null.
    property var name: null
    // A code is stored and the link is not connected.
    property bool searching: false

    readonly property bool hasName: name !== null && name !== undefined
    readonly property string label: hasName ? name : (searching ? "Buscando…" : "Emparejar")

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16
    radius: height / 2
    color: PortalTheme.surface

    Accessible.role: Accessible.StaticText
    Accessible.name: hasName ? "Conectado a " + name : "Ningún Mac conectado"

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8

        Rectangle {
            objectName: "dot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: pill.hasName ? PortalTheme.success : PortalTheme.textMuted
        }
        PortalSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "laptopcomputer"
            size: 20
            color: PortalTheme.text
        }
        Text {
            textFormat: Text.PlainText
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            color: PortalTheme.text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            Accessible.ignored: true
        }
    }
}
