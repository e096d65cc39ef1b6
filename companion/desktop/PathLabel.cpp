// SPDX-License-Identifier: GPL-3.0-or-later
#include "PathLabel.h"

#include <QEvent>
#include <QResizeEvent>

namespace portal::companion {

PathLabel::PathLabel(const QString &path, QWidget *parent)
    : QLabel(parent)
{
    // A path may hold any character: never read as markup.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setPath(path);
}

void PathLabel::setPath(const QString &path)
{
    m_path = path;
    setToolTip(path);
    updateGeometry();
    elide();
}

QSize PathLabel::sizeHint() const
{
    // The whole path's width, not the elided text's, or the label would keep the size it was
    // once squeezed to.
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_path) + margins.left() + margins.right(), QLabel::sizeHint().height()};
}

QSize PathLabel::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 12, QLabel::minimumSizeHint().height()};
}

void PathLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void PathLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void PathLabel::elide()
{
    // Measured as sizeHint() measures it, so at the width it asks for the path shows whole.
    const int room = contentsRect().width();
    setText(fontMetrics().horizontalAdvance(m_path) <= room ? m_path : fontMetrics().elidedText(m_path, Qt::ElideMiddle, room));
}

} // namespace portal::companion
