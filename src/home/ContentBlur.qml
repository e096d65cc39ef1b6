import QtQuick
import Qt5Compat.GraphicalEffects

// The blur over the screen's content while the portal pulls at it.
FastBlur {
}
