import QtQuick
import TarvokPortal.Visuals

// The photo card that flies into the portal or out of it. Its size is the item's size; it turns
// by tiltDegrees about the vertical axis through hinge (a unit point), shadow included.
Item {
    id: card

    property url source
    // A picture given directly (a QImage from C++), used instead of source when set.
    property var image
    property real tiltDegrees: 0
    // The hinge as a unit point of the card (a point value; var keeps qmllint 6.4 content).
    property var hinge: Qt.point(0.5, 0.5)

    transform: Matrix4x4 {
        matrix: PortalTheme.cardTransform(card.width, card.height, card.tiltDegrees, card.hinge)
    }

    PortalCardFace {
        id: face
        x: -margin
        y: -margin
        width: card.width + 2 * margin
        height: card.height + 2 * margin
        source: card.source
        image: card.image
    }
}
