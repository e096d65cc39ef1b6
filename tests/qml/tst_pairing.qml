// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import QtTest
import TarvokPortal.Link
import TarvokPortal.Visuals

Item {
    id: root
    width: 390
    height: 844

    Component {
        id: sheetComponent
        PairingSheet {
            anchors.fill: parent
            client: driver.client
        }
    }
    Component {
        id: pillComponent
        DevicePill {}
    }
    SignalSpy {
        id: dismissed
        signalName: "dismissed"
    }

    TestCase {
        name: "PairingSheet"
        when: windowShown

        function init() {
            driver.reset(false);
        }
        function open() {
            const sheet = createTemporaryObject(sheetComponent, root);
            verify(sheet);
            waitForRendering(sheet);
            return sheet;
        }
        function type(text) {
            for (const c of text)
                keyClick(c === " " ? Qt.Key_Space : c);
        }

        function test_saveFollowsTheClientsFilter_data() {
            return [
                { tag: "five digits", typed: "12345", enabled: false, stored: "" },
                { tag: "six digits", typed: "123456", enabled: true, stored: "123456" },
                { tag: "six digits among spaces and letters", typed: "12 ab3456", enabled: true, stored: "123456" },
                { tag: "seven digits", typed: "1234567", enabled: false, stored: "" },
            ];
        }
        function test_saveFollowsTheClientsFilter(data) {
            const sheet = open();
            const field = findChild(sheet, "codeField");
            verify(field.activeFocus, "the field has the keyboard as soon as the sheet shows");
            type(data.typed);
            compare(field.text, data.typed, "the field filters nothing");
            const save = findChild(sheet, "saveButton");
            compare(save.enabled, data.enabled);
            mouseClick(save);
            compare(driver.storedCode, data.stored);
            if (data.enabled)
                verify(!field.activeFocus, "saving puts the keyboard away");
            verify(sheet.visible, "the sheet stays open");
        }

        function test_statusFollowsTheLink() {
            const sheet = open();
            const status = findChild(sheet, "status");
            const text = findChild(sheet, "statusText");
            verify(!status.visible, "no code: no status line");
            type("654321");
            keyClick(Qt.Key_Return);
            compare(driver.storedCode, "654321");
            tryCompare(status, "visible", true);
            compare(text.text, "Buscando tu Mac…");
            compare(text.color, Qt.color("white"));
            driver.connectTo("Estudio");
            compare(text.text, "Conectado a Estudio");
            compare(text.color, PortalTheme.success);
        }

        function test_wrongCodeShowsTheMismatch() {
            driver.reset(true);
            const sheet = open();
            driver.refuseCode();
            const text = findChild(sheet, "statusText");
            compare(text.text, "El código no coincide con el del Mac");
            compare(text.color, PortalTheme.orange);
        }

        function test_closingChangesNothingAndReopeningIsEmpty_data() {
            return [{ tag: "Cerrar", escape: false }, { tag: "Escape", escape: true }];
        }
        function test_closingChangesNothingAndReopeningIsEmpty(data) {
            driver.reset(true);
            const sheet = open();
            dismissed.clear();
            dismissed.target = sheet;
            type("999999");
            if (data.escape)
                keyClick(Qt.Key_Escape);
            else
                mouseClick(findChild(sheet, "closeButton"));
            dismissed.wait();
            compare(driver.storedCode, "123456");
            sheet.destroy();
            const again = open();
            compare(findChild(again, "codeField").text, "");
            verify(!findChild(again, "saveButton").enabled);
        }

        // The keyboard alone: Tab goes round the field and the bar's buttons ("Guardar" only once
        // it can save), each ringed while it has the keyboard; Enter on "Guardar" saves, and
        // Escape still closes the sheet after the keyboard has left the field.
        function test_keyboardOnly_data() {
            return [
                { tag: "Escape after Guardar by Return in the field", save: "field" },
                { tag: "Escape after Guardar by Enter on it", save: "button" },
            ];
        }
        function test_keyboardOnly(data) {
            const sheet = open();
            dismissed.clear();
            dismissed.target = sheet;
            const field = findChild(sheet, "codeField");
            const close = findChild(sheet, "closeButton");
            const save = findChild(sheet, "saveButton");
            keyClick(Qt.Key_Tab);
            verify(close.activeFocus, "from the field to Cerrar");
            verify(findChild(close, "focusRing").visible, "Cerrar shows it has the keyboard");
            keyClick(Qt.Key_Tab);
            verify(field.activeFocus, "Guardar cannot save yet: back to the field");
            type("135790");
            keyClick(Qt.Key_Tab);
            keyClick(Qt.Key_Tab);
            verify(save.activeFocus, "Guardar can save now: Tab reaches it");
            verify(findChild(save, "focusRing").visible);
            verify(!findChild(close, "focusRing").visible);
            if (data.save === "field") {
                keyClick(Qt.Key_Tab);
                verify(field.activeFocus);
                keyClick(Qt.Key_Return);
            } else {
                keyClick(Qt.Key_Enter);
            }
            compare(driver.storedCode, "135790");
            verify(!field.activeFocus, "saving puts the keyboard away");
            keyClick(Qt.Key_Escape);
            dismissed.wait(1000);
        }

        function test_spaceOnCerrarCloses() {
            const sheet = open();
            dismissed.clear();
            dismissed.target = sheet;
            keyClick(Qt.Key_Tab);
            keyClick(Qt.Key_Space);
            dismissed.wait(1000);
        }

        function test_risesToHalfTheWindow() {
            const sheet = open();
            const panel = findChild(sheet, "panel");
            tryCompare(panel, "y", root.height / 2);
            compare(panel.height, root.height / 2);
            verify(findChild(sheet, "dim").opacity > 0);
        }
    }

    TestCase {
        name: "DevicePill"
        when: windowShown

        function test_texts_data() {
            return [
                { tag: "no code", name: null, searching: false, label: "Emparejar", dot: PortalTheme.textMuted, spoken: "Ningún Mac conectado" },
                { tag: "code stored, not connected", name: null, searching: true, label: "Buscando…", dot: PortalTheme.textMuted, spoken: "Ningún Mac conectado" },
                { tag: "connected", name: "Estudio", searching: false, label: "Estudio", dot: PortalTheme.success, spoken: "Conectado a Estudio" },
            ];
        }
        function test_texts(data) {
            const pill = createTemporaryObject(pillComponent, root, { name: data.name, searching: data.searching });
            compare(findChild(pill, "label").text, data.label);
            compare(findChild(pill, "dot").color, data.dot);
            compare(pill.Accessible.name, data.spoken);
            compare(pill.color, PortalTheme.surface);
            compare(pill.radius, pill.height / 2);
        }
    }
}
