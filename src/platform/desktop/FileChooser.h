// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace portal::desktop {

struct FileChoice {
    enum class Outcome {
        chosen,
        cancelled,
        // No chooser on this desktop: no session bus, no portal, or a portal without one.
        unavailable,
    };
    Outcome outcome = Outcome::unavailable;
    QList<QUrl> files;
};

// Asks the desktop's own file chooser (the XDG desktop portal's FileChooser, over the given
// session bus) for one or more files to open, starting in `folder`. `parentWindow` is the
// portal's window handle ("x11:<hex id>"), empty when there is none. Ends when the person
// answers, or at once when the desktop has no chooser to offer.
QCoro::Task<FileChoice> chooseFiles(QDBusConnection bus, QString title, QString folder, QString parentWindow);

// The object path where the portal will answer a request made by `uniqueName` with `token`,
// known before asking so that no early answer is missed.
QString portalRequestPath(const QString &uniqueName, const QString &token);

} // namespace portal::desktop
