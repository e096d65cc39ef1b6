// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import TarvokPortal.Link
import TarvokPortal.Home

// Makes the pairing sheet while the home screen asks for it, so every opening starts with an
// empty field, and lets it go when it is dismissed. The sheet is created here rather than by a
// Loader: Qt 6.4's Loader refuses a component declared under "pragma ComponentBehavior: Bound"
// (which the home view needs for its delegates), and an unbound inline component could only
// reach the client by names the linter cannot check.
Item {
    id: host

    required property PortalHomeModel home
    required property PortalClient client
    property Item sheet: null

    function follow() {
        if (host.home.showPairing && !host.sheet) {
            const made = sheetComponent.createObject(host, { client: host.client });
            made.anchors.fill = host;
            made.dismissed.connect(() => host.home.showPairing = false);
            host.sheet = made;
        } else if (!host.home.showPairing && host.sheet) {
            host.sheet.destroy();
            host.sheet = null;
        }
    }

    Component.onCompleted: follow()
    Connections {
        target: host.home
        function onShowPairingChanged() {
            host.follow();
        }
    }
    Component {
        id: sheetComponent
        PairingSheet {}
    }
}
