// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FileImport.h"

#include "FileChooser.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QWindow>

// Handles one request for files at a time, by two routes that end in the same signals. open()
// starts the ask() coroutine, which waits for the desktop's chooser; when that is unavailable, the
// picker flag turns on and finish() completes the request later. m_asking and m_pickerOpen
// together mark a request in progress, and a further open() is then ignored.
FileImport::FileImport(QObject *parent)
    : QObject(parent)
{
}

// A suspended ask() shares this flag; on resuming after the destruction it must touch no member.
FileImport::~FileImport()
{
    *m_alive = false;
}

QUrl FileImport::startFolder() const
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return QUrl::fromLocalFile(documents);
    return QUrl::fromLocalFile(QDir::homePath());
}

void FileImport::open(QWindow *window)
{
    if (m_asking || m_pickerOpen)
        return;
    // The portal places its dialog over ours when it knows our window; on X11 that is its id.
    QString parent;
    if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
        parent = QStringLiteral("x11:%1").arg(window->winId(), 0, 16);
    ask(parent);
}

QCoro::Task<> FileImport::ask(QString parentWindow)
{
    m_asking = true;
    // The copy lives in the coroutine's frame, so it can still be read once the object and its
    // m_alive are gone.
    const std::shared_ptr<bool> alive = m_alive;
    auto asking = portal::desktop::chooseFiles(QDBusConnection::sessionBus(), QStringLiteral("Agregar de Archivos"),
                                               startFolder().toLocalFile(), parentWindow);
    const portal::desktop::FileChoice choice = co_await asking;
    if (!*alive)
        co_return;
    // Cleared before the signals, so a slot on closed() can call open() again.
    m_asking = false;
    switch (choice.outcome) {
    case portal::desktop::FileChoice::Outcome::unavailable:
        setPickerOpen(true);
        co_return;
    case portal::desktop::FileChoice::Outcome::chosen:
        Q_EMIT chosen(choice.files);
        break;
    case portal::desktop::FileChoice::Outcome::cancelled:
        break;
    }
    Q_EMIT closed();
}

void FileImport::finish(const QList<QUrl> &files)
{
    if (!m_pickerOpen)
        return;
    setPickerOpen(false);
    if (!files.isEmpty())
        Q_EMIT chosen(files);
    Q_EMIT closed();
}

void FileImport::setPickerOpen(bool open)
{
    if (m_pickerOpen == open)
        return;
    m_pickerOpen = open;
    Q_EMIT pickerOpenChanged();
}
