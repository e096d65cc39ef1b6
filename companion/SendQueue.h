// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace portal::companion {

// A file the person sent that the phone has not acknowledged yet.
struct QueuedFile {
    quint64 id = 0;  // never given twice by one queue file
    quint64 job = 0; // the action it came with
    QString path;
    // As the file was when it was queued: a file that differs from this is not sent.
    qint64 size = 0;
    qint64 modified = 0; // ms since the epoch
    QString phone;       // the paired phone it is for; empty: the first phone that connects
    // For a phone on the code chosen by hand: it cannot be told from another phone on the code
    // once its connection is gone, so the file goes on that connection or not at all.
    bool thisConnection = false;
    bool operator==(const QueuedFile &) const = default;
};

// The files of one action (a drop, a selection, a command line), counted as one.
struct SendJob {
    quint64 id = 0;
    int files = 0;
    qint64 bytes = 0;
    int kept = 0;          // acknowledged by the phone as kept
    int failed = 0;        // refused, changed, gone or removed from the queue
    qint64 doneBytes = 0;  // of the files kept or failed
    bool started = false;  // a file of it went to a phone once: going on again is a resumption
    int done() const { return kept + failed; }
    bool finished() const { return done() >= files; }
    bool operator==(const SendJob &) const = default;
};

// The window's words for a job: "Reanudando 13 de 40" and "40 archivos enviados al teléfono".
QString resumingText(const SendJob &job);
QString jobDoneText(const SendJob &job);

// The files waiting to reach the phone, kept in one file only this user can read and written
// whole on every change, so a quit, a crash or a restart of the computer loses none: a file
// leaves only once the phone has answered for it. Main thread only.
class SendQueue {
public:
    // An empty path keeps the queue in memory for this run only.
    explicit SendQueue(QString path);

    // "tarvok-companion/queue" in the user's configuration folder.
    static QString defaultPath();

    QString path() const { return m_path; }
    // Why the file could not be read at start (the queue then starts empty).
    QString loadError() const { return m_loadError; }

    // Oldest first.
    const QList<QueuedFile> &files() const { return m_files; }
    std::optional<QueuedFile> find(quint64 id) const;
    // A job with files still queued.
    std::optional<SendJob> job(quint64 id) const;
    const QList<SendJob> &jobs() const { return m_jobs; }

    // A new job of these files (each must be a file), for phone as QueuedFile says; its id.
    quint64 add(const QStringList &paths, const QString &phone = {}, bool thisConnection = false);
    // Why the file can no longer be sent as it was queued, or empty when it is as it was.
    static QString changedSince(const QueuedFile &file);
    // Takes a file out as kept or failed; its job as it stands after (finished once every file
    // is done, and then no longer kept). Nothing when the file is not queued.
    std::optional<SendJob> finish(quint64 id, bool kept);
    // Names the paired phone a file meant for the first phone has gone to.
    void bind(quint64 id, const QString &phone);
    void markStarted(quint64 job);

    // Writes the queue; the reason it could not, or empty. Changes hold in memory either way.
    QString save() const;

private:
    void load();

    QString m_path;
    QString m_loadError;
    QList<QueuedFile> m_files;
    QList<SendJob> m_jobs;
    quint64 m_lastId = 0; // of files and jobs alike
};

} // namespace portal::companion

Q_DECLARE_METATYPE(portal::companion::QueuedFile)
Q_DECLARE_METATYPE(portal::companion::SendJob)
