// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Qt.labs.folderlistmodel
import TarvokPortal.Visuals

// The screen's own file picker, for desktops that offer no chooser of their own: one folder at a
// time, folders first; a tap on a folder enters it, a tap on a file marks or unmarks it, and
// "Agregar" hands the marked files on. Each row keeps its name on one line and its size and date
// on a second, so nothing overlaps on a phone-wide window.
Rectangle {
    id: picker

    required property url startFolder
    property url folder: startFolder
    property var marked: []
    readonly property var spanish: Qt.locale("es_ES")

    // Empty when the picker was cancelled.
    signal finished(var files)

    color: PortalTheme.bg
    focus: true
    Keys.onEscapePressed: picker.finished([])

    function isMarked(url: url): bool {
        return marked.indexOf(url) >= 0;
    }
    function toggle(url: url) {
        const at = marked.indexOf(url);
        const next = Array.from(marked);
        if (at >= 0)
            next.splice(at, 1);
        else
            next.push(url);
        marked = next;
    }
    function details(size: int, modified: date): string {
        return spanish.formattedDataSize(size) + " · " + modified.toLocaleDateString(spanish, "d MMM yyyy");
    }

    // Nothing behind the picker takes a touch while it is up.
    MouseArea {
        anchors.fill: parent
    }

    component BarButton: Button {
        id: barButton
        flat: true
        padding: 8
        font.pixelSize: 17
        contentItem: Text {
            textFormat: Text.PlainText
            text: barButton.text
            font: barButton.font
            color: barButton.enabled ? PortalTheme.accent : PortalTheme.accentDisabled
        }
        background: Item {}
    }

    Item {
        id: bar
        width: parent.width
        height: 56

        BarButton {
            objectName: "pickerCancel"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: "Cancelar"
            onClicked: picker.finished([])
        }
        Text {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: "Agregar de Archivos"
            color: PortalTheme.text
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        BarButton {
            objectName: "pickerAdd"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: "Agregar"
            font.weight: Font.DemiBold
            enabled: picker.marked.length > 0
            onClicked: picker.finished(picker.marked)
        }
    }

    Item {
        id: place
        anchors.top: bar.bottom
        width: parent.width
        height: 36

        BarButton {
            id: up
            objectName: "pickerUp"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: String(files.parentFolder) !== ""
            text: "‹ Subir"
            font.pixelSize: 15
            onClicked: picker.folder = files.parentFolder
        }
        Text {
            objectName: "pickerFolder"
            anchors.left: up.visible ? up.right : parent.left
            anchors.leftMargin: up.visible ? 8 : 16
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: decodeURIComponent(String(picker.folder).replace(/^file:\/\//, ""))
            color: PortalTheme.textMuted
            font.pixelSize: 13
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignRight
        }
    }

    Rectangle {
        anchors.top: place.bottom
        width: parent.width
        height: 1
        color: PortalTheme.surface
    }

    ListView {
        id: list
        objectName: "pickerList"
        anchors.top: place.bottom
        anchors.topMargin: 1
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator {}

        model: FolderListModel {
            id: files
            folder: picker.folder
            showDirsFirst: true
            showDotAndDotDot: false
            sortCaseSensitive: false
        }

        delegate: ItemDelegate {
            id: row
            required property string fileName
            required property url fileUrl
            required property int fileSize
            required property date fileModified
            required property bool fileIsDir
            readonly property bool chosen: picker.isMarked(fileUrl)

            objectName: "pickerRow " + fileName
            width: ListView.view.width
            height: 56
            leftPadding: 16
            rightPadding: 16
            text: fileName
            onClicked: {
                if (fileIsDir)
                    picker.folder = fileUrl;
                else
                    picker.toggle(fileUrl);
            }
            background: Rectangle {
                color: row.chosen ? PortalTheme.surface : (row.down ? Qt.darker(PortalTheme.surface, 1.3) : "transparent")
            }
            contentItem: Item {
                // A folder is a filled tab-topped plate; a document an outlined page.
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: row.fileIsDir ? 18 : 26
                    radius: 3
                    color: row.fileIsDir ? PortalTheme.accent : "transparent"
                    border.width: row.fileIsDir ? 0 : 1.5
                    border.color: PortalTheme.textMuted
                }
                Column {
                    x: 36
                    width: parent.width - 36 - 28
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: row.fileName
                        color: PortalTheme.text
                        font.pixelSize: 15
                        elide: Text.ElideMiddle
                    }
                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: row.fileIsDir ? "Carpeta" : picker.details(row.fileSize, row.fileModified)
                        color: PortalTheme.textMuted
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }
                Text {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    textFormat: Text.PlainText
                    text: row.fileIsDir ? "›" : (row.chosen ? "✓" : "")
                    color: row.fileIsDir ? PortalTheme.textMuted : PortalTheme.accent
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignRight
                }
            }
        }
    }

    Text {
        anchors.centerIn: list
        visible: list.count === 0 && files.status === FolderListModel.Ready
        textFormat: Text.PlainText
        text: "Esta carpeta está vacía"
        color: PortalTheme.textMuted
        font.pixelSize: 15
    }
}
