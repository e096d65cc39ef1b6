#include "PortalCanvas.h"

#include "FrameClock.h"
#include "Render.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>

using namespace portal::visuals;

namespace {

// The software scene graph paints with QPainter straight onto the window, so the layer can meet
// what lies beneath with any composition mode, plus-lighter included.
class PainterLayerNode final : public QSGRenderNode {
public:
    explicit PainterLayerNode(QQuickWindow *window) : m_window(window) {}

    void set(QImage image, QRectF rect, QRectF item, QPainter::CompositionMode mode)
    {
        m_image = std::move(image);
        m_rect = rect;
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
        painter->drawImage(m_rect, m_image);
    }
    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    // The whole item, not just the lit layer: a change then repaints everything beneath the item
    // before the layer is added again. With plus-lighter, a partial repaint that kept part of
    // the previous frame underneath would add the glow onto itself.
    QRectF rect() const override { return m_item; }

private:
    QQuickWindow *m_window;
    QImage m_image;
    QRectF m_rect;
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

} // namespace

PortalCanvas::PortalCanvas(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

PortalCanvas::~PortalCanvas() = default;

void PortalCanvas::inputsChanged()
{
    refreshAnimating();
    update();
}

void PortalCanvas::refreshAnimating()
{
    const bool now = window() && isVisible() && width() > 0 && height() > 0 && wantsFrames();
    if (now && !m_frames)
        m_frames = connect(window(), &QQuickWindow::frameSwapped, this, [this] { update(); });
    if (!now && m_frames)
        disconnect(std::exchange(m_frames, {}));
    if (now != m_animating) {
        m_animating = now;
        Q_EMIT animatingChanged();
    }
}

void PortalCanvas::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        if (m_frames)
            disconnect(std::exchange(m_frames, {}));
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
    // A paused canvas keeps the time of its last frame.
    if (m_animating || !m_haveFrameTime) {
        m_frameTime = frameTime();
        m_haveFrameTime = true;
    }
    const DrawList list = drawList(m_frameTime);
    if (list.ops.empty() || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    ++m_paintedFrames;
    const double scale = window()->effectiveDevicePixelRatio();
    Layer rendered = renderLayer(list, size(), scale);
    if (rendered.image.isNull()) {
        delete old;
        return nullptr;
    }
    QImage layer = std::move(rendered.image);
    const QRectF rect = rendered.rect;

    QSGRendererInterface *rif = window()->rendererInterface();
    if (rif->graphicsApi() == QSGRendererInterface::Software) {
        auto *node = dynamic_cast<PainterLayerNode *>(old);
        if (!node) {
            delete old;
            node = new PainterLayerNode(window());
        }
        node->set(std::move(layer), rect, QRectF(0, 0, width(), height()), compositionMode(list.composite));
        return node;
    }

    auto *node = dynamic_cast<QSGImageNode *>(old);
    if (!node) {
        delete old;
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    if (list.composite == Blend::plusLighter)
        layer = luminous(std::move(layer));
    node->setTexture(window()->createTextureFromImage(layer, QQuickWindow::TextureHasAlphaChannel));
    node->setRect(rect);
    return node;
}
