// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalCanvas.h"

#include "FrameClock.h"
#include "Render.h"

#include <QFuture>
#include <QPainter>
#include <QPromise>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <utility>

namespace portal::visuals {

namespace {

// The canvases of a frame are painted side by side, each on a thread of this pool, between the
// sync that hands them their draw lists and the moment their pixels are needed; a frame then
// waits for the slowest canvas rather than for all of them in turn.
Q_GLOBAL_STATIC(QThreadPool, canvasPainters)

// One canvas's painting for one frame, under way on the pool. The painter keeps the fixed part
// of the canvas from frame to frame, so a node's paintings run one after the other.
class Painting {
public:
    Painting() = default;
    Painting(const Painting &) = delete;
    Painting &operator=(const Painting &) = delete;
    // A node goes with its window, before the application: nothing is left painting after it.
    ~Painting() { finish(); }

    void start(DrawList list, QSizeF size, double scale, bool inputsChanged)
    {
        finish(); // the painter is not shared between two paintings
        auto promise = std::make_shared<QPromise<std::vector<Layer>>>();
        m_layers = promise->future();
        promise->start();
        canvasPainters()->start([promise, painter = m_painter, list = std::move(list), size, scale, inputsChanged] {
            if (inputsChanged)
                painter->invalidate();
            promise->addResult(painter->paint(list, size, scale));
            promise->finish();
        });
        m_pending = true;
    }
    // The frame's layers once painted; nothing when no painting was started since the last call.
    std::optional<std::vector<Layer>> finish()
    {
        if (!std::exchange(m_pending, false))
            return std::nullopt;
        return m_layers.result();
    }

private:
    std::shared_ptr<LayerPainter> m_painter = std::make_shared<LayerPainter>();
    QFuture<std::vector<Layer>> m_layers;
    bool m_pending = false;
};

// The software scene graph paints with QPainter straight onto the window, so the layers can meet
// what lies beneath with any composition mode, plus-lighter included. It renders on the main
// thread after the whole sync: the painting is waited for there.
class PainterLayerNode final : public QSGRenderNode {
public:
    explicit PainterLayerNode(QQuickWindow *window) : m_window(window) {}

    void set(DrawList list, QSizeF size, double scale, bool inputsChanged, QRectF item)
    {
        m_mode = compositionMode(list.composite);
        m_painting.start(std::move(list), size, scale, inputsChanged);
        m_item = item;
        markDirty(DirtyMaterial);
    }

    void render(const RenderState *) override
    {
        if (std::optional<std::vector<Layer>> layers = m_painting.finish())
            m_layers = std::move(*layers);
        auto *painter = static_cast<QPainter *>(
            m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        painter->setTransform(matrix()->toTransform(), true);
        painter->setOpacity(inheritedOpacity());
        painter->setCompositionMode(m_mode);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        for (const Layer &layer : m_layers)
            painter->drawImage(layer.rect, layer.image, layer.sourceRect());
    }
    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    // The whole item, not just the lit layers: a change then repaints everything beneath the item
    // before the layers are added again. With plus-lighter, a partial repaint that kept part of
    // the previous frame underneath would add the glow onto itself.
    QRectF rect() const override { return m_item; }

private:
    QQuickWindow *m_window;
    Painting m_painting;
    std::vector<Layer> m_layers;
    QRectF m_item;
    QPainter::CompositionMode m_mode = QPainter::CompositionMode_SourceOver;
};

// On a GPU scene graph the layer is a texture blended premultiplied (one, one − source alpha).
// With its alpha set to zero that blend is exactly an addition, which is plus-lighter.
QImage luminous(QImage image)
{
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] &= 0x00ffffffu;
    }
    return image;
}

// One textured quad per layer on a GPU scene graph, one texture per image (the patches of a frame
// share theirs). An image kept from the previous frame keeps its texture, so the fixed part of a
// canvas is uploaded once. The painting is waited for in preprocess(), on the render thread once
// the main thread has been let go: waiting during the sync would hold the main thread, and the
// link's reading with it.
class TextureLayersNode final : public QSGNode {
public:
    explicit TextureLayersNode(QQuickWindow *window) : m_window(window) { setFlag(UsePreprocess); }
    ~TextureLayersNode() override
    {
        while (QSGNode *child = firstChild())
            delete child;
        qDeleteAll(m_textures);
    }

    // During the sync: what to paint next.
    void set(DrawList list, QSizeF size, double scale, bool inputsChanged)
    {
        m_plusLighter = list.composite == Blend::plusLighter;
        m_painting.start(std::move(list), size, scale, inputsChanged);
    }

    void preprocess() override
    {
        if (std::optional<std::vector<Layer>> layers = m_painting.finish())
            build(*layers, m_plusLighter);
    }

private:
    void build(const std::vector<Layer> &layers, bool plusLighter)
    {
        QQuickWindow *window = m_window;
        while (QSGNode *child = firstChild())
            delete child;
        QHash<qint64, QSGTexture *> textures;
        for (const Layer &layer : layers) {
            const qint64 key = layer.image.cacheKey();
            QSGTexture *texture = textures.value(key);
            if (!texture)
                texture = m_textures.take(key);
            if (!texture) {
                texture = window->createTextureFromImage(plusLighter ? luminous(layer.image) : layer.image,
                                                         QQuickWindow::TextureHasAlphaChannel);
                texture->setFiltering(QSGTexture::Linear);
            }
            textures.insert(key, texture);
            QSGImageNode *node = window->createImageNode();
            node->setOwnsTexture(false);
            node->setTexture(texture);
            node->setFiltering(QSGTexture::Linear);
            node->setSourceRect(layer.sourceRect());
            node->setRect(layer.rect);
            appendChildNode(node);
        }
        qDeleteAll(m_textures);
        m_textures = std::move(textures);
    }

    QQuickWindow *m_window;
    Painting m_painting;
    bool m_plusLighter = false;
    QHash<qint64, QSGTexture *> m_textures;
};

} // namespace

PortalCanvas::PortalCanvas(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

PortalCanvas::~PortalCanvas() = default;

void PortalCanvas::inputsChanged()
{
    m_inputsChanged = true;
    refreshAnimating();
    update();
}

void PortalCanvas::refreshAnimating()
{
    const bool now = window() && isVisible() && width() > 0 && height() > 0 && wantsFrames();
    if (now && !m_frames)
        m_frames = FramePacer::instance().subscribe([this] { update(); });
    if (!now && m_frames)
        m_frames.reset();
    if (now != m_animating) {
        m_animating = now;
        Q_EMIT animatingChanged();
    }
}

void PortalCanvas::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        m_frames.reset();
        if (value.window)
            appeared();
    }
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        inputsChanged();
    QQuickItem::itemChange(change, value);
}

void PortalCanvas::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        inputsChanged();
}

QSGNode *PortalCanvas::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // Qt still syncs an item hidden by its parent when its inputs change (a glow whose intensity
    // falls under its threshold); nothing of it shows, so nothing is painted until it is shown
    // again, which marks it changed.
    if (!isVisible())
        return old;
    // A paused canvas keeps the time of its last frame.
    if (m_animating || !m_haveFrameTime) {
        m_frameTime = frameTime();
        m_haveFrameTime = true;
    }
    const bool inputsChanged = std::exchange(m_inputsChanged, false);
    DrawList list = drawList(m_frameTime);
    if (list.ops.empty() || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    ++m_paintedFrames;
    const double scale = window()->effectiveDevicePixelRatio();

    QSGRendererInterface *rif = window()->rendererInterface();
    if (rif->graphicsApi() != QSGRendererInterface::Software) {
        auto *node = dynamic_cast<TextureLayersNode *>(old);
        if (!node) {
            delete old;
            node = new TextureLayersNode(window());
        }
        node->set(std::move(list), size(), scale, inputsChanged);
        return node;
    }

    auto *node = dynamic_cast<PainterLayerNode *>(old);
    if (!node) {
        delete old;
        node = new PainterLayerNode(window());
    }
    node->set(std::move(list), size(), scale, inputsChanged, QRectF(0, 0, width(), height()));
    return node;
}

} // namespace portal::visuals
