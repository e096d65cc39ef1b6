// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PortalCanvas.h"
#include "Views.h"

#include <QColor>
#include <QPointer>

#include <vector>

// The portal's views for QML. Each exposes the inputs of its canvas; `edge` mirrors the geometry
// for the trailing side.

class VortexRing : public portal::visuals::PortalCanvas {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PortalEdgeEnum::Edge edge MEMBER m_edge WRITE setEdge NOTIFY inputChanged)
    Q_PROPERTY(double radius MEMBER m_radius WRITE setRadius NOTIFY inputChanged)
    Q_PROPERTY(double openness MEMBER m_openness WRITE setOpenness NOTIFY inputChanged)
    Q_PROPERTY(bool reduceMotion MEMBER m_reduceMotion WRITE setReduceMotion NOTIFY inputChanged)
public:
    using portal::visuals::PortalCanvas::PortalCanvas;
    // With MEMBER and WRITE together, QML reads the member directly but writes through the setter,
    // and moc then emits nothing itself. The setter has to emit inputChanged(), or bindings keep
    // the old value.
    void setEdge(PortalEdgeEnum::Edge edge);
    void setRadius(double radius);
    void setOpenness(double openness);
    void setReduceMotion(bool reduce);
    // Being const, this cannot advance state held in the members, so movement has to be worked out
    // from `t`. When a list goes through LayerPainter::paint, its first `fixedOps` operations are
    // reused while size, scale and their count stay the same. Their contents are not compared, so
    // nothing placed there may depend on `t`.
    portal::visuals::DrawList drawList(double t) const override;

Q_SIGNALS:
    // Shared by all four properties: a change of openness also re-evaluates bindings on radius.
    void inputChanged();

protected:
    bool wantsFrames() const override;

private:
    PortalEdgeEnum::Edge m_edge = PortalEdgeEnum::Leading;
    double m_radius = 0;
    double m_openness = 0;
    bool m_reduceMotion = false;
};

class PortalEdgeGlow : public portal::visuals::PortalCanvas {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PortalEdgeEnum::Edge edge MEMBER m_edge WRITE setEdge NOTIFY inputChanged)
    Q_PROPERTY(double intensity MEMBER m_intensity WRITE setIntensity NOTIFY inputChanged)
    // The band's nominal width ("width" is the item's own size in QML).
    Q_PROPERTY(double bandWidth MEMBER m_bandWidth WRITE setBandWidth NOTIFY inputChanged)
    Q_PROPERTY(QColor tint MEMBER m_tint WRITE setTint NOTIFY inputChanged)
public:
    using portal::visuals::PortalCanvas::PortalCanvas;
    void setEdge(PortalEdgeEnum::Edge edge);
    void setIntensity(double intensity);
    void setBandWidth(double width);
    void setTint(const QColor &tint);
    // renderPatches paints a patch on its side when it is at least 128 pixels high and more than
    // three times as high as wide: 60 by 900 qualifies, since 900 > 180.
    portal::visuals::DrawList drawList(double t) const override;

Q_SIGNALS:
    void inputChanged();

protected:
    // False whatever the inputs are, so the picture must not rely on `t` advancing.
    bool wantsFrames() const override { return false; }

private:
    PortalEdgeEnum::Edge m_edge = PortalEdgeEnum::Leading;
    double m_intensity = 0;
    double m_bandWidth = 60;
    // A default QColor is invalid, so the tint starts from a real colour.
    QColor m_tint = Qt::white;
};

class IridescentGlow : public portal::visuals::PortalCanvas {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PortalEdgeEnum::Edge edge MEMBER m_edge WRITE setEdge NOTIFY inputChanged)
    Q_PROPERTY(double intensity MEMBER m_intensity WRITE setIntensity NOTIFY inputChanged)
    Q_PROPERTY(double reach MEMBER m_reach WRITE setReach NOTIFY inputChanged)
public:
    using portal::visuals::PortalCanvas::PortalCanvas;
    void setEdge(PortalEdgeEnum::Edge edge);
    void setIntensity(double intensity);
    void setReach(double reach);
    // If an operation after `fixedOps` uses a blend other than normal, LayerPainter::paint treats
    // the fixed part as empty and repaints the whole list, so the split saves nothing.
    portal::visuals::DrawList drawList(double t) const override;

Q_SIGNALS:
    void inputChanged();

protected:
    bool wantsFrames() const override;

private:
    PortalEdgeEnum::Edge m_edge = PortalEdgeEnum::Leading;
    double m_intensity = 0;
    double m_reach = 0.5;
};

// Holds state besides its inputs: drawList() is const and can read the swarm but not fill it, so
// appeared() has to come first.
class DustParticles : public portal::visuals::PortalCanvas {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PortalEdgeEnum::Edge edge MEMBER m_edge WRITE setEdge NOTIFY inputChanged)
    Q_PROPERTY(double intensity MEMBER m_intensity WRITE setIntensity NOTIFY inputChanged)
    Q_PROPERTY(int count MEMBER m_count WRITE setCount NOTIFY inputChanged)
    Q_PROPERTY(double reach MEMBER m_reach WRITE setReach NOTIFY inputChanged)
public:
    using portal::visuals::PortalCanvas::PortalCanvas;
    void setEdge(PortalEdgeEnum::Edge edge);
    void setIntensity(double intensity);
    void setCount(int count);
    void setReach(double reach);
    portal::visuals::DrawList drawList(double t) const override;
    // Refers to the item's own vector, so it must not outlive the item; it is empty until the
    // swarm is made.
    const std::vector<portal::visuals::Mote> &motes() const { return m_motes; }

Q_SIGNALS:
    void inputChanged();

protected:
    bool wantsFrames() const override;
    // The swarm is made once, when the view first appears, and kept for the item's life.
    void appeared() override;

private:
    PortalEdgeEnum::Edge m_edge = PortalEdgeEnum::Leading;
    double m_intensity = 0;
    int m_count = 0;
    double m_reach = 0.5;
    std::vector<portal::visuals::Mote> m_motes;
};

// One of the arrival styles chosen by name, as a stack of the views above filling this item.
class PortalStyleGlow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString style MEMBER m_style WRITE setStyle NOTIFY inputChanged)
    Q_PROPERTY(PortalEdgeEnum::Edge edge MEMBER m_edge WRITE setEdge NOTIFY inputChanged)
    Q_PROPERTY(double intensity MEMBER m_intensity WRITE setIntensity NOTIFY inputChanged)
    Q_PROPERTY(bool reduceMotion MEMBER m_reduceMotion WRITE setReduceMotion NOTIFY inputChanged)
    Q_PROPERTY(bool animating READ isAnimating NOTIFY animatingChanged)
public:
    explicit PortalStyleGlow(QQuickItem *parent = nullptr);
    ~PortalStyleGlow() override;
    void setStyle(const QString &style);
    void setEdge(PortalEdgeEnum::Edge edge);
    void setIntensity(double intensity);
    void setReduceMotion(bool reduce);
    bool isAnimating() const;
    // The views currently stacked, back to front.
    QList<portal::visuals::PortalCanvas *> layers() const;

Q_SIGNALS:
    void inputChanged();
    // `animating` has no setter, so whatever changes the result of isAnimating() has to lead to
    // this signal.
    void animatingChanged();

protected:
    // Qt Quick does not resize child items along with their parent, so the stacked views need this
    // to keep filling the item.
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void rebuild();

    QString m_style;
    PortalEdgeEnum::Edge m_edge = PortalEdgeEnum::Leading;
    double m_intensity = 0;
    bool m_reduceMotion = false;
    // Pairs compare by both members, so two lists with the same kinds but different swarm sizes
    // are unequal.
    std::vector<std::pair<portal::visuals::StyleLayer::Kind, int>> m_kinds; // with each swarm's size
    // A QPointer turns null when its canvas is destroyed elsewhere, so check each entry before
    // use. The plain pointers handed out by layers() give no such warning.
    QList<QPointer<portal::visuals::PortalCanvas>> m_layers;
};
