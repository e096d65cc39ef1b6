// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PortalItem.h"
#include "PortalItemModel.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <map>

namespace portal {

// The documents folder as the home screen's Documentos tab shows it: every regular file, newest
// first, each with its picture. Main thread only; the slow parts (listing, pictures, copies) run
// on the thread pool.
class DocumentList final : public QObject {
    Q_OBJECT
    // The documents as the grid shows them, in the same order.
    Q_PROPERTY(portal::PortalItemModel *items READ items CONSTANT)

public:
    explicit DocumentList(QObject *parent = nullptr);

    const QList<PortalItem> &docs() const { return m_docs; }
    portal::PortalItemModel *items() { return &m_items; }

    // Rebuilds docs from the documents folder. Pictures of files whose name, size and time are
    // unchanged are reused. The list is replaced once, at the end.
    QCoro::Task<> loadDocs();

    // Copies the picked files into the documents folder under free names ("name 2.ext"...), never
    // replacing a file, then reloads and asks for the hint (toast). A file that cannot be copied
    // is logged and skipped.
    QCoro::Task<> addDocs(QList<QUrl> urls);

    static QString hint(); // "Toca el documento o mantenlo y aviéntalo"

Q_SIGNALS:
    void docsChanged();
    // The import's hint, for the home screen's toast.
    void toast(const QString &text);

private:
    // What a picture was made from; a changed file gets a new picture.
    struct Source {
        qint64 size = -1;
        QDateTime modified;
        friend bool operator==(const Source &, const Source &) = default;
    };

    QList<PortalItem> m_docs;
    std::map<QString, Source> m_sources; // by item id, for the items in m_docs
    portal::PortalItemModel m_items;
    quint64 m_loadsStarted = 0;
    quint64 m_loadApplied = 0;
};

} // namespace portal
