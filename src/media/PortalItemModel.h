// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PortalItem.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace portal {

// A list of items as a grid shows it: one row per PortalItem, named roles for delegates, and the
// picture as an image-provider URL ("image://portal/item/<id>") rather than pixels.
class PortalItemModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        LabelRole,
        KindRole,      // "photo", "video", "sample" or "document"
        AspectRole,
        DurationRole,  // seconds; 0 for stills
        ThumbnailRole, // image-provider URL
        FileUrlRole,   // documents only
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const QList<PortalItem> &items() const { return m_items; }
    std::optional<PortalItem> item(const QString &id) const;

    // Replaces the list row by row, matched by identifier: rows that went are removed, new ones
    // inserted and changed ones refreshed, so a view keeps its delegates and scroll position.
    // Only rows that changed places (or repeated identifiers) make it start over.
    void setItems(QList<PortalItem> items);

    static QString kind(const PortalItem &item);
    static QUrl thumbnailUrl(const QString &id);

Q_SIGNALS:
    void countChanged();

private:
    void reindex();

    QList<PortalItem> m_items;
    QHash<QString, qsizetype> m_rows; // identifier to row
};

} // namespace portal
