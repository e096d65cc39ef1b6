// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalItemModel.h"

namespace portal {

// Serves a flat list of items to a grid and turns each new list into the smallest row changes it
// can. Lookups by identifier go through a hash from identifier to row, which is rebuilt from the
// list whenever rows shift. An update first decides whether the surviving rows keep their order.
// If so, it removes, inserts and then refreshes, and each step relies on the list the one before
// it left. Otherwise the model is reset.
int PortalItemModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant PortalItemModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid indexes, rows past the end and indexes that have a parent, so the lookup
    // below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PortalItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case LabelRole:
        return item.label;
    case ItemIdRole:
        return item.id;
    case KindRole:
        return kind(item);
    case AspectRole:
        return item.aspect();
    case DurationRole:
        return item.asset ? item.asset->duration : 0.0;
    case ThumbnailRole:
        return thumbnailUrl(item.id);
    case FileUrlRole:
        return item.fileURL;
    default:
        return {};
    }
}

QHash<int, QByteArray> PortalItemModel::roleNames() const
{
    return {
        {ItemIdRole, "itemId"},     {LabelRole, "label"},         {KindRole, "kind"},
        {AspectRole, "aspect"},     {DurationRole, "duration"},   {ThumbnailRole, "thumbnail"},
        {FileUrlRole, "fileUrl"},
    };
}

std::optional<PortalItem> PortalItemModel::item(const QString &id) const
{
    const auto row = m_rows.constFind(id);
    if (row == m_rows.constEnd())
        return std::nullopt;
    return m_items.at(*row);
}

void PortalItemModel::setItems(QList<PortalItem> items)
{
    const qsizetype before = m_items.size();
    QHash<QString, qsizetype> wanted;
    wanted.reserve(items.size());
    for (qsizetype row = 0; row < items.size(); ++row)
        wanted.insert(items.at(row).id, row);

    // Rows that stay must keep their order; a list with repeated ids or moved rows starts over,
    // and so does the first fill.
    bool inOrder = wanted.size() == items.size() && !m_items.isEmpty();
    // Surviving rows must map to strictly rising new rows. From A B C to A C B, B maps to 2 and C
    // to 1, so the order is broken. The strict test also catches an identifier held twice in the
    // old list, since both map to the same row.
    qsizetype last = -1;
    for (qsizetype row = 0; inOrder && row < m_items.size(); ++row) {
        const auto at = wanted.constFind(m_items.at(row).id);
        if (at == wanted.constEnd())
            continue;
        inOrder = *at > last;
        last = *at;
    }
    if (!inOrder) {
        beginResetModel();
        m_items = std::move(items);
        reindex();
        endResetModel();
        if (before != m_items.size())
            Q_EMIT countChanged();
        return;
    }

    // Rows that went, bottom up, a run at a time.
    for (qsizetype row = m_items.size() - 1; row >= 0; --row) {
        if (wanted.contains(m_items.at(row).id))
            continue;
        // Going upwards, a removal shifts only rows already visited. From A B C D to A X C, D goes
        // first, then B, leaving A C.
        qsizetype first = row;
        while (first > 0 && !wanted.contains(m_items.at(first - 1).id))
            --first;
        beginRemoveRows({}, int(first), int(row));
        m_items.remove(first, row - first + 1);
        endRemoveRows();
        row = first;
    }
    // The insertion pass tells new items by their absence from m_rows, so it may hold only the
    // survivors.
    reindex();

    // Rows that came, top down, a run at a time: what stays is now the new list without them.
    for (qsizetype row = 0; row < items.size(); ++row) {
        if (m_rows.contains(items.at(row).id))
            continue;
        qsizetype end = row + 1;
        while (end < items.size() && !m_rows.contains(items.at(end).id))
            ++end;
        // Everything above this row already matches the new list, so the new row number is also
        // the right place to insert: X goes in at 1, giving A X C.
        beginInsertRows({}, int(row), int(end - 1));
        for (qsizetype at = row; at < end; ++at)
            m_items.insert(at, items.at(at));
        endInsertRows();
        row = end - 1;
    }
    // Insertion moved the rows below it. The refresh that follows swaps items with equal
    // identifiers, so this index stays right.
    reindex();

    for (qsizetype row = 0; row < items.size(); ++row) {
        // Both lists now hold the same identifiers in the same order. Rows just inserted compare
        // equal and send no signal.
        if (items.at(row) == m_items.at(row))
            continue;
        m_items[row] = std::move(items[row]);
        const QModelIndex changed = index(int(row));
        Q_EMIT dataChanged(changed, changed);
    }
    if (before != m_items.size())
        Q_EMIT countChanged();
}

void PortalItemModel::reindex()
{
    m_rows.clear();
    m_rows.reserve(m_items.size());
    // With repeated identifiers the last row wins.
    for (qsizetype row = 0; row < m_items.size(); ++row)
        m_rows.insert(m_items.at(row).id, row);
}

QString PortalItemModel::kind(const PortalItem &item)
{
    if (item.asset)
        return item.asset->mediaType == PortalAsset::MediaType::video ? QStringLiteral("video")
                                                                      : QStringLiteral("photo");
    if (!item.fileURL.isEmpty())
        return QStringLiteral("document");
    return QStringLiteral("sample");
}

QUrl PortalItemModel::thumbnailUrl(const QString &id)
{
    // Identifiers may hold characters a URL path cannot carry as they are.
    return QUrl(QStringLiteral("image://portal/item/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
}

} // namespace portal
