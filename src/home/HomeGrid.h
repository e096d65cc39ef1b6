// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PhotoLibrary.h"
#include "PortalItem.h"
#include "PortalItemModel.h"

#include <QAbstractItemModel>
#include <QConcatenateTablesProxyModel>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace portal {

class DocumentList;

// The home screen's grid: what each tab lists, which tab shows and the hint under the tabs, the
// screen's width with the cell side that follows it, and where each cell was last reported. The
// model reads the frames to lift a card over its cell and to measure a throw. Main thread only.
class HomeGrid final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home screen's model makes its grid")

    // Fotos: the sample photos while the library has no assets, else the library's items.
    Q_PROPERTY(QAbstractItemModel *items READ itemsModel NOTIFY itemsChanged)
    Q_PROPERTY(QAbstractItemModel *docs READ docsModel CONSTANT)
    // Documentos: a first row with an empty item id for the add cell, then the documents.
    Q_PROPERTY(QAbstractItemModel *docsGrid READ docsGrid CONSTANT)
    // Documentos is the tab shown.
    Q_PROPERTY(bool showDocs READ showDocs WRITE setShowDocs NOTIFY showDocsChanged)
    // The hint under the tabs, for the tab shown.
    Q_PROPERTY(QString hintText READ hintText NOTIFY showDocsChanged)
    // The screen's width in points, set by the view; the cell side follows it.
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(double cellSide READ side NOTIFY widthChanged)

public:
    // The library and the documents must outlive the grid.
    HomeGrid(PhotoLibrary &library, DocumentList &documents, QObject *parent = nullptr);

    PortalItemModel *items();
    PortalItemModel *docs();
    PortalItemModel *samples() { return &m_samples; }
    QAbstractItemModel *itemsModel() { return items(); }
    QAbstractItemModel *docsModel() { return docs(); }
    QAbstractItemModel *docsGrid() { return &m_docsGrid; }
    bool showDocs() const { return m_showDocs; }
    void setShowDocs(bool value);
    QString hintText() const { return hintText(m_showDocs); }
    double width() const { return m_width; }
    void setWidth(double width);
    double side() const { return cellSide(m_width); }

    // A cell's frame in the screen's root space, reported whenever it may have moved.
    Q_INVOKABLE void reportFrame(const QString &id, const QRectF &rootFrame);
    const QHash<QString, QRectF> &frames() const { return m_frames; }
    // The right edge of the right-most cell reported: a throw is measured against it.
    double right() const;

    Q_INVOKABLE static double cellSide(double width);
    static QString hintText(bool docs);

    // The item shown under that id in Fotos or Documentos, if any.
    std::optional<PortalItem> item(const QString &id) const;
    // The picture a cell shows: the item's own, else the library's thumbnail; null when none.
    QImage thumb(const PortalItem &item) const;

Q_SIGNALS:
    void itemsChanged();
    void showDocsChanged();
    void widthChanged();

private:
    void libraryAssetsChanged();

    PhotoLibrary &m_library;
    DocumentList &m_documents;
    PortalItemModel m_samples;
    PortalItemModel m_addRow;
    // Concatenation keeps the rows; the item roles are named here, as Qt 6.4's proxy names none.
    class DocsGrid final : public QConcatenateTablesProxyModel {
    public:
        QHash<int, QByteArray> roleNames() const override { return PortalItemModel().roleNames(); }
    };
    DocsGrid m_docsGrid;
    bool m_showingSamples = true;
    bool m_showDocs = false;
    double m_width = 390;
    QHash<QString, QRectF> m_frames;
};

} // namespace portal
