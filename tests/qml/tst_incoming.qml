// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtTest
import TarvokPortal.Inbox

Item {
    id: root
    width: 390
    height: 844

    property int clicksBelow: 0

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicksBelow++
    }
    Component {
        id: overlayComponent
        IncomingFromMac {
            anchors.fill: parent
            inbox: driver.inbox
            arrivalStyle: driver.client.arrivalStyle
        }
    }

    TestCase {
        name: "IncomingFromMac"
        when: windowShown

        function init() {
            driver.reset(true);
            driver.connectTo("Estudio");
            root.clicksBelow = 0;
        }
        function overlay() {
            return createTemporaryObject(overlayComponent, root);
        }
        function centreColour(item) {
            const image = grabImage(root);
            const centre = item.mapToItem(root, item.width / 2, item.height / 2);
            return image.pixel(Math.round(centre.x), Math.round(centre.y));
        }

        function test_cardShowsTheThumbnailOrTheDocument_data() {
            return [
                { tag: "with a thumbnail", thumbnail: true, red: 230 },
                { tag: "without one: the document symbol", thumbnail: false, red: 255 },
            ];
        }
        function test_cardShowsTheThumbnailOrTheDocument(data) {
            const view = overlay();
            driver.arrive("playa.jpg", 8, 1.0, data.thumbnail);
            driver.advance(2);
            view.motion.tick();
            const card = findChild(view, "card");
            compare(card.width, 0.62 * root.width);
            compare(card.tiltDegrees, 0);
            const colour = centreColour(card);
            // Dimmed by nothing on the card itself: the picture is drawn above the dim layer.
            fuzzyCompare(colour.r * 255, data.red, 12);
            compare(findChild(view, "status").text, "Llegando del Mac: playa.jpg");
        }

        function test_emptyTransferKeepsTheBarEmptyUntilTheEnd() {
            const view = overlay();
            driver.arrive("vacío.txt", 0, 1.0, false);
            const bar = findChild(view, "progressBar");
            compare(findChild(view, "progressFill").width, 0);
            compare(bar.opacity, 1);
            driver.end();
            tryVerify(() => view.motion.done !== null && view.motion.done !== undefined);
            compare(bar.opacity, 0);
            const status = findChild(view, "status");
            compare(status.text, "Guardado en Archivos › Tarvok Portal");
            // Wider than the card at 14 px: shown whole at a smaller size, never cut.
            verify(!status.truncated);
            verify(status.contentWidth <= status.width);
        }

        function test_progressFollowsTheChunks() {
            const view = overlay();
            driver.arrive("video.mp4", 100, 1.5, true);
            driver.chunk(40);
            // Shown at the next frame, not on every chunk.
            driver.advance(0.02);
            compare(findChild(view, "progressFill").width, 0.4 * 0.7 * findChild(view, "card").width);
        }

        function test_takesTouchesWhileShownAndGoesWhenCleared() {
            const view = overlay();
            verify(!view.visible);
            mouseClick(root, 20, 20);
            compare(root.clicksBelow, 1);
            driver.arrive("playa.jpg", 4, 1.0, true);
            verify(view.visible);
            mouseClick(root, 20, 20);
            compare(root.clicksBelow, 1, "the overlay takes the touch");
            driver.chunk(4);
            driver.end();
            tryVerify(() => view.motion.done === true);
            compare(findChild(view, "status").text, "Guardado en Fotos");
            verify(driver.successHaptics >= 1);
            driver.advance(2.4);
            verify(!view.visible);
            mouseClick(root, 20, 20);
            compare(root.clicksBelow, 2);
        }
    }
}
