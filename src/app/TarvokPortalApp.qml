// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window
import TarvokPortal.Link
import TarvokPortal.Visuals
import TarvokPortal.Home

// The one window, phone-sized and always dark. The home screen grows inside it.
Window {
    id: window
    width: 390
    height: 844
    visible: true
    color: PortalTheme.bg
    title: "Tarvok Portal"

    // The home screen's state and the link, made by the application.
    required property PortalHomeModel home
    required property PortalClient client

    PortalHomeView {
        anchors.fill: parent
        home: window.home
        client: window.client
    }
}
