// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "HomeNotices.h"

#include "Desktop.h"
#include "Paths.h"
#include "PortalInbox.h"

#include <QStandardPaths>
#include <QVariantMap>

namespace portal {

// Holds the toast and the received banner, each an optional that is empty while nothing shows. A
// save reported by the inbox is told apart by its id, waits out a delay, becomes the banner and
// then gets a second timer that removes it; a toast goes up at once with one timer. Replacing a
// notice cancels no timer: each checks, when it fires, whether what it put up still shows.
HomeNotices::HomeNotices(PortalInbox &inbox, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_inbox(inbox), m_scheduler(scheduler)
{
    connect(&m_inbox, &PortalInbox::lastSavedChanged, this, &HomeNotices::lastSavedChanged);
    // A file kept before the notices existed counts as seen: lastSavedChanged() skips its id, so
    // no banner comes up for it.
    if (const auto &saved = m_inbox.lastSaved())
        m_lastSavedId = saved->idText();
}

QVariant HomeNotices::receivedValue() const
{
    if (!m_received)
        return {};
    const bool photos = m_received->place == PortalSave::Place::photos;
    return QVariantMap{
        {QStringLiteral("name"), m_received->name},
        {QStringLiteral("place"), PortalSave::placeWord(m_received->place)},
        {QStringLiteral("title"), QStringLiteral("Llegó del Mac: ") + m_received->name},
        {QStringLiteral("detail"), photos ? QStringLiteral("Guardado en Fotos · toca para verlo")
                                          : QStringLiteral("En Archivos › Tarvok Portal · toca para verlo")},
    };
}

void HomeNotices::after(double seconds, std::function<void()> work)
{
    const quint64 key = m_nextTimer++;
    m_timers.emplace(key, m_scheduler.after(seconds, [this, key, work = std::move(work)] {
        // The call is destroyed with its entry, so the work runs from a copy.
        const std::function<void()> run = work;
        m_timers.erase(key);
        run();
    }));
}

void HomeNotices::show(const QString &text)
{
    setToast(text);
    // With "A" shown at 0 s and "B" at 1 s, A's timer finds B at 2.5 s and leaves it; B's own
    // takes it down at 3.5 s.
    after(toastSeconds, [this, text] {
        if (m_toast == text)
            setToast(std::nullopt);
    });
}

void HomeNotices::openReceived()
{
    if (!m_received)
        return;
    const QUrl url = receivedPlaceUrl(m_received->place);
    if (url.isValid())
        UrlOpener::instance().open(url);
    // The banner goes down even when there was no valid folder to open.
    setReceived(std::nullopt);
}

QUrl HomeNotices::receivedPlaceUrl(PortalSave::Place place) const
{
    if (place == PortalSave::Place::photos) {
        const QString arrivals = m_inbox.photos().stagingDirectory();
        if (!arrivals.isEmpty())
            return QUrl::fromLocalFile(arrivals);
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        return pictures.isEmpty() ? QUrl() : QUrl::fromLocalFile(pictures);
    }
    const QString documents = Paths::documentsDirectory();
    return documents.isEmpty() ? QUrl() : QUrl::fromLocalFile(documents);
}

void HomeNotices::lastSavedChanged()
{
    const std::optional<SavedFile> &saved = m_inbox.lastSaved();
    if (!saved || saved->idText() == m_lastSavedId)
        return;
    m_lastSavedId = saved->idText();
    // Copied now, as the inbox may hold a newer file once the delay ends. A file kept at 0 s shows
    // at 2.2 s and its removal runs at 12.2 s, since the second timer starts only with the banner.
    const Received shown{saved->name, saved->place};
    after(receivedDelay, [this, shown] {
        setReceived(shown);
        after(receivedSeconds, [this, shown] {
            if (m_received && m_received->name == shown.name)
                setReceived(std::nullopt);
        });
    });
}

void HomeNotices::setToast(std::optional<QString> toast)
{
    if (m_toast == toast)
        return;
    m_toast = std::move(toast);
    Q_EMIT toastChanged();
}

void HomeNotices::setReceived(std::optional<Received> received)
{
    if (m_received == received)
        return;
    m_received = std::move(received);
    Q_EMIT receivedChanged();
}

} // namespace portal
