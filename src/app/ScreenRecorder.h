// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>

class QQuickWindow;

namespace portal {

class PortalHomeModel;

// Saves pictures of the window at the moments a newcomer wants to see: the screen at rest, a
// throw in flight and its outcome. Each path is printed on standard output as it is written.
class ScreenRecorder final : public QObject {
    Q_OBJECT
public:
    ScreenRecorder(QQuickWindow &window, PortalHomeModel &home, QDir folder, QObject *parent = nullptr);

    static constexpr double restDelay = 1.5;   // after the first frame, for pictures to load
    static constexpr double flightDelay = 0.25; // into a launch: the portal wide open
    // After the result's toast appears: the card's clean-up is over and the toast has risen.
    static constexpr double outcomeDelay = 1.0;

private:
    void save(const QString &name);

    QPointer<QQuickWindow> m_window;
    PortalHomeModel &m_home;
    QDir m_folder;
    bool m_firstFrame = false;
    bool m_restSaved = false;
    bool m_flightSaved = false;
    bool m_outcomeSaved = false;
};

} // namespace portal
