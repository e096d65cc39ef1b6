// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PhotoStore.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

// Putting a file received from the Mac where a phone user expects it: pictures and videos in the
// photo library, everything else (and whatever the library refuses) in the documents folder.
namespace portal::PortalSave {

// Where a received file was kept: the photo library or the documents folder.
enum class Place { photos, documents };
// The place's word as the overlay and the received banner show it: "Fotos" or "Archivos". The
// one place these words are made.
QString placeWord(Place place);

// How the completed file may be treated: copied (the caller's file is never touched), or moved
// when the destination is on its file system (the file is then gone, or left for the caller to
// remove when it had to be copied).
enum class Handover { copy, move };

// Keeps the completed file at url under the received name made safe by the phone's rules
// (portal::files::safeName), and returns where it went, or nothing when it could not be kept
// anywhere. Runs on the main thread; suspends only while the photo library works.
QCoro::Task<std::optional<Place>> save(QUrl url, QString name,
                                         portal::PhotoStore &photos = portal::PhotoStore::instance(),
                                         Handover handover = Handover::copy);

// Where a file arriving under name is best written while its bytes come in, so that keeping it
// is a rename: the library's staging folder for pictures and videos, when it offers one, else
// the documents folder. Empty when neither can be had.
QString stagingFolder(const QString &name, portal::PhotoStore &photos = portal::PhotoStore::instance());

} // namespace portal::PortalSave
