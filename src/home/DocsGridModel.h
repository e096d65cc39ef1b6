#pragma once

#include "PortalItemModel.h"

#include <QAbstractListModel>
#include <QPointer>

namespace portal {

// The Documentos grid: one row for the add cell (an empty item id, kind "add") and then the
// documents, with PortalItemModel's roles. Follows the document list row for row, so a refresh
// that only changes pictures keeps the grid's delegates.
class DocsGridModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit DocsGridModel(PortalItemModel *documents, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    static QString addKind() { return QStringLiteral("add"); }

Q_SIGNALS:
    void countChanged();

private:
    QPointer<PortalItemModel> m_documents;
};

} // namespace portal
