import QtQuick
import TarvokPortal.Visuals

// The photo card that flies into the portal or out of it. Its size is the item's size; it turns
// by tiltDegrees about the vertical axis through hinge (a unit point), shadow included.
Item {
    id: card

    property url source
    property alias image: face.image
    property real tiltDegrees: 0
    property point hinge: Qt.point(0.5, 0.5)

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
    }
}
