// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalViews.h"

#include "FrameClock.h"

using namespace portal::visuals;

namespace {

// Feeds the inputs of the light effects into the functions that build their draw lists, and stacks
// those effects into one style glow. A canvas setter that sees a new value calls inputsChanged()
// and then signals; drawList() supplies the picture and wantsFrames() tells whether it changes
// with time. PortalStyleGlow works through child views: rebuild() turns style, intensity, motion
// setting and width into a list of layers, keeps one view per layer and copies the layer's values
// into it. The views must stay in the order of that list, since the copying pairs them by index.
PortalEdge edgeOf(PortalEdgeEnum::Edge edge)
{
    return edge == PortalEdgeEnum::Trailing ? PortalEdge::trailing : PortalEdge::leading;
}

// Stores the value and reports whether it differed, so a binding that repeats a value triggers no
// work in the setters built on it. The comparison is exact: going from 0.5 to 0.5001 counts as a
// change.
template<typename T, typename V>
bool assign(T &field, const V &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

// The canvas is told before the signal goes out, so a handler of inputChanged finds the animation
// state already brought up to date.
#define PORTAL_SETTER(Class, name, Type, field)                                                                       \
    void Class::name(Type value)                                                                                      \
    {                                                                                                                 \
        if (assign(field, value)) {                                                                                   \
            inputsChanged();                                                                                          \
            Q_EMIT inputChanged();                                                                                    \
        }                                                                                                             \
    }

PORTAL_SETTER(VortexRing, setEdge, PortalEdgeEnum::Edge, m_edge)
PORTAL_SETTER(VortexRing, setRadius, double, m_radius)
PORTAL_SETTER(VortexRing, setOpenness, double, m_openness)
PORTAL_SETTER(VortexRing, setReduceMotion, bool, m_reduceMotion)

DrawList VortexRing::drawList(double t) const
{
    return vortexRing(size(), edgeOf(m_edge), m_radius, t, m_openness, m_reduceMotion);
}

// All three conditions must hold: a ring of radius 1 or less asks for no frames, however open it
// is.
bool VortexRing::wantsFrames() const
{
    // With reduced motion, or with nothing open, the ring does not change with time.
    return m_radius > 1 && m_openness > ringThreshold && !m_reduceMotion;
}

PORTAL_SETTER(PortalEdgeGlow, setEdge, PortalEdgeEnum::Edge, m_edge)
PORTAL_SETTER(PortalEdgeGlow, setIntensity, double, m_intensity)
PORTAL_SETTER(PortalEdgeGlow, setBandWidth, double, m_bandWidth)
PORTAL_SETTER(PortalEdgeGlow, setTint, const QColor &, m_tint)

DrawList PortalEdgeGlow::drawList(double) const
{
    DrawList list = portalEdgeGlow(size(), edgeOf(m_edge), m_intensity, m_bandWidth, m_tint);
    // At no strength every layer is transparent: keep the layout, skip the painting.
    if (m_intensity <= 0)
        list.ops.clear();
    return list;
}

PORTAL_SETTER(IridescentGlow, setEdge, PortalEdgeEnum::Edge, m_edge)
PORTAL_SETTER(IridescentGlow, setIntensity, double, m_intensity)
PORTAL_SETTER(IridescentGlow, setReach, double, m_reach)

DrawList IridescentGlow::drawList(double t) const
{
    return iridescentGlow(size(), edgeOf(m_edge), m_intensity, m_reach, t);
}

bool IridescentGlow::wantsFrames() const
{
    // The comparison is strict, so at the threshold itself no frames are requested, although
    // drawList() still takes the time into account.
    return m_intensity > shimmerThreshold;
}

PORTAL_SETTER(DustParticles, setEdge, PortalEdgeEnum::Edge, m_edge)
PORTAL_SETTER(DustParticles, setIntensity, double, m_intensity)
PORTAL_SETTER(DustParticles, setCount, int, m_count)
PORTAL_SETTER(DustParticles, setReach, double, m_reach)

DrawList DustParticles::drawList(double t) const
{
    // The stored motes are passed in rather than made here, so successive frames move the same
    // swarm.
    return dustParticles(size(), edgeOf(m_edge), m_intensity, m_reach, m_motes, t);
}

bool DustParticles::wantsFrames() const
{
    return m_intensity > dustThreshold && !m_motes.empty();
}

void DustParticles::appeared()
{
    // An existing swarm is kept when the view appears again. A count set after the motes are made
    // therefore does not alter them.
    if (m_motes.empty())
        m_motes = makeMotes(m_count, moteRandom());
}

PortalStyleGlow::PortalStyleGlow(QQuickItem *parent) : QQuickItem(parent)
{
    // The setters rebuild only on a change, so the layers for the default inputs have to be made
    // here.
    rebuild();
}

PortalStyleGlow::~PortalStyleGlow()
{
    // The views outlive this part of the destruction (QQuickItem detaches them later) and tell of
    // their animation as they leave the window; by then there is no style glow to relay it.
    for (const auto &layer : std::as_const(m_layers)) {
        // With no signal and no slot named, this cuts every connection from the view to this
        // object.
        if (layer)
            disconnect(layer.data(), nullptr, this, nullptr);
    }
}

// These setters run rebuild() where the canvas setters call inputsChanged(), because a new style
// or motion setting can change which layers exist, not just their values. The views are up to date
// before inputChanged goes out.
#define PORTAL_STYLE_SETTER(name, Type, field)                                                                        \
    void PortalStyleGlow::name(Type value)                                                                            \
    {                                                                                                                 \
        if (assign(field, value)) {                                                                                   \
            rebuild();                                                                                                \
            Q_EMIT inputChanged();                                                                                    \
        }                                                                                                             \
    }

PORTAL_STYLE_SETTER(setStyle, const QString &, m_style)
PORTAL_STYLE_SETTER(setEdge, PortalEdgeEnum::Edge, m_edge)
PORTAL_STYLE_SETTER(setIntensity, double, m_intensity)
PORTAL_STYLE_SETTER(setReduceMotion, bool, m_reduceMotion)

void PortalStyleGlow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A pure move needs nothing, as the views sit at the origin of this item. A new size does: the
    // width goes into the choice of layers, and the views are sized by hand.
    if (newGeometry.size() != oldGeometry.size())
        rebuild();
}

bool PortalStyleGlow::isAnimating() const
{
    // One moving layer is enough. The change signal is relayed from each layer, so it can fire
    // while this answer stays the same: with two layers running, one stopping still leaves it
    // true.
    for (const auto &layer : m_layers) {
        if (layer && layer->isAnimating())
            return true;
    }
    return false;
}

// The views are lent, not given: rebuild() deletes them when the stack changes, so a caller should
// not hold on to the pointers.
QList<PortalCanvas *> PortalStyleGlow::layers() const
{
    QList<PortalCanvas *> out;
    for (const auto &layer : m_layers)
        out.append(layer.data());
    return out;
}

void PortalStyleGlow::rebuild()
{
    const std::vector<StyleLayer> stack = styleLayers(m_style, m_intensity, m_reduceMotion, width());
    // Kind and count alone decide whether views can be reused. Animating an intensity from 0.2 to
    // 0.8 with the same kinds and counts keeps them, while a swarm going from 40 to 60 motes
    // replaces the whole stack.
    std::vector<std::pair<StyleLayer::Kind, int>> kinds;
    for (const StyleLayer &layer : stack)
        kinds.emplace_back(layer.kind, layer.count);

    // The same stack keeps its views (and so the dust keeps its motes); another stack, or a swarm of
    // another size, is new views.
    if (kinds != m_kinds || m_layers.size() != qsizetype(stack.size())) {
        for (const auto &layer : std::as_const(m_layers))
            delete layer.data();
        m_layers.clear();
        for (const StyleLayer &layer : stack) {
            PortalCanvas *view = nullptr;
            switch (layer.kind) {
            case StyleLayer::Kind::edgeGlow:
                view = new PortalEdgeGlow;
                break;
            case StyleLayer::Kind::dust: {
                auto *dust = new DustParticles;
                // The swarm's size is fixed before the view appears and makes its motes.
                dust->setCount(layer.count);
                view = dust;
                break;
            }
            case StyleLayer::Kind::iridescent:
                view = new IridescentGlow;
                break;
            case StyleLayer::Kind::vortex:
                view = new VortexRing;
                break;
            }
            // Made without a parent and put in place afterwards: a view constructed straight into
            // a shown window learns of the window inside QQuickItem's constructor, where its own
            // itemChange cannot run yet, and would never see itself appear.
            view->setParent(this);
            view->setParentItem(this);
            // Connected before the layer's values are copied in below, so an animation started by
            // those first values is already relayed.
            connect(view, &PortalCanvas::animatingChanged, this, &PortalStyleGlow::animatingChanged);
            m_layers.append(view);
        }
        m_kinds = kinds;
    }

    // Index i means the same layer in both lists: the views were either just built from this stack
    // in order, or kept because their kinds matched it entry by entry.
    for (qsizetype i = 0; i < m_layers.size(); ++i) {
        PortalCanvas *view = m_layers[i];
        const StyleLayer &layer = stack[size_t(i)];
        view->setSize(size());
        view->setPosition({0, 0});
        if (auto *glow = qobject_cast<PortalEdgeGlow *>(view)) {
            glow->setEdge(m_edge);
            glow->setIntensity(layer.intensity);
            glow->setBandWidth(layer.width);
            glow->setTint(layer.tint);
        } else if (auto *dust = qobject_cast<DustParticles *>(view)) {
            dust->setEdge(m_edge);
            dust->setIntensity(layer.intensity);
            // This repeats the count the view was made with, since a different count has already
            // led to new views above.
            dust->setCount(layer.count);
            dust->setReach(layer.reach);
        } else if (auto *shimmer = qobject_cast<IridescentGlow *>(view)) {
            shimmer->setEdge(m_edge);
            shimmer->setIntensity(layer.intensity);
            shimmer->setReach(layer.reach);
        } else if (auto *ring = qobject_cast<VortexRing *>(view)) {
            ring->setEdge(m_edge);
            ring->setRadius(layer.radius);
            ring->setOpenness(layer.openness);
            ring->setReduceMotion(layer.reduceMotion);
        }
    }
}
