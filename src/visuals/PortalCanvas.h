// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "DrawList.h"
#include "FramePacer.h"
#include "Render.h"

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace PortalEdgeEnum {
Q_NAMESPACE
QML_NAMED_ELEMENT(PortalEdge)
// Capitalised because QML only reaches enumerators that start with a capital letter.
enum Edge { Leading, Trailing };
Q_ENUM_NS(Edge)
} // namespace PortalEdgeEnum

namespace portal::visuals {

// A Qt Quick item that shows one canvas: it asks its subclass for the frame's draw list, paints it
// into a layer at the window's pixel ratio and composites the layer over what lies beneath, with
// plus-lighter when the canvas asks for it. Animated canvases ask for a frame on every beat of the
// frame pacer while they are animating, and for nothing at all otherwise.
class PortalCanvas : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool animating READ isAnimating NOTIFY animatingChanged)
public:
    explicit PortalCanvas(QQuickItem *parent = nullptr);
    ~PortalCanvas() override;

    bool isAnimating() const { return m_animating; }
    // The frame's draw list at frame time t for the item's current size and inputs.
    virtual portal::visuals::DrawList drawList(double t) const = 0;
    // Frames this item has painted (for tests and the benchmark).
    int paintedFrames() const { return m_paintedFrames; }

Q_SIGNALS:
    void animatingChanged();

protected:
    // True while the canvas changes with time and should be redrawn every display frame.
    virtual bool wantsFrames() const = 0;
    // Setters call this: the picture changed, and maybe whether it animates.
    void inputsChanged();

    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    virtual void appeared() {}

private:
    void refreshAnimating();

    bool m_animating = false;
    bool m_haveFrameTime = false;
    double m_frameTime = 0;
    int m_paintedFrames = 0;
    FramePacer::Subscription m_frames;
    bool m_inputsChanged = true;
};

} // namespace portal::visuals
