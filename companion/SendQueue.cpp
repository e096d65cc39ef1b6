// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendQueue.h"

#include "CompanionCode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>

namespace portal::companion {

namespace {

// Counts and sizes go as text: a JSON number loses bytes past 2^53.
qint64 integer(const QJsonObject &object, const char *key)
{
    // An entry that is missing, not a string or not a whole number gives -1. load counts on that,
    // as its checks drop entries whose counts or sizes are negative.
    bool ok = false;
    const qint64 value = object.value(QLatin1String(key)).toString().toLongLong(&ok);
    return ok ? value : -1;
}

// The writing side of integer: whatever save stores through this must be read back through
// integer, since a plain JSON number would come back as -1.
QString text(qint64 value)
{
    return QString::number(value);
}

} // namespace

// Failed files count as done here, so 12 kept and 1 failed out of 40 read as 13 of 40.
QString resumingText(const SendJob &job)
{
    return QStringLiteral("Reanudando %1 de %2").arg(job.done()).arg(job.files);
}

QString jobDoneText(const SendJob &job)
{
    // With any failure the text gives the kept files against the total: 38 kept and 2 failed of 40
    // read as "38 de 40 ...; 2 no se pudieron enviar".
    if (job.failed == 0)
        return job.files == 1 ? QStringLiteral("1 archivo enviado al teléfono")
                              : QStringLiteral("%1 archivos enviados al teléfono").arg(job.files);
    return QStringLiteral("%1 de %2 archivos enviados al teléfono; %3 no se pudieron enviar").arg(job.kept).arg(job.files).arg(job.failed);
}

SendQueue::SendQueue(QString path) : m_path(std::move(path))
{
    load();
}

QString SendQueue::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("tarvok-companion/queue"));
}

// The order matters: lastId comes first because every id is checked against it, and jobs come
// before files because a file is accepted only when its job was.
void SendQueue::load()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = file.errorString();
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_loadError = QStringLiteral("%1 is not a send queue").arg(m_path);
        return;
    }
    const QJsonObject root = document.object();
    // A missing lastId reads as -1 and is raised to 0, which rejects every entry below. Cast
    // directly, it would become the largest quint64, let every id through and make the next id
    // wrap round to 0.
    m_lastId = quint64(std::max<qint64>(0, integer(root, "lastId")));
    for (const QJsonValue &value : root.value(QLatin1String("jobs")).toArray()) {
        const QJsonObject object = value.toObject();
        SendJob job{quint64(integer(object, "id")), int(integer(object, "files")), integer(object, "bytes"),
                    int(integer(object, "kept")), int(integer(object, "failed")), integer(object, "doneBytes"),
                    object.value(QLatin1String("started")).toBool()};
        // An unreadable id is -1 cast to quint64, far above any m_lastId, so the upper bound
        // rejects it too.
        if (job.id == 0 || job.id > m_lastId || job.files < 1 || job.bytes < 0 || job.kept < 0 || job.failed < 0 || job.doneBytes < 0)
            continue;
        m_jobs.append(job);
    }
    for (const QJsonValue &value : root.value(QLatin1String("files")).toArray()) {
        const QJsonObject object = value.toObject();
        QueuedFile queued{quint64(integer(object, "id")), quint64(integer(object, "job")), object.value(QLatin1String("path")).toString(),
                          integer(object, "size"), integer(object, "modified"), object.value(QLatin1String("phone")).toString(),
                          object.value(QLatin1String("thisConnection")).toBool()};
        // job() searches the jobs accepted above, so a file whose job was dropped is dropped with
        // it.
        if (queued.id == 0 || queued.id > m_lastId || queued.path.isEmpty() || queued.size < 0 || !job(queued.job))
            continue;
        m_files.append(queued);
    }
    // A job whose files did not all survive the reading counts them as failed, so it still ends.
    for (SendJob &job : m_jobs) {
        // With 40 files, 10 kept, none failed and 28 still queued, 2 are unaccounted for and
        // failed becomes 2. The max never lowers a stored count.
        const int queued = int(std::count_if(m_files.begin(), m_files.end(), [&job](const QueuedFile &f) { return f.job == job.id; }));
        job.failed = std::max(job.failed, job.files - job.kept - queued);
    }
    // A job with nothing left in the queue is finished by now. No later call to finish would reach
    // it, so it has to go here.
    m_jobs.removeIf([](const SendJob &job) { return job.finished(); });
}

// add, finish, bind and markStarted change memory only; the caller has to save after them for the
// change to outlast this run.
QString SendQueue::save() const
{
    if (m_path.isEmpty())
        return {};
    QJsonArray jobs;
    for (const SendJob &job : m_jobs)
        jobs.append(QJsonObject{{QLatin1String("id"), text(qint64(job.id))},
                                {QLatin1String("files"), text(job.files)},
                                {QLatin1String("bytes"), text(job.bytes)},
                                {QLatin1String("kept"), text(job.kept)},
                                {QLatin1String("failed"), text(job.failed)},
                                {QLatin1String("doneBytes"), text(job.doneBytes)},
                                {QLatin1String("started"), job.started}});
    QJsonArray files;
    for (const QueuedFile &file : m_files)
        files.append(QJsonObject{{QLatin1String("id"), text(qint64(file.id))},
                                 {QLatin1String("job"), text(qint64(file.job))},
                                 {QLatin1String("path"), file.path},
                                 {QLatin1String("size"), text(file.size)},
                                 {QLatin1String("modified"), text(file.modified)},
                                 {QLatin1String("phone"), file.phone},
                                 {QLatin1String("thisConnection"), file.thisConnection}});
    // lastId is stored although the entries carry their own ids: jobs and files that have left the
    // queue used up numbers too, and these must not be given again after a restart.
    const QJsonObject root{{QLatin1String("lastId"), text(qint64(m_lastId))}, {QLatin1String("jobs"), jobs}, {QLatin1String("files"), files}};
    // Paths of the person's files are nobody else's business either.
    return keepPrivately(m_path, QJsonDocument(root).toJson(QJsonDocument::Compact));
}

std::optional<QueuedFile> SendQueue::find(quint64 id) const
{
    const auto found = std::find_if(m_files.begin(), m_files.end(), [id](const QueuedFile &file) { return file.id == id; });
    return found == m_files.end() ? std::nullopt : std::optional(*found);
}

// Returns a copy, so it stays valid but does not follow later changes. A finished job is no longer
// found.
std::optional<SendJob> SendQueue::job(quint64 id) const
{
    const auto found = std::find_if(m_jobs.begin(), m_jobs.end(), [id](const SendJob &job) { return job.id == id; });
    return found == m_jobs.end() ? std::nullopt : std::optional(*found);
}

quint64 SendQueue::add(const QStringList &paths, const QString &phone, bool thisConnection)
{
    // Jobs and files draw on one counter: starting from 0, a job of two files gets id 1 and its
    // files get 2 and 3.
    SendJob job{++m_lastId, int(paths.size()), 0, 0, 0, 0, false};
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // The path is made absolute so that it still names the same file when a later run starts
        // in another folder. Size and modification time are what changedSince compares against.
        m_files.append({++m_lastId, job.id, info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch(), phone, thisConnection});
        job.bytes += info.size();
    }
    m_jobs.append(job);
    return job.id;
}

QString SendQueue::changedSince(const QueuedFile &file)
{
    const QFileInfo info(file.path);
    // Also true when something other than a regular file, such as a folder, now has that path.
    if (!info.isFile())
        return QStringLiteral("it is no longer there");
    if (info.size() != file.size || info.lastModified().toMSecsSinceEpoch() != file.modified)
        return QStringLiteral("it changed after it was queued");
    return {};
}

std::optional<SendJob> SendQueue::finish(quint64 id, bool kept)
{
    const auto found = std::find_if(m_files.begin(), m_files.end(), [id](const QueuedFile &file) { return file.id == id; });
    if (found == m_files.end())
        return std::nullopt;
    // Copied before the erase, which leaves found invalid; the job id and size are needed below.
    const QueuedFile file = *found;
    m_files.erase(found);
    const auto job = std::find_if(m_jobs.begin(), m_jobs.end(), [&file](const SendJob &job) { return job.id == file.job; });
    if (job == m_jobs.end())
        return std::nullopt;
    (kept ? job->kept : job->failed) += 1;
    // Failed files add their size as well, so doneBytes covers every file that has left the queue
    // and not just those that arrived.
    job->doneBytes += file.size;
    // Copied before the job may be erased. For 3 files with 1 kept and 1 failed, keeping the last
    // gives 3 done: the job leaves m_jobs and the caller still receives its final counts.
    const SendJob now = *job;
    if (now.finished())
        m_jobs.erase(job);
    return now;
}

// From here on the file belongs to that phone and no longer to whichever connects first. An id
// that is not queued changes nothing.
void SendQueue::bind(quint64 id, const QString &phone)
{
    for (QueuedFile &file : m_files)
        if (file.id == id)
            file.phone = phone;
}

// Takes the id of the job, not of a file. The flag is never cleared and is saved, so a resumption
// is still recognised after a restart.
void SendQueue::markStarted(quint64 id)
{
    for (SendJob &job : m_jobs)
        if (job.id == id)
            job.started = true;
}

} // namespace portal::companion
