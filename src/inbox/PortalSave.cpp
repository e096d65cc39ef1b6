// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalSave.h"

#include "FileTypes.h"
#include "Paths.h"
#include "PortalLog.h"
#include "PortalProtocol.h"
#include "SafeFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace portal::PortalSave {

namespace {

// Judges success by whether moveInto() or copyInto() hands back a name. An empty folder path ends
// it before the source is touched, and save() returns that empty result as its own.
std::optional<Place> keepInDocuments(const QString &source, const QString &name, Handover handover)
{
    const QString folder = portal::Paths::documentsDirectory();
    if (folder.isEmpty())
        return std::nullopt;
    const bool kept = handover == Handover::move ? portal::files::moveInto(source, folder, name).name.has_value()
                                                 : portal::files::copyInto(source, folder, name).name.has_value();
    if (!kept)
        return std::nullopt;
    return Place::documents;
}

portal::FileTypes::Kind kindOf(const QString &safeName)
{
    return portal::FileTypes::kindForName(safeName);
}

} // namespace

QString placeWord(Place place)
{
    switch (place) {
    case Place::photos:
        return QStringLiteral("Fotos");
    case Place::documents:
        return QStringLiteral("Archivos");
    }
    return {};
}

QCoro::Task<std::optional<Place>> save(QUrl url, QString name, portal::PhotoStore &photos, Handover handover)
{
    // toLocalFile() is empty for a URL that does not name a local file, so such a URL ends here,
    // before anything is written.
    const QString source = url.toLocalFile();
    if (source.isEmpty())
        co_return std::nullopt;
    // The kind is read from the safe name, not the received one. stagingFolder() does the same, so
    // both choose the same kind for the same name.
    const QString safe = portal::files::safeName(name, portal::files::phoneNames);
    const portal::FileTypes::Kind kind = kindOf(safe);
    if (kind != portal::FileTypes::Kind::other) {
        // The library needs the extension. A file that may be moved was written under a name that
        // has it; otherwise a sibling copy gets it, and a failed copy makes the change fail, so the
        // documents folder is tried.
        const bool moving = handover == Handover::move;
        QString file = source;
        if (!moving) {
            // QFile::copy refuses to overwrite, so a fresh UUID goes in front to keep the name
            // from being taken. The safe name comes last to keep the extension: photo.jpg becomes
            // the UUID, a dash and photo.jpg, next to the source.
            file = QFileInfo(source).dir().filePath(PortalProtocol::uuidText(QUuid::createUuid()) + QLatin1Char('-')
                                                    + safe);
            QFile::copy(source, file);
        }
        portal::PhotoStore::CreationRequest request{
            kind == portal::FileTypes::Kind::movie ? portal::PhotoStore::ResourceType::video
                                           : portal::PhotoStore::ResourceType::photo,
            file, QDateTime::currentDateTime(), safe, moving};
        // Awaited by name: GCC 12 mishandles temporaries inside a co_await expression.
        auto change = photos.performChanges(std::move(request));
        const auto outcome = co_await std::move(change);
        // Runs whether or not the change succeeded, but only for the sibling copy. When moving,
        // file is the source itself, which the documents folder may still need.
        if (!moving)
            QFile::remove(file);
        if (outcome.ok)
            co_return Place::photos;
        plog("[Portal] no se pudo guardar en Fotos:", outcome.error);
    }
    // Reached by files of other kinds and by those the library refused. It starts again from
    // source, since a sibling copy is gone by now.
    co_return keepInDocuments(source, safe, handover);
}

QString stagingFolder(const QString &name, portal::PhotoStore &photos)
{
    const QString safe = portal::files::safeName(name, portal::files::phoneNames);
    if (kindOf(safe) != portal::FileTypes::Kind::other) {
        const QString library = photos.stagingDirectory();
        // An empty staging folder is no error: the picture or video then starts out in the
        // documents folder like any other file.
        if (!library.isEmpty())
            return library;
    }
    return portal::Paths::documentsDirectory();
}

} // namespace portal::PortalSave
