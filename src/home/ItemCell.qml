// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
pragma ComponentBehavior: Bound
import QtQuick
import TarvokPortal.Visuals
import TarvokPortal.Home

// One square of the grid: a photo, video, sample or document. It reports its frame in the
// screen's space, lifts on a hold and launches on a tap, and hides while its card floats.
Item {
    id: cell

    required property PortalHomeModel home
    required property Item space
    required property string itemId
    required property string label
    required property string kind
    required property real duration
    required property url thumbnail
    required property url fileUrl
    property real side: 100
    // The grid's scroll position: the frame in the screen's space moves with it.
    property real scrollY: 0
    // The keyboard is on this cell.
    property bool ringShown: false

    readonly property bool lifted: home.card.itemId === itemId
    readonly property bool isDocument: kind === "document"

    objectName: "cell " + itemId
    width: side
    height: side
    opacity: lifted ? 0 : 1

    function report() {
        if (cell.itemId === "")
            return;
        const frame = cell.mapToItem(cell.space, 0, 0, cell.width, cell.height);
        cell.home.grid.reportFrame(cell.itemId, frame);
    }
    // What a tap does, for the keyboard's Enter.
    function activate() {
        report();
        home.tap(itemId);
    }
    Component.onCompleted: report()
    onXChanged: report()
    onYChanged: report()
    onSideChanged: report()
    onScrollYChanged: report()

    // The list the screen reader finds this cell in.
    property Item list: null

    Rectangle {
        anchors.fill: parent
        color: PortalTheme.surface
    }
    Image {
        anchors.fill: parent
        source: cell.itemId === "" ? "" : cell.thumbnail
        sourceSize.width: cell.side
        sourceSize.height: cell.side
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
    DurationLabel {
        objectName: "duration"
        visible: cell.kind === "video"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // 5 points in from the corner, counted from the text, not the shadow's room around it.
        anchors.margins: 5 - margin
        seconds: cell.duration
    }
    Rectangle {
        objectName: "nameStrip"
        visible: cell.isDocument
        anchors.bottom: parent.bottom
        width: parent.width
        height: name.implicitHeight + 8
        color: Qt.rgba(0, 0, 0, 0.55)
        Text {
            textFormat: Text.PlainText
            id: name
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            text: {
                const path = cell.fileUrl.toString();
                return path.length ? decodeURIComponent(path.substring(path.lastIndexOf("/") + 1)) : "";
            }
            color: "white"
            Accessible.ignored: true
            font.pixelSize: 10
            font.weight: Font.DemiBold
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
    }
    CornerMask {
        anchors.fill: parent
        radius: 10
    }
    // Inside the cell: the grid clips what lies beyond its rows.
    FocusRing {
        objectName: "cellRing"
        visible: cell.ringShown
        gap: 0
        innerRadius: 10
    }
    // A model reset destroys the cell without ending its hold; the card must not float for ever
    // and the portal must not stay pulled.
    Component.onDestruction: {
        if (recognizer.recognised)
            cell.home.holdEnded(cell.itemId, Qt.size(0, 0), null);
    }

    // One element for the screen reader, children ignored: the item's label, a button whose
    // action "Enviar al Mac" sends it without the tap's guard.
    AccessibleButton {
        objectName: "accessible"
        anchors.fill: parent
        name: cell.label
        actionName: "Enviar al Mac"
        container: cell.list
        current: cell.ringShown
        Accessible.role: Accessible.Button
        Accessible.ignored: !visible
        onTriggered: {
            cell.report();
            cell.home.sendToMac(cell.itemId);
        }
    }

    HoldRecognizer {
        id: recognizer
        anchors.fill: parent
        // The frame is measured again as the card lifts: the grid itself moves when the header
        // changes height, and that moves no cell inside it.
        onTapped: {
            cell.report();
            cell.home.tap(cell.itemId);
        }
        onBegan: {
            cell.report();
            cell.home.holdBegan(cell.itemId);
        }
        onChanged: translation => cell.home.holdChanged(cell.itemId, translation)
        onEnded: (translation, velocity) => cell.home.holdEnded(cell.itemId, translation, velocity)
    }
}
