// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "ByteSource.h"
#include "PhotoStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The rules for reading a photo-library item for sending: which bytes, under which name. The
// reading itself is PhotoLibrary's preview, original and originalVideo.
namespace portal::Originals {

// What goes to the Mac: the bytes exactly as stored and the file name. A stored file is opened,
// not read into memory, and stays readable while any copy of data is held.
struct Original {
    portal::files::ByteSource data;
    QString name;

    friend bool operator==(const Original &, const Original &) = default;
};

// The name a photo starts from when its item lists no resources.
QString fallbackName(); // "Foto.jpg"

// The preferred file-name extension of a type (a MIME type name); empty when the type is unknown
// or has none.
QString preferredExtension(const QString &typeIdentifier);

// The name with its last extension replaced by the type's preferred one ("a.b.heic" with JPEG
// data gives "a.b.jpg"); a name without extension gets it appended. Unchanged when the type
// gives no extension.
QString nameForType(const QString &name, const QString &typeIdentifier);

// For a video: the full-size rendering of its edits when there is one, else its original.
std::optional<portal::PhotoStore::Resource> videoResourceToCopy(const QList<portal::PhotoStore::Resource> &resources);
// The name a video goes under: its original's, so an edited video keeps its camera name.
QString videoName(const QList<portal::PhotoStore::Resource> &resources, const portal::PhotoStore::Resource &chosen);

// A stored file opened for sending, with the type its content shows (a MIME type name, empty when
// unknown); without a source, error says why. Blocking: called off the main thread.
struct Stored {
    std::optional<portal::files::ByteSource> source;
    QString typeIdentifier;
    QString error;
};
Stored openStored(const QString &path);

// "UUID-name" for the temporary copy of a video: the UUID in upper case, and only the name's last
// path component, so a name can never lead the copy out of its folder.
QString temporaryName(const QUuid &id, const QString &name);

} // namespace portal::Originals
