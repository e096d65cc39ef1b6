#pragma once

#include "PhotoStore.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

// Putting a file received from the Mac where a phone user expects it: pictures and videos in the
// photo library, everything else (and whatever the library refuses) in the documents folder.
namespace portal::PortalSave {

// The place words, shown by the overlay and the received banner.
QString photosPlace();    // "Fotos"
QString documentsPlace(); // "Archivos"

// Copies the completed file at url (never moves or deletes it) under the received name made safe
// by the phone's rules (portal::files::safeName), and returns the place word, or nothing when it
// could not be kept anywhere. Runs on the main thread; suspends only while the
// photo library works.
QCoro::Task<std::optional<QString>> save(QUrl url, QString name,
                                         portal::PhotoStore &photos = portal::PhotoStore::instance());

} // namespace portal::PortalSave
