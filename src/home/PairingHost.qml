import QtQuick
import TarvokPortal.Link
import TarvokPortal.Home

// Makes the pairing sheet while the home screen asks for it, so every opening starts with an
// empty field. It lives in a file of its own because Qt 6.4's Loader refuses to create a
// component declared under "pragma ComponentBehavior: Bound" (the home view's delegates need it).
Loader {
    id: host

    required property PortalHomeModel home
    // The PortalClient (a singleton type cannot name a property's type).
    required property var client

    active: home.showPairing
    sourceComponent: PairingSheet {
        client: host.client
        onDismissed: host.home.showPairing = false
    }
}
