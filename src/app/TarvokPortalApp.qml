// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window
import TarvokPortal.Link
import TarvokPortal.Visuals
import TarvokPortal.Home

// The one window, phone-sized and always dark. The home screen grows inside it.
Window {
    id: window
    // A phone's size, or the screen's where it is smaller: where the shell leaves the size to the
    // window (X11, XWayland) a larger one is cut off at the right and bottom.
    width: Math.min(390, Screen.desktopAvailableWidth)
    height: Math.min(844, Screen.desktopAvailableHeight)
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
