// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import TarvokPortal.Visuals
import TarvokPortal.Link

// Where the user types the Mac's six-digit code. It rises to half the window over a dimmed
// screen, hands the text to the client as typed and shows the link state live. The host creates
// it when it opens, so every opening starts with an empty field, and destroys it on `dismissed`.
// Tab goes round the field, "Cerrar" and "Guardar"; Escape closes it wherever the keyboard is.
FocusScope {
    id: sheet

    required property PortalClient client
    property string entered: ""
    readonly property bool canSave: client.acceptsCode(entered)
    // Seconds into the rise on the theme's quick spring, and the fall's remaining fraction.
    property real rise: 0
    property real fall: 1
    readonly property real shown: (rise >= PortalTheme.springFast.settleTime ? 1 : PortalTheme.springFast.value(rise)) * fall
    // Where the platform says how much of the window its keyboard covers, the sheet stands on it;
    // shells that shrink the window for their keyboard report nothing, and the height says it.
    readonly property real keyboardInset: PortalKeyboard.coveredHeight
    readonly property real room: height - keyboardInset

    signal dismissed

    function save() {
        if (!canSave)
            return;
        client.setCode(entered);
        // The keyboard leaves the field but stays with the sheet (a focus scope), so Escape
        // still closes it.
        field.focus = false;
    }
    function dismiss() {
        PortalKeyboard.hide();
        closing.start();
    }

    Component.onCompleted: {
        opening.start();
        field.forceActiveFocus();
    }
    // Also when the host takes the sheet away without "Cerrar".
    Component.onDestruction: PortalKeyboard.hide()
    Keys.onEscapePressed: dismiss()
    Accessible.role: Accessible.Dialog
    Accessible.name: "Emparejar con el Mac"

    NumberAnimation {
        id: opening
        target: sheet
        property: "rise"
        to: PortalTheme.springFast.settleTime
        duration: PortalTheme.springFast.duration
    }
    NumberAnimation {
        id: closing
        target: sheet
        property: "fall"
        to: 0
        duration: 250
        onFinished: sheet.dismissed()
    }

    Rectangle {
        objectName: "dim"
        anchors.fill: parent
        color: "black"
        opacity: 0.4 * sheet.shown
        MouseArea {
            anchors.fill: parent
            onClicked: sheet.dismiss()
        }
    }

    Rectangle {
        id: panel
        objectName: "panel"
        width: parent.width
        // Half of what the keyboard leaves, but never less than the field and the status line
        // need (a phone on its side), and never more than the room: then the words scroll.
        height: Math.min(Math.max(Math.round(sheet.room / 2), bar.height + form.height + 48), sheet.room)
        y: parent.height - (height + sheet.keyboardInset) * sheet.shown
        radius: 12
        color: PortalTheme.surface

        // Square bottom corners: only the top of the sheet is rounded.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
        MouseArea {
            anchors.fill: parent
        }

        Item {
            id: bar
            width: parent.width
            height: 56

            Text {
                anchors.centerIn: parent
                Accessible.role: Accessible.Heading
                Accessible.name: text
                text: "Emparejar con el Mac"
                color: PortalTheme.text
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            // The bar's buttons take touches 8 points beyond their words.
            PortalButton {
                id: closeButton
                objectName: "closeButton"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                padding: 8
                ringRadius: 6
                text: "Cerrar"
                font.pixelSize: 17
                KeyNavigation.tab: saveButton
                onClicked: sheet.dismiss()
                contentItem: Text {
                    text: closeButton.text
                    color: PortalTheme.accent
                    // The application's font: the control's own comes from the style.
                    font.pixelSize: closeButton.font.pixelSize
                    font.weight: closeButton.font.weight
                    Accessible.ignored: true
                }
            }
            PortalButton {
                id: saveButton
                objectName: "saveButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                padding: 8
                ringRadius: 6
                text: "Guardar"
                enabled: sheet.canSave
                font.pixelSize: 17
                font.weight: Font.DemiBold
                KeyNavigation.tab: field
                onClicked: sheet.save()
                contentItem: Text {
                    text: saveButton.text
                    color: saveButton.enabled ? PortalTheme.accent : PortalTheme.accentDisabled
                    // The application's font: the control's own comes from the style.
                    font.pixelSize: saveButton.font.pixelSize
                    font.weight: saveButton.font.weight
                    Accessible.ignored: true
                }
            }
        }

        Flickable {
            objectName: "formScroll"
            y: bar.height
            width: parent.width
            height: parent.height - bar.height
            clip: true
            contentWidth: width
            contentHeight: form.height + 48
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: form
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 16

                Text {
                    width: parent.width
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: "En el Mac, abre el menú de Tarvok en la barra de arriba y escribe aquí su código."
                    color: PortalTheme.textMuted
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                }

                TextInput {
                    id: field
                    objectName: "codeField"
                    width: parent.width
                    text: sheet.entered
                    onTextEdited: sheet.entered = text
                    // A number pad with nothing remembered or suggested. Qt offers no one-time-code
                    // purpose; digits only is the nearest. No validator: the client's filter keeps
                    // the six digits of whatever is typed or pasted.
                    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                    onActiveFocusChanged: activeFocus ? PortalKeyboard.show() : PortalKeyboard.hide()
                    color: PortalTheme.text
                    selectionColor: PortalTheme.accent
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 34
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Código de 6 cifras"
                    KeyNavigation.tab: closeButton
                    Keys.onReturnPressed: sheet.save()
                    Keys.onEnterPressed: sheet.save()
                    Keys.onEscapePressed: sheet.dismiss()

                    Text {
                        text: "123456"
                        Accessible.ignored: true
                        visible: field.text.length === 0
                        color: Qt.rgba(235 / 255, 235 / 255, 245 / 255, 0.3)
                        font: field.font
                    }
                }

                Row {
                    id: status
                    objectName: "status"
                    readonly property var link: sheet.client.state
                    readonly property color tint: link.connected ? PortalTheme.success : link.failed ? PortalTheme.orange : PortalTheme.text
                    readonly property string label: link.connected ? "Conectado a " + link.text : link.failed ? link.text : link.searching ? "Buscando tu Mac…" : ""
                    visible: !link.needsCode
                    width: parent.width
                    spacing: 6

                    PortalSymbol {
                        name: status.link.connected ? "checkmark.circle.fill" : status.link.failed ? "exclamationmark.triangle.fill" : "antenna.radiowaves.left.and.right"
                        size: 20
                        color: status.tint
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "statusText"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Accessible.ignored: !status.visible
                        width: parent.width - 26
                        text: status.label
                        color: status.tint
                        font.pixelSize: 17
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
