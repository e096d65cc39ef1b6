// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalCanvas.h"

#include "FrameClock.h"
#include "Render.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>

#include <utility>

namespace portal::visuals {

namespace {

// The software scene graph paints with QPainter straight onto the window, so the layers can meet
// what lies beneath with any composition mode, plus-lighter included.
class PainterLayerNode final : public QSGRenderNode {
public:
    explicit PainterLayerNode(QQuickWindow *window) : m_window(window) {}

    void set(std::vector<Layer> layers, QRectF item, QPainter::CompositionMode mode)
    {
        m_layers = std::move(layers);
        m_item = item;
        m_mode = mode;
        markDirty(DirtyMaterial);
    }

    void render(const RenderState *) override
    {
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
// canvas is uploaded once. The layers are painted in preprocess(), on the render thread once the
// main thread has been let go: painting during the sync would hold the main thread, and the
// link's reading with it, for the whole of every frame.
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
        m_list = std::move(list);
        m_size = size;
        m_scale = scale;
        m_invalidate = m_invalidate || inputsChanged;
        m_pending = true;
    }

    void preprocess() override
    {
        if (!std::exchange(m_pending, false))
            return;
        if (std::exchange(m_invalidate, false))
            m_painter.invalidate();
        const std::vector<Layer> &layers = m_painter.paint(m_list, m_size, m_scale);
        build(layers, m_list.composite == Blend::plusLighter);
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
    LayerPainter m_painter;
    DrawList m_list;
    QSizeF m_size;
    double m_scale = 1;
    bool m_invalidate = true;
    bool m_pending = false;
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

    // The software scene graph renders on the main thread anyway: paint here.
    if (inputsChanged)
        m_painter.invalidate();
    std::vector<Layer> layers = m_painter.paint(list, size(), scale);
    if (layers.empty()) {
        delete old;
        return nullptr;
    }
    auto *node = dynamic_cast<PainterLayerNode *>(old);
    if (!node) {
        delete old;
        node = new PainterLayerNode(window());
    }
    node->set(std::move(layers), QRectF(0, 0, width(), height()), compositionMode(list.composite));
    return node;
}

} // namespace portal::visuals
