// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "HomeGrid.h"

#include "DocumentList.h"
#include "PortalResponse.h"

#include <algorithm>
#include <limits>

namespace portal {

// Decides what the photo and document grids show and answers lookups about their cells.
// m_showingSamples selects between twelve samples and the library's own items, and follows whether
// the library has assets. The documents grid joins a one-item add row to the document list. Frames
// the cells report collect in m_frames, from which right() derives the grid's edge.
HomeGrid::HomeGrid(PhotoLibrary &library, DocumentList &documents, QObject *parent)
    : QObject(parent), m_library(library), m_documents(documents)
{
    QList<PortalItem> samples;
    for (int index = 0; index < 12; ++index)
        samples.append(PortalItem::sample(index));
    m_samples.setItems(std::move(samples));
    m_showingSamples = m_library.assets().isEmpty();
    // Added as the first source, so this blank item stands ahead of the documents.
    m_addRow.setItems({PortalItem{}});
    m_docsGrid.addSourceModel(&m_addRow);
    m_docsGrid.addSourceModel(docs());
    connect(&m_library, &PhotoLibrary::assetsChanged, this, &HomeGrid::libraryAssetsChanged);
}

PortalItemModel *HomeGrid::items()
{
    return m_showingSamples ? &m_samples : m_library.items();
}

PortalItemModel *HomeGrid::docs()
{
    return m_documents.items();
}

void HomeGrid::setShowDocs(bool value)
{
    if (m_showDocs == value)
        return;
    m_showDocs = value;
    Q_EMIT showDocsChanged();
}

void HomeGrid::setWidth(double width)
{
    if (m_width == width)
        return;
    m_width = width;
    Q_EMIT widthChanged();
}

void HomeGrid::reportFrame(const QString &id, const QRectF &rootFrame)
{
    // A repeated report for an id replaces its earlier frame.
    m_frames.insert(id, rootFrame);
}

double HomeGrid::right() const
{
    // Before any cell has reported, a phone-sized guess rather than no throw zone at all.
    if (m_frames.isEmpty())
        return home::gridRightWhenUnknown;
    // Starting below every number lets negative edges count: -40 and -10 give -10, where a start
    // of 0 would give 0.
    double right = -std::numeric_limits<double>::infinity();
    for (const QRectF &frame : m_frames)
        right = std::max(right, frame.right());
    return right;
}

double HomeGrid::cellSide(double width)
{
    return home::cellSide(width);
}

QString HomeGrid::hintText(bool docs)
{
    return docs ? QStringLiteral("Toca un documento, o mantenlo y lánzalo hacia la izquierda")
                : QStringLiteral("Toca una foto o video, o mantenlo y lánzalo hacia la izquierda");
}

std::optional<PortalItem> HomeGrid::item(const QString &id) const
{
    const PortalItemModel &shown = m_showingSamples ? m_samples : *m_library.items();
    // The photo grid's list is searched first, so it wins if the documents hold the same id.
    if (auto found = shown.item(id))
        return found;
    return m_documents.items()->item(id);
}

QImage HomeGrid::thumb(const PortalItem &item) const
{
    if (!item.sampleImage.isNull())
        return item.sampleImage;
    // An id without a thumbnail yields a null image.
    return m_library.thumbs().value(item.id);
}

void HomeGrid::libraryAssetsChanged()
{
    const bool samples = m_library.assets().isEmpty();
    // Only a crossing between empty and filled swaps the model: 0 to 5 assets signals, 5 to 6 does
    // not.
    if (samples == m_showingSamples)
        return;
    // Set before the signal, so a slot calling items() gets the new model.
    m_showingSamples = samples;
    Q_EMIT itemsChanged();
}

} // namespace portal
