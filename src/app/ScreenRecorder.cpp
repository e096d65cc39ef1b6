// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "ScreenRecorder.h"

#include "PortalHomeModel.h"

#include <QImage>
#include <QQuickWindow>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

namespace portal {

ScreenRecorder::ScreenRecorder(QQuickWindow &window, PortalHomeModel &home, QDir folder, QObject *parent)
    : QObject(parent), m_window(&window), m_home(home), m_folder(std::move(folder))
{
    m_folder.mkpath(QStringLiteral("."));
    // The screen at rest: a moment after the first frame, or the instant a throw starts if that
    // comes first (the card has only just lifted then).
    const auto rest = [this] {
        if (m_restSaved)
            return;
        m_restSaved = true;
        save(QStringLiteral("1-antes.png"));
    };
    connect(&window, &QQuickWindow::frameSwapped, this, [this, rest] {
        if (!m_firstFrame) {
            m_firstFrame = true;
            QTimer::singleShot(int(restDelay * 1000), this, rest);
        }
    });
    connect(&home, &PortalHomeModel::launchingChanged, this, [this, rest] {
        if (m_flightSaved || !m_home.launching())
            return;
        rest();
        m_flightSaved = true;
        QTimer::singleShot(int(flightDelay * 1000), this, [this] { save(QStringLiteral("2-lanzando.png")); });
    });
    // The first toast after a launch is its outcome: sent, refused, or not connected.
    connect(home.notices(), &HomeNotices::toastChanged, this, [this] {
        if (m_outcomeSaved || !m_flightSaved || !m_home.notices()->toast())
            return;
        m_outcomeSaved = true;
        QTimer::singleShot(int(outcomeDelay * 1000), this, [this] { save(QStringLiteral("3-despues.png")); });
    });
}

void ScreenRecorder::save(const QString &name)
{
    if (!m_window)
        return;
    const QString path = m_folder.absoluteFilePath(name);
    // Written aside and renamed into place: whoever watches the folder for the name (the
    // end-to-end tests, the main job) never reads half a picture.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && m_window->grabWindow().save(&file, "PNG") && file.commit()) {
        std::printf("Captura: %s\n", qPrintable(path));
        std::fflush(stdout);
    }
}

} // namespace portal
