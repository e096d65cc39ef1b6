// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import TarvokPortal.Link
import TarvokPortal.Inbox
import TarvokPortal.Visuals
import TarvokPortal.Home

// The application's one screen. Back to front: the portal layer (header and grid, pressed and
// blurred by the portal's response, with the arrival glow over them), the floating card, the
// incoming overlay, the received banner and the toast. All state lives in the model; this only
// draws it and forwards touches.
Item {
    id: screen

    required property PortalHomeModel home
    required property PortalClient client

    Binding {
        target: screen.home.grid
        property: "width"
        value: screen.width
    }
    // The portal's timeline: frames only while a card is dragged or launched.
    FrameTicker {
        running: screen.home.timelineRunning
        onTriggered: screen.home.tick()
    }
    Component.onCompleted: home.appeared()

    Rectangle {
        anchors.fill: parent
        color: PortalTheme.bg
    }

    // 1. The portal layer.
    Item {
        id: portalLayer
        objectName: "portalLayer"
        anchors.fill: parent

        Item {
            id: mainLayer
            objectName: "mainLayer"
            anchors.fill: parent
            // Behind the pairing sheet nothing takes the keyboard.
            enabled: !screen.home.showPairing
            transform: Scale {
                origin.x: 0
                origin.y: mainLayer.height / 2
                xScale: screen.home.contentScale
                yScale: screen.home.contentScale
            }

            Rectangle {
                anchors.fill: parent
                color: PortalTheme.bg
            }
            Column {
                id: header
                objectName: "header"
                x: 16
                y: 12
                width: parent.width - 32
                spacing: 8

                Item {
                    width: parent.width
                    height: pill.height
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                        text: "Tarvok Portal"
                        color: PortalTheme.text
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                    }
                    PortalButton {
                        id: pill
                        objectName: "pill"
                        anchors.right: parent.right
                        ringRadius: height / 2
                        readonly property var macName: screen.client.state.connected ? screen.client.state.text : null
                        text: macName !== null ? "Conectado a " + macName : "Ningún Mac conectado"
                        Accessible.description: "Abre el emparejamiento con el Mac"
                        onClicked: screen.home.showPairing = true
                        contentItem: DevicePill {
                            name: pill.macName
                            searching: screen.client.code !== null && screen.client.code !== undefined && !screen.client.state.connected
                            Accessible.ignored: true
                        }
                    }
                }
                SegmentedTabs {
                    objectName: "tabs"
                    width: parent.width
                    second: screen.home.grid.showDocs
                    onPicked: second => screen.home.grid.showDocs = second
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "hint"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width
                    text: screen.home.grid.hintText
                    color: PortalTheme.textMuted
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
                PortalButton {
                    id: accessBanner
                    objectName: "accessBanner"
                    visible: text.length > 0
                    Accessible.ignored: !visible
                    text: screen.home.accessBanner.text
                    font.pixelSize: screen.home.accessBanner.unknown ? 15 : 13
                    font.weight: Font.DemiBold
                    ringRadius: 4
                    onClicked: screen.home.accessBanner.tapped()
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: accessBanner.text
                        color: PortalTheme.accent
                        // The application's font: the control's own comes from the style.
                        font.pixelSize: accessBanner.font.pixelSize
                        font.weight: accessBanner.font.weight
                        Accessible.ignored: true
                    }
                }
            }

            GridView {
                id: grid
                objectName: "grid"
                // Three flexible columns 4 apart with 4 at each side: each (W - 16) / 3 wide.
                readonly property real column: (screen.width - 16) / 3
                readonly property real side: screen.home.grid.cellSide
                anchors.top: header.bottom
                anchors.topMargin: 12
                anchors.bottom: parent.bottom
                width: parent.width
                leftMargin: 4
                rightMargin: 0
                // A stride of column + 4; a hair less keeps rounding from dropping the third column.
                cellWidth: column + 4 - 0.001
                cellHeight: side + 4
                clip: true
                interactive: screen.home.card.itemId === ""
                boundsBehavior: Flickable.StopAtBounds
                cacheBuffer: 0
                // The keyboard's way in: Tab reaches the grid, the arrows move the ring from cell
                // to cell, and Enter or Space does what a tap on the ringed cell does.
                activeFocusOnTab: true
                keyNavigationEnabled: true
                signal activated
                Keys.onReturnPressed: grid.activated()
                Keys.onEnterPressed: grid.activated()
                Keys.onSpacePressed: grid.activated()
                Accessible.role: Accessible.List
                Accessible.name: screen.home.grid.showDocs ? "Documentos" : "Fotos"

                T.ScrollIndicator.vertical: T.ScrollIndicator {
                    id: indicator
                    objectName: "scrollIndicator"
                    // A template sizes nothing itself.
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    padding: 3
                    Accessible.ignored: true
                    contentItem: Rectangle {
                        implicitWidth: 3
                        implicitHeight: 3
                        radius: 1.5
                        // Light grey, as the platform's indicator in the dark.
                        color: Qt.rgba(0.6, 0.6, 0.62, 0.85)
                        opacity: indicator.active ? 1 : 0
                        Behavior on opacity {
                            NumberAnimation { duration: 400 }
                        }
                    }
                }
                // Documentos begins with the add cell: its row has an empty item id.
                model: screen.home.grid.showDocs ? screen.home.grid.docsGrid : screen.home.grid.items
                delegate: Item {
                    id: slot
                    required property string itemId
                    required property string label
                    required property string kind
                    required property real duration
                    required property url thumbnail
                    required property url fileUrl
                    width: grid.cellWidth
                    height: grid.cellHeight
                    // The cell sits still inside its slot; the slot is what the grid moves.
                    onXChanged: itemCell.report()
                    onYChanged: itemCell.report()
                    Connections {
                        target: grid
                        enabled: slot.GridView.isCurrentItem
                        function onActivated() {
                            if (slot.itemId === "")
                                screen.home.showFiles = true;
                            else
                                itemCell.activate();
                        }
                    }
                    AddDocCell {
                        objectName: "addCell"
                        visible: slot.itemId === ""
                        Accessible.ignored: !visible
                        // The grid is the one Tab stop; the arrows reach this square.
                        focusPolicy: Qt.NoFocus
                        x: (grid.column - width) / 2
                        side: grid.side
                        onClicked: screen.home.showFiles = true
                        FocusRing {
                            visible: grid.activeFocus && slot.GridView.isCurrentItem
                            gap: 0
                            innerRadius: 10
                        }
                    }
                    ItemCell {
                        id: itemCell
                        visible: slot.itemId !== ""
                        list: grid
                        ringShown: grid.activeFocus && slot.GridView.isCurrentItem
                        x: (grid.column - width) / 2
                        home: screen.home
                        space: mainLayer
                        side: grid.side
                        scrollY: grid.contentY
                        itemId: slot.itemId
                        label: slot.label
                        kind: slot.kind
                        duration: slot.duration
                        thumbnail: slot.thumbnail
                        fileUrl: slot.fileUrl
                    }
                }
            }
        }

        // Drawn in the content's place while the portal pulls at it.
        ContentBlur {
            objectName: "contentBlur"
            anchors.fill: mainLayer
            transform: Scale {
                origin.x: 0
                origin.y: mainLayer.height / 2
                xScale: screen.home.contentScale
                yScale: screen.home.contentScale
            }
            content: mainLayer
            radius: screen.home.blurRadius
        }

        PortalStyleGlow {
            objectName: "portalGlow"
            anchors.fill: parent
            visible: screen.home.portalOpenness > 0.01
            enabled: false
            style: screen.client.arrivalStyle
            edge: PortalEdge.Leading
            intensity: screen.home.portalOpenness
            reduceMotion: screen.home.reduceMotion
        }
    }

    // 2. The floating card.
    PortalCard {
        id: floatingCard
        objectName: "floatingCard"
        readonly property rect frame: screen.home.card.frame
        visible: screen.home.card.itemId !== ""
        width: frame.width
        height: frame.height
        x: frame.x + frame.width / 2 + screen.home.card.offset.x - width / 2
        y: frame.y + frame.height / 2 + screen.home.card.offset.y - height / 2
        scale: screen.home.card.scale
        opacity: screen.home.card.opacity
        tiltDegrees: screen.home.card.tilt
        hinge: Qt.point(0, 0.5)
        image: screen.home.card.image
    }

    // A rasteriser behind OpenGL (llvmpipe) builds a pipeline the first time it draws the card
    // faded, some 40 ms, and a throw fades its card half way. One beat after the first frame
    // draws a faded card first, at an opacity nobody can see; the software renderer has no such
    // cost and skips it.
    PortalCard {
        id: cardWarmup
        objectName: "cardWarmup"
        property int beats: GraphicsInfo.api !== GraphicsInfo.Software ? 0 : 2
        visible: beats === 1
        enabled: false
        width: 40
        height: 40
        opacity: 0.01
        // Turned, as a thrown card is: the rasteriser's pipeline differs with perspective.
        tiltDegrees: 30
        FrameTicker {
            running: cardWarmup.beats < 2
            onTriggered: ++cardWarmup.beats
        }
    }

    // 3. The file arriving from the Mac.
    IncomingFromMac {
        objectName: "incoming"
        anchors.fill: parent
        inbox: screen.client.inbox
        arrivalStyle: screen.client.arrivalStyle
    }

    // 4. The received banner.
    ReceivedBanner {
        objectName: "receivedBanner"
        width: parent.width
        received: screen.home.notices.received
        onTapped: screen.home.notices.openReceived()
    }

    // 5. The toast, topmost.
    PortalToast {
        objectName: "toast"
        anchors.fill: parent
        text: screen.home.notices.toast
    }

    PairingHost {
        objectName: "pairing"
        anchors.fill: parent
        home: screen.home
        client: screen.client
    }

    FilesHost {
        objectName: "files"
        anchors.fill: parent
        home: screen.home
    }
}
