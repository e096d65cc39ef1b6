// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import QtTest

// Delegates read an item list through its named roles.
TestCase {
    name: "ItemModel"

    Repeater {
        id: cells
        model: sampleItems
        delegate: Item {
            required property string itemId
            required property string label
            required property string kind
            required property real aspect
            required property url thumbnail
        }
    }

    function test_rolesReachDelegates() {
        compare(cells.count, 3)
        const first = cells.itemAt(0)
        compare(first.itemId, "muestra-0")
        compare(first.label, "Foto de muestra 1")
        compare(first.kind, "sample")
        compare(first.aspect, 1)
        compare(String(first.thumbnail), "image://portal/item/muestra-0")
        compare(cells.itemAt(2).label, "Foto de muestra 3")
    }
}
