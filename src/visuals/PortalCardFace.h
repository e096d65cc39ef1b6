// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace portal::visuals {

// The flat card before it turns: its shadow, the picture scaled to fill and cropped inside the
// continuous-corner outline, and the faint inner stroke. The shadow is cast by what is drawn, so
// a card without a picture is only its outline, with the outline's faint shadow. The item reaches `margin` beyond the
// card on every side so the shadow has room; PortalCard places it and turns it with the card.
class PortalCardFace : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A QImage; declared as a variant because QML has no image value type.
    Q_PROPERTY(QVariant image READ imageValue WRITE setImageValue NOTIFY imageChanged)
    Q_PROPERTY(double margin READ margin CONSTANT)
public:
    explicit PortalCardFace(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    QVariant imageValue() const { return m_image; }
    void setImageValue(const QVariant &image) { setImage(image.value<QImage>()); }
    static double margin();

    // The blurred shadow of the last picture and size drawn, kept between paints.
    struct ShadowCache {
        QImage shadow;
        qint64 pictureKey = 0;
    };
    // The card drawn into a painter whose origin is the card's top-left corner.
    static void paintCard(QPainter &painter, const QImage &image, QSizeF size, double scale, ShadowCache *cache);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();

private:
    QImage m_image;
    ShadowCache m_shadow;
};

} // namespace portal::visuals
