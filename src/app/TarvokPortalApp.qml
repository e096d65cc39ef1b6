import QtQuick
import QtQuick.Window
import TarvokPortal.Visuals

// The one window, phone-sized and always dark. The home screen grows inside it.
Window {
    id: window
    width: 390
    height: 844
    visible: true
    color: PortalTheme.bg
    title: "Tarvok Portal"
}
