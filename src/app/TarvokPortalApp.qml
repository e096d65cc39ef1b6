import QtQuick
import QtQuick.Window

// The one window, phone-sized and always dark. The home screen grows inside it.
Window {
    id: window
    width: 390
    height: 844
    visible: true
    color: "#000000"
    title: "Tarvok Portal"
}
