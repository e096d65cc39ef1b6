// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import QtTest
import TarvokPortal.Home
import TarvokPortal.Visuals

Item {
    id: root
    width: 390
    height: 844

    Component {
        id: homeComponent
        PortalHomeView {
            width: root.width
            height: root.height
            home: driver.home
            client: driver.client
        }
    }

    TestCase {
        name: "PortalHomeView"
        when: windowShown

        // Picture responses are deleted on the image loader's thread; let the last ones go before
        // the engine does, or they outlive it.
        function cleanupTestCase() {
            wait(200);
        }

        function open(status, connected) {
            driver.reset(connected === true);
            if (connected)
                driver.connectTo("Estudio");
            driver.makeHome(status === undefined ? 3 : status);
            const view = createTemporaryObject(homeComponent, root);
            verify(view);
            waitForRendering(view);
            return view;
        }
        function cellsOf(view) {
            const grid = findChild(view, "grid");
            const cells = [];
            const slots = grid.contentItem.children;
            for (let i = 0; i < slots.length; ++i)
                for (let j = 0; j < slots[i].children.length; ++j) {
                    const child = slots[i].children[j];
                    if (String(child.objectName).startsWith("cell ") && child.visible)
                        cells.push(child);
                }
            return cells;
        }

        function test_cellSide_data() {
            return [
                { tag: "375 wide", width: 375, side: 119 },
                { tag: "390 wide", width: 390, side: 124 },
                { tag: "135 wide: the minimum", width: 135, side: 40 },
            ];
        }
        function test_cellSide(data) {
            root.width = data.width;
            const view = open();
            const cells = cellsOf(view);
            verify(cells.length > 0);
            compare(cells[0].width, data.side);
            compare(cells[0].height, data.side);
            root.width = 390;
        }

        function test_threeColumnsFourApart() {
            const view = open();
            const cells = cellsOf(view).sort((a, b) => a.mapToItem(view, 0, 0).y - b.mapToItem(view, 0, 0).y || a.mapToItem(view, 0, 0).x - b.mapToItem(view, 0, 0).x);
            const first = cells[0].mapToItem(view, 0, 0);
            const second = cells[1].mapToItem(view, 0, 0);
            const fourth = cells[3].mapToItem(view, 0, 0);
            // (390 - 16) / 3 = 124.67 per column: the 124-point cell is centred in it.
            fuzzyCompare(first.x, 4 + (124.667 - 124) / 2, 0.01);
            fuzzyCompare(second.x - first.x, 128.667, 0.01);
            compare(fourth.y - first.y, 128);
            compare(fourth.x, first.x);
        }

        function test_layerOrder() {
            const view = open();
            const names = [];
            for (let i = 0; i < view.children.length; ++i)
                if (String(view.children[i].objectName).length > 0)
                    names.push(view.children[i].objectName);
            const order = ["portalLayer", "floatingCard", "incoming", "receivedBanner", "toast"];
            let last = -1;
            for (const name of order) {
                const at = names.indexOf(name);
                verify(at > last, name + " in " + names);
                last = at;
            }
        }

        function test_accessBanner_data() {
            return [
                { tag: "never asked", status: 0, text: "Mostrar mis fotos", size: 15 },
                { tag: "allowed", status: 3, text: "", size: 0 },
                { tag: "limited", status: 4, text: "Ver más fotos (acceso limitado)", size: 13 },
                { tag: "denied", status: 2, text: "Permitir el acceso a Fotos en Ajustes", size: 13 },
            ];
        }
        function test_accessBanner(data) {
            const view = open(data.status);
            const banner = findChild(view, "accessBanner");
            compare(banner.visible, data.text.length > 0);
            if (data.text.length > 0) {
                compare(banner.text, data.text);
                compare(banner.font.pixelSize, data.size);
            }
            // No library pictures here: the twelve samples fill the grid.
            compare(findChild(view, "grid").count, 12);
        }

        function test_documentosStartsWithTheAddCell() {
            const view = open();
            const grid = findChild(view, "grid");
            mouseClick(findChild(view, "tabs"), 300, 16);
            verify(driver.home.grid.showDocs);
            compare(findChild(view, "hint").text, "Toca un documento, o mantenlo y lánzalo hacia la izquierda");
            // The add cell comes first, before whatever the folder holds (the client's log at least).
            tryVerify(() => grid.count >= 2);
            const add = findChild(view, "addCell");
            verify(add.visible);
            const at = add.mapToItem(view, 0, 0);
            verify(at.x < 10, "first column");
            for (const cell of cellsOf(view)) {
                const place = cell.mapToItem(view, 0, 0);
                verify(place.y > at.y || place.x > at.x, cell.objectName + " after the add cell");
            }
        }

        // Where the desktop has no chooser: the screen's own picker, dark, in Documents, a folder
        // entered, a long name and its details on separate lines at phone width, one file added.
        function test_addFromFilesWithThePicker() {
            const longName = "Informe trimestral de ventas y gastos del segundo semestre.pdf";
            const wanted = driver.putInDocuments("Informes/" + longName, 123456);
            verify(String(wanted).length > 0);
            driver.putInDocuments("notas.txt", 10);
            const view = open();
            driver.home.grid.showDocs = true;
            const add = findChild(view, "addCell");
            tryVerify(() => add.visible);
            mouseClick(add);
            tryVerify(() => findChild(view, "filePicker") !== null);
            const picker = findChild(view, "filePicker");
            compare(picker.color, PortalTheme.bg);
            verify(String(picker.folder).endsWith("/Documents"), String(picker.folder));
            tryVerify(() => findChild(picker, "pickerRow notas.txt") !== null);
            const folderRow = findChild(picker, "pickerRow Informes");
            verify(folderRow.y < findChild(picker, "pickerRow notas.txt").y, "folders first");
            mouseClick(folderRow);
            tryVerify(() => findChild(picker, "pickerRow " + longName) !== null);
            const row = findChild(picker, "pickerRow " + longName);
            waitForRendering(picker);
            const texts = [];
            const walk = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i];
                    if (child.text !== undefined && child.visible && child.text.length > 0 && child.contentWidth !== undefined)
                        texts.push(child);
                    walk(child);
                }
            };
            walk(row.contentItem);
            compare(texts.length, 2, "the name and its details");
            const name = texts[0].mapToItem(row, 0, 0);
            const details = texts[1].mapToItem(row, 0, 0);
            verify(name.y + texts[0].height <= details.y, "the details below the name");
            for (const text of texts) {
                const at = text.mapToItem(row, 0, 0);
                verify(at.x >= 0 && at.x + Math.min(text.contentWidth, text.width) <= row.width, text.text + " inside the row");
            }
            verify(/KiB · \d+ \S+ \d{4}$/.test(texts[1].text), texts[1].text);
            mouseClick(row);
            mouseClick(findChild(picker, "pickerAdd"));
            tryVerify(() => findChild(view, "filePicker") === null);
            verify(!driver.home.showFiles);
            tryVerify(() => cellsOf(view).some(cell => decodeURIComponent(String(cell.fileUrl)).endsWith("/" + longName)), 5000,
                      "the added document shows in Documentos");

            // Cancelled, nothing is added and the picker goes.
            mouseClick(findChild(view, "addCell"));
            tryVerify(() => findChild(view, "filePicker") !== null);
            mouseClick(findChild(findChild(view, "filePicker"), "pickerCancel"));
            tryVerify(() => findChild(view, "filePicker") === null);
            verify(!driver.home.showFiles);
        }

        function test_documentFromTheMacAppearsWithoutARefresh() {
            const view = open(3, true);
            driver.home.grid.showDocs = true;
            const shows = () => cellsOf(view).some(cell => String(cell.fileUrl).endsWith("/informe.pdf"));
            wait(100);
            verify(!shows());
            driver.arrive("informe.pdf", 4, 0.7, false);
            driver.chunk(4);
            driver.end();
            tryVerify(shows, 5000, "the saved document shows without a refresh");
        }

        // Names and services come from the other side: markup in them is shown as typed, never
        // read (an <img> would make the screen fetch a URL).
        TextMetrics { id: plainWidth }
        function test_peerTextShownLiterally() {
            const name = "<b>Estudio</b><img src=\"http://127.0.0.1:9/x.png\">.pdf";
            driver.reset(true);
            driver.connectTo(name);
            driver.makeHome(3);
            const view = createTemporaryObject(homeComponent, root);
            waitForRendering(view);
            driver.arrive(name, 4, 0.7, false);
            driver.chunk(4);
            driver.end();
            // The banner follows the save after a moment of virtual time, and the save ends on
            // another thread: the clock moves on while waiting, not only once before.
            const title = findChild(view, "bannerTitle");
            tryVerify(() => { driver.advance(0.1); return title.visible && title.text.indexOf(name) >= 0; },
                      5000, "the banner names the file");
            const pill = findChild(view, "label");
            verify(pill.text.indexOf(name) >= 0, pill.text);
            for (const shown of [title, pill]) {
                // As wide as its text laid out plainly, tags and all.
                plainWidth.font = shown.font;
                plainWidth.text = shown.text;
                verify(Math.abs(shown.implicitWidth - plainWidth.advanceWidth) < 2,
                       shown.objectName + " is " + shown.implicitWidth + " px wide, its text plainly "
                       + plainWidth.advanceWidth);
            }
        }

        // Press, hold, move left and let go on a cell of the window: the card is thrown and sent.
        function test_realGestureThrowsAndSends() {
            const view = open(3, true);
            const cells = cellsOf(view);
            const cell = cells.find(c => c.mapToItem(view, 0, 0).x > 200);
            verify(cell, "a cell in the right column");
            mousePress(cell, 60, 60);
            driver.advance(0.3);
            compare(driver.home.card.itemId, cell.itemId, "held a quarter second: lifted");
            verify(!findChild(view, "grid").interactive, "the grid does not scroll under a lifted card");
            for (let step = 1; step <= 5; ++step) {
                driver.advance(0.02);
                mouseMove(cell, 60 - 50 * step, 60);
            }
            driver.advance(0.02);
            mouseRelease(cell, 60 - 250, 60);
            verify(driver.home.launching, "a fast throw to the left launches");
            tryVerify(() => driver.sentNames().length === 1, 5000);
            compare(driver.sentNames()[0], cell.label + ".jpg");
            driver.advance(0.8);
            compare(driver.home.card.itemId, "");
        }

        // The access banner comes and goes and the whole grid moves with the header: a card
        // lifted afterwards starts exactly over its cell.
        function test_liftAfterTheHeaderMoves() {
            const view = open(0);
            const banner = findChild(view, "accessBanner");
            verify(banner.visible);
            driver.answerAccess(3);
            mouseClick(banner);
            tryVerify(() => !banner.visible, 2000, "access given: the banner goes");
            const cell = cellsOf(view)[0];
            const frame = cell.mapToItem(findChild(view, "mainLayer"), 0, 0, cell.width, cell.height);
            mousePress(cell, 60, 60);
            driver.advance(0.3);
            compare(driver.home.card.itemId, cell.itemId);
            const floating = driver.home.card.frame;
            for (const side of ["x", "y", "width", "height"])
                fuzzyCompare(floating[side], frame[side], 0.01, side);
            mouseRelease(cell, 60, 60);
            driver.advance(1);
            compare(driver.home.card.itemId, "");
        }

        // A photo saved while a card is held reloads the library and rebuilds the grid under the
        // hand: the card goes home and the portal closes, and the next hold lifts again.
        function test_gridRebuiltDuringAHold() {
            const view = open(3);
            const held = cellsOf(view)[0];
            mousePress(held, 60, 60);
            driver.advance(0.3);
            verify(driver.home.card.itemId !== "", "held: lifted");
            mouseMove(held, 40, 60);
            driver.advance(0.02);
            mouseMove(held, 10, 60);
            verify(driver.home.portalOpenness > 0, "pulled open");
            driver.addPhoto("P1");
            tryVerify(() => cellsOf(view).some(cell => cell.itemId === "P1"), 2000, "the grid shows the library");
            driver.advance(1);
            compare(driver.home.card.itemId, "", "the card does not float for ever");
            compare(driver.home.portalOpenness, 0, "the portal is not left pulled");
            mouseRelease(view, 10, 100);
            const next = cellsOf(view)[0];
            mousePress(next, 60, 60);
            driver.advance(0.3);
            compare(driver.home.card.itemId, next.itemId, "a later hold lifts");
            mouseRelease(next, 60, 60);
            driver.advance(1);
        }

        // The way a person pairs: the pill opens the sheet over the home screen, typing and
        // "Guardar" store the code, "Cerrar" takes the sheet away again.
        function test_pillOpensThePairingSheet() {
            const view = open(3);
            verify(!findChild(view, "codeField"), "no sheet before the pill is clicked");
            mouseClick(findChild(view, "pill"));
            tryVerify(() => findChild(view, "codeField") !== null, 2000, "the pill opens the sheet");
            const field = findChild(view, "codeField");
            tryVerify(() => field.activeFocus);
            keyClick(Qt.Key_2); keyClick(Qt.Key_4); keyClick(Qt.Key_6);
            keyClick(Qt.Key_8); keyClick(Qt.Key_1); keyClick(Qt.Key_0);
            mouseClick(findChild(view, "saveButton"));
            compare(driver.storedCode, "246810");
            mouseClick(findChild(view, "closeButton"));
            tryVerify(() => findChild(view, "codeField") === null, 2000, "Cerrar closes the sheet");
            verify(!driver.home.showPairing);
        }

        // The keyboard alone: Tab goes pill, Fotos, Documentos, the access banner, the grid; the
        // arrows move the ring through the grid; Enter or Space on a cell does what a tap does,
        // and Space on the pill opens the sheet.
        function test_keyboardOnly() {
            const view = open(0);
            const grid = findChild(view, "grid");
            const order = [findChild(view, "pill"), findChild(view, "tab Fotos"), findChild(view, "tab Documentos"),
                           findChild(view, "accessBanner"), grid];
            for (const stop of order) {
                keyClick(Qt.Key_Tab);
                verify(stop.activeFocus, String(stop) + " " + stop.objectName + " takes the keyboard in turn");
            }
            keyClick(Qt.Key_Backtab);
            verify(order[3].activeFocus, "Shift+Tab goes back");
            verify(findChild(order[3], "focusRing").visible, "the banner's ring shows");
            keyClick(Qt.Key_Tab);
            const ringed = () => cellsOf(view).filter(cell => findChild(cell, "cellRing").visible);
            compare(ringed().length, 1, "one cell ringed");
            compare(grid.currentIndex, 0);
            keyClick(Qt.Key_Right);
            keyClick(Qt.Key_Down);
            compare(grid.currentIndex, 4, "right then down: second row, second column");
            compare(ringed().length, 1);
            compare(ringed()[0].itemId, grid.currentItem.itemId);
            for (let i = 0; i < 3; ++i)
                keyClick(Qt.Key_Down);
            compare(grid.currentIndex, 10);
            const chosen = grid.currentItem.itemId;
            keyClick(Qt.Key_Return);
            compare(driver.home.card.itemId, chosen, "Enter lifts and throws the ringed cell, as a tap does");
            tryCompare(findChild(view, "toastText"), "text", "Empareja tu Mac para enviar de verdad");
            driver.advance(1);
            compare(driver.home.card.itemId, "");
            keyClick(Qt.Key_Space);
            compare(driver.home.card.itemId, chosen, "Space too");
            driver.advance(1);
            keyClick(Qt.Key_Tab, Qt.ShiftModifier);
            keyClick(Qt.Key_Tab, Qt.ShiftModifier);
            keyClick(Qt.Key_Tab, Qt.ShiftModifier);
            keyClick(Qt.Key_Tab, Qt.ShiftModifier);
            verify(order[0].activeFocus, "back to the pill");
            keyClick(Qt.Key_Space);
            verify(driver.home.showPairing, "Space on the pill opens the sheet");
            tryVerify(() => findChild(view, "codeField") !== null && findChild(view, "codeField").activeFocus);
            keyClick(Qt.Key_Escape);
            tryVerify(() => !driver.home.showPairing, 2000, "Escape closes it");
        }

        // A grid longer than the screen shows where it is while it moves: a thin bar along its
        // right edge, there while it scrolls and gone at rest.
        function test_scrollIndicator() {
            const view = open(3);
            for (let i = 0; i < 30; ++i)
                driver.addPhoto("long " + i);
            const grid = findChild(view, "grid");
            tryVerify(() => grid.count === 30);
            const indicator = findChild(view, "scrollIndicator");
            verify(indicator.width >= 3 && indicator.width < 12, "a thin bar: " + indicator.width);
            fuzzyCompare(indicator.x + indicator.width, grid.width, 1, "along the right edge");
            tryVerify(() => indicator.size < 1, 2000, "size " + indicator.size + " content " + grid.contentHeight + " of " + grid.height);
            compare(indicator.contentItem.opacity, 0, "at rest: nothing");
            grid.flick(0, -2000);
            // Any opacity counts: on a loaded machine the flick can end before the fade-in is half way.
            tryVerify(() => indicator.contentItem.opacity > 0, 3000, "shown while it scrolls");
            verify(indicator.contentItem.width > 0 && indicator.contentItem.height > 0);
            tryVerify(() => !grid.moving && indicator.contentItem.opacity === 0, 5000, "gone at rest");
        }

        // The received banner, once it shows, is the stop after the grid, ringed like the others.
        function test_tabReachesTheReceivedBanner() {
            const view = open(3, true);
            driver.arrive("acta.pdf", 4, 0.7, false);
            driver.chunk(4);
            driver.end();
            const card = findChild(view, "bannerCard");
            tryVerify(() => { driver.advance(0.1); return card.visible && card.opacity === 1; }, 5000, "the banner shows");
            const grid = findChild(view, "grid");
            for (let i = 0; i < 6 && !grid.activeFocus; ++i)
                keyClick(Qt.Key_Tab);
            verify(grid.activeFocus);
            keyClick(Qt.Key_Tab);
            verify(card.activeFocus, "after the grid, the banner");
            verify(findChild(card, "focusRing").visible);
        }

        // At rest nothing animates, so the window draws no frames.
        function test_noFramesAtRest() {
            const view = open();
            wait(300);
            let frames = 0;
            const count = () => frames++;
            view.Window.window.frameSwapped.connect(count);
            wait(2000);
            view.Window.window.frameSwapped.disconnect(count);
            compare(frames, 0);
            verify(!driver.home.timelineRunning);
        }
    }
}
