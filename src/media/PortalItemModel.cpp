/*
 * Serves a list of items to views through named roles, and replaces that list with the lightest
 * notice that fits. setItems() compares identifiers position by position: the same sequence leads
 * to a dataChanged for each altered row, a different one to a model reset. data() derives the
 * kind, ratio and picture URL on each call instead of storing them.
 */
#include "PortalItemModel.h"

namespace portal {

int PortalItemModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a row has no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant PortalItemModel::data(const QModelIndex &index, int role) const
{
    // Rejects an index from another model or past the end before it is used to reach into m_items.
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
    // The first match wins if identifiers repeat. The caller gets a copy, which a later setItems()
    // does not affect.
    for (const PortalItem &item : m_items)
        if (item.id == id)
            return item;
    return std::nullopt;
}

void PortalItemModel::setItems(QList<PortalItem> items)
{
    // The size test must come first, because std::equal reads as many elements of m_items as items
    // holds. From a, b, the list b, a resets, and so does a, b, c.
    const bool sameRows = items.size() == m_items.size()
        && std::equal(items.cbegin(), items.cend(), m_items.cbegin(),
                      [](const PortalItem &a, const PortalItem &b) { return a.id == b.id; });
    if (!sameRows) {
        // Taken before the move, which replaces the old size.
        const qsizetype before = m_items.size();
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        if (before != m_items.size())
            Q_EMIT countChanged();
        return;
    }
    for (qsizetype row = 0; row < items.size(); ++row) {
        if (items.at(row) == m_items.at(row))
            continue;
        // Stored before the signal, since views read the new values while handling it.
        m_items[row] = std::move(items[row]);
        const QModelIndex changed = index(int(row));
        Q_EMIT dataChanged(changed, changed);
    }
}

QString PortalItemModel::kind(const PortalItem &item)
{
    // The asset is tested first, so it decides the kind even if a URL is also set.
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
