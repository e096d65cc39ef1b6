/*
 * Presents a document list with one fixed "add" tile in front, without copying any rows. Row 0 is
 * the tile and row n is document n - 1, so reads go down with the row lowered by one and change
 * signals come back with it raised by one.
 */
#include "DocsGridModel.h"

namespace portal {

DocsGridModel::DocsGridModel(PortalItemModel *documents, QObject *parent)
    : QAbstractListModel(parent), m_documents(documents)
{
    // The documents' rows sit one below their own place.
    const auto shifted = [this](const QModelIndex &parent, int first, int last, auto begin) {
        Q_UNUSED(parent);
        (this->*begin)(QModelIndex(), first + 1, last + 1);
    };
    // Each "about to" signal must map to a begin call and its counterpart to the end call, so that
    // views are told before and after the source really changes.
    connect(documents, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(documents, &QAbstractItemModel::modelReset, this, [this] {
        endResetModel();
        Q_EMIT countChanged();
    });
    // New documents at rows 0 to 1 are announced here as rows 1 to 2; the tile never moves.
    connect(documents, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [shifted](const QModelIndex &p, int first, int last) { shifted(p, first, last, &DocsGridModel::beginInsertRows); });
    connect(documents, &QAbstractItemModel::rowsInserted, this, [this] {
        endInsertRows();
        Q_EMIT countChanged();
    });
    connect(documents, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [shifted](const QModelIndex &p, int first, int last) { shifted(p, first, last, &DocsGridModel::beginRemoveRows); });
    connect(documents, &QAbstractItemModel::rowsRemoved, this, [this] {
        endRemoveRows();
        Q_EMIT countChanged();
    });
    connect(documents, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                Q_EMIT dataChanged(index(topLeft.row() + 1), index(bottomRight.row() + 1), roles);
            });
    connect(documents, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { Q_EMIT layoutAboutToBeChanged(); });
    connect(documents, &QAbstractItemModel::layoutChanged, this, [this] { Q_EMIT layoutChanged(); });
}

int DocsGridModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children. At the top level the tile counts even when there are no
    // documents.
    if (parent.isValid())
        return 0;
    return 1 + (m_documents ? m_documents->rowCount() : 0);
}

QVariant DocsGridModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid and out-of-range indexes, so the subtraction below starts from a row this
    // model has.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (index.row() > 0)
        return m_documents ? m_documents->data(m_documents->index(index.row() - 1), role) : QVariant();
    // The tile answers the document roles with neutral values, such as an empty id and a square
    // aspect; its kind sets it apart.
    switch (role) {
    case PortalItemModel::ItemIdRole:
        return QString();
    case PortalItemModel::LabelRole:
        return QStringLiteral("Agregar de Archivos");
    case PortalItemModel::KindRole:
        return addKind();
    case PortalItemModel::AspectRole:
        return 1.0;
    case PortalItemModel::DurationRole:
        return 0.0;
    case PortalItemModel::ThumbnailRole:
    case PortalItemModel::FileUrlRole:
        return QUrl();
    default:
        return {};
    }
}

QHash<int, QByteArray> DocsGridModel::roleNames() const
{
    // Borrowed from the documents so that the tile and the forwarded rows share the same role
    // names.
    return m_documents ? m_documents->roleNames() : QHash<int, QByteArray>();
}

} // namespace portal
