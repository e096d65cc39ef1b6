// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace portal::visuals {

// Our own symbol set: small SVG drawings in the resources (":/symbols/<name>.svg"), one
// visual language of rounded strokes and solid shapes, drawn in whatever colour a view asks for.
namespace Symbols {
// The names there are; each has a drawing.
QStringList names();
// The symbol at `pixels` square in `color`; null for an unknown name.
QImage image(const QString &name, const QColor &color, int pixels);
} // namespace Symbols

} // namespace portal::visuals

// A symbol as an item: `size` points square (the point size of the text it stands beside),
// tinted with `color`, sharp at the window's pixel ratio.
class PortalSymbol : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY sizeChanged)
public:
    explicit PortalSymbol(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    double size() const { return m_size; }
    void setSize(double size);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void sizeChanged();

private:
    QString m_name;
    QColor m_color = Qt::white;
    double m_size = 17;
};
