// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import TarvokPortal.Visuals

// The blur over the screen's content while the portal pulls at it, drawn in the content's place.
// The content is rendered into a texture of half its size in points, whatever the screen's pixel
// density, blurred there and scaled back up: a blur hides the detail that is lost, and its cost
// no longer grows with the pixels of the screen. While the radius is 0 nothing of it is drawn,
// and the software renderer, which has no shader effects, only presses the content.
Item {
    id: blur

    required property Item content
    property real radius: 0
    // Screen points per texture pixel.
    readonly property real reduction: 2
    readonly property bool active: radius > 0.05 && GraphicsInfo.api !== GraphicsInfo.Software
    readonly property real density: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    // Drawn all but transparent for one beat once the screen's first frame is up, so the blur's
    // shaders and textures are made while the screen is idle rather than in the first frame of a
    // launch (a software rasteriser takes some 150 ms to compile them).
    property int beats: GraphicsInfo.api !== GraphicsInfo.Software ? 0 : 2
    readonly property bool warming: beats === 1
    readonly property bool drawn: active || warming

    visible: drawn
    FrameTicker {
        running: blur.beats < 2
        onTriggered: ++blur.beats
    }

    ShaderEffectSource {
        id: small
        width: Math.ceil(blur.width / blur.reduction)
        height: Math.ceil(blur.height / blur.reduction)
        sourceItem: blur.drawn ? blur.content : null
        hideSource: blur.active
        textureSize: Qt.size(width, height)
        live: true
        smooth: true
        visible: false
    }
    // Sized in texture pixels (the blur's own layers follow its size), then scaled to cover.
    FastBlur {
        width: small.width / blur.density
        height: small.height / blur.density
        transformOrigin: Item.TopLeft
        scale: blur.reduction * blur.density
        source: small
        opacity: blur.active ? 1 : 0.01
        radius: (blur.active ? blur.radius : 14) / (blur.reduction * blur.density)
    }
}
