// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "PhotoLibrary.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace portal {

// The banner over the grid while the photo library is not fully open to the application: its
// button's text for the library's access, and what the button does (asks while never asked,
// otherwise opens what photo access depends on). Main thread only.
class AccessBanner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home screen's model makes its access banner")

    Q_PROPERTY(PhotoLibrary::Access access READ access NOTIFY accessChanged)
    // Access was never asked for: the button is the larger "Mostrar mis fotos".
    Q_PROPERTY(bool unknown READ unknown NOTIFY accessChanged)
    // The button's text; empty when no banner shows.
    Q_PROPERTY(QString text READ text NOTIFY accessChanged)

public:
    // The library must outlive the banner.
    explicit AccessBanner(PhotoLibrary &library, QObject *parent = nullptr);

    PhotoLibrary::Access access() const { return m_library.access(); }
    bool unknown() const { return access() == PhotoLibrary::Access::unknown; }
    QString text() const { return text(access()); }
    static QString text(PhotoLibrary::Access access);

    // The button.
    Q_INVOKABLE void tapped();
    // Asks the library for access (the screen does on its first appearance while never asked).
    void request();

Q_SIGNALS:
    void accessChanged();

private:
    void openSettings();

    PhotoLibrary &m_library;
};

} // namespace portal
