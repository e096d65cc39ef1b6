// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "AccessBanner.h"

#include "Desktop.h"

#include <QStandardPaths>
#include <QUrl>

namespace portal {

AccessBanner::AccessBanner(PhotoLibrary &library, QObject *parent) : QObject(parent), m_library(library)
{
    connect(&m_library, &PhotoLibrary::accessChanged, this, &AccessBanner::accessChanged);
}

QString AccessBanner::text(PhotoLibrary::Access access)
{
    switch (access) {
    case PhotoLibrary::Access::unknown:
        return QStringLiteral("Mostrar mis fotos");
    case PhotoLibrary::Access::allowed:
        return {};
    case PhotoLibrary::Access::limited:
        return QStringLiteral("Ver más fotos (acceso limitado)");
    case PhotoLibrary::Access::denied:
        return QStringLiteral("Permitir el acceso a Fotos en Ajustes");
    }
    return {};
}

void AccessBanner::tapped()
{
    switch (m_library.access()) {
    case PhotoLibrary::Access::unknown:
        request();
        break;
    case PhotoLibrary::Access::limited:
    case PhotoLibrary::Access::denied:
        openSettings();
        break;
    case PhotoLibrary::Access::allowed:
        break;
    }
}

void AccessBanner::request()
{
    m_library.requestAccess();
}

void AccessBanner::openSettings()
{
    // A desktop has no per-application settings page: photo access depends on the Pictures
    // folder, so that is what opens, in the file manager.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty())
        UrlOpener::instance().open(QUrl::fromLocalFile(pictures));
}

} // namespace portal
