// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import TarvokPortal.Visuals

// The photo card that flies into the portal or out of it. Its size is the item's size; it turns
// by tiltDegrees about the vertical axis through hinge (a unit point), shadow included.
Item {
    id: card

    // The picture (a QImage from C++: the lifted item's or the arrival's), painted with the
    // card's shadow; null draws the empty card.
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
        image: card.image
    }
}
