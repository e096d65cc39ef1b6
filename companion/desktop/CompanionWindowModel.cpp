// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "CompanionWindowModel.h"

#include "Companion.h"

#include <QFileInfo>
#include <QLocale>

namespace portal::companion {

int SendList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant SendList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case nameRole:
        return row.name;
    case phoneRole:
        return row.phone;
    case progressRole:
        if (row.status == Status::kept || (row.job.id == 0 && row.status == Status::failed))
            return 1.0;
        return row.job.bytes > 0 ? double(row.sent) / double(row.job.bytes) : (row.status == Status::failed ? 1.0 : 0.0);
    case statusRole:
        return statusText(row);
    case finishedRole:
        return row.status == Status::kept || row.status == Status::failed;
    default:
        return {};
    }
}

QHash<int, QByteArray> SendList::roleNames() const
{
    return {{nameRole, "name"}, {phoneRole, "phone"}, {progressRole, "progress"}, {statusRole, "status"}, {finishedRole, "finished"}};
}

void SendList::append(Row row)
{
    beginInsertRows({}, count(), count());
    row.serial = ++m_serial;
    m_rows.push_back(std::move(row));
    endInsertRows();
}

int SendList::findJob(quint64 job) const
{
    for (int i = 0; i < count(); ++i)
        if (job != 0 && m_rows[size_t(i)].job.id == job)
            return i;
    return -1;
}

int SendList::findSerial(quint64 serial) const
{
    for (int i = 0; i < count(); ++i)
        if (m_rows[size_t(i)].serial == serial)
            return i;
    return -1;
}

void SendList::update(int row, const std::function<void(Row &)> &change)
{
    change(m_rows[size_t(row)]);
    Q_EMIT dataChanged(index(row), index(row));
}

void SendList::remove(int row)
{
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

QString SendList::statusText(const Row &row)
{
    const bool one = row.job.files <= 1;
    const qint64 percent = row.job.bytes > 0 ? row.sent * 100 / row.job.bytes : 0;
    switch (row.status) {
    case Status::waiting:
        return QStringLiteral("En espera del teléfono");
    case Status::sending:
        if (one)
            return QStringLiteral("Enviando… %1 %").arg(percent);
        return QStringLiteral("Enviando %1 de %2… %3 %").arg(std::min(row.job.done() + 1, row.job.files)).arg(row.job.files).arg(percent);
    case Status::resuming: {
        // As it stood when it went on: the count moves on once the first file after it is done.
        SendJob then = row.job;
        then.kept = row.resumedAt;
        then.failed = 0;
        return resumingText(then);
    }
    case Status::waitingForPhone:
        return QStringLiteral("Enviado, esperando la confirmación");
    case Status::kept:
        return one ? QStringLiteral("Llegó al teléfono") : jobDoneText(row.job);
    case Status::failed:
        return one ? QStringLiteral("No se pudo enviar: %1").arg(row.detail) : jobDoneText(row.job);
    }
    return {};
}

int QueueList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant QueueList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QueuedFile &file = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case nameRole:
        return QFileInfo(file.path).fileName();
    case pathRole:
        return file.path;
    case idRole:
        return QVariant::fromValue(file.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> QueueList::roleNames() const
{
    return {{nameRole, "name"}, {pathRole, "path"}, {idRole, "fileId"}};
}

void QueueList::sync(const QList<QueuedFile> &files)
{
    for (int i = count() - 1; i >= 0; --i) {
        const quint64 id = m_files[i].id;
        if (std::any_of(files.cbegin(), files.cend(), [id](const QueuedFile &file) { return file.id == id; }))
            continue;
        beginRemoveRows({}, i, i);
        m_files.removeAt(i);
        endRemoveRows();
    }
    // The queue only ever loses files or gains new ones at its end, so what is left lines up.
    for (int i = 0; i < int(files.size()); ++i) {
        if (i < count() && m_files[i].id == files[i].id)
            continue;
        beginInsertRows({}, i, i);
        m_files.insert(i, files[i]);
        endInsertRows();
    }
}

QString ArrivalList::sizeText(qint64 bytes)
{
    return QLocale(QLocale::Spanish, QLocale::Spain).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

int ArrivalList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ArrivalList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case nameRole:
        return row.name;
    case sizeRole:
        return sizeText(row.size);
    case timeRole:
        return row.time.toString(QStringLiteral("HH:mm"));
    case pathRole:
        return row.path;
    default:
        return {};
    }
}

QHash<int, QByteArray> ArrivalList::roleNames() const
{
    return {{nameRole, "name"}, {sizeRole, "size"}, {timeRole, "time"}, {pathRole, "path"}};
}

void ArrivalList::prepend(Row row)
{
    if (count() == maxRows) {
        beginRemoveRows({}, maxRows - 1, maxRows - 1);
        m_rows.pop_back();
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_rows.push_front(std::move(row));
    endInsertRows();
}

namespace {

QString rowKey(const ListedPhone &phone)
{
    return phone.pairingId.isEmpty() ? QStringLiteral("session:%1").arg(phone.connection ? phone.connection->session : 0)
                                     : phone.pairingId;
}

QString heldDestinationText()
{
    return QStringLiteral("para el primer teléfono que se conecte");
}

} // namespace

int PhoneList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PhoneList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case nameRole:
        return nameText(row.phone);
    case detailRole:
        return detailText(row.phone, m_now);
    case connectedRole:
        return row.phone.connection.has_value();
    case forgettableRole:
        return !row.phone.pairingId.isEmpty();
    case idRole:
        return row.phone.pairingId;
    default:
        return {};
    }
}

QHash<int, QByteArray> PhoneList::roleNames() const
{
    return {{nameRole, "name"}, {detailRole, "detail"}, {connectedRole, "connected"}, {forgettableRole, "forgettable"}, {idRole, "pairingId"}};
}

void PhoneList::sync(const QList<ListedPhone> &phones, const QDateTime &now)
{
    QStringList keys;
    for (const ListedPhone &phone : phones)
        keys.append(rowKey(phone));
    for (int i = count() - 1; i >= 0; --i) {
        if (keys.contains(m_rows[size_t(i)].key))
            continue;
        beginRemoveRows({}, i, i);
        m_rows.erase(m_rows.begin() + i);
        endRemoveRows();
    }
    // Both lists keep one order (paired by pairing, then the code's by connection), so what is
    // left lines up with the new list and only new phones need rows.
    const QDateTime before = m_now;
    m_now = now;
    for (int i = 0; i < int(phones.size()); ++i) {
        if (i < count() && m_rows[size_t(i)].key == keys[i]) {
            Row &row = m_rows[size_t(i)];
            const bool same = nameText(row.phone) == nameText(phones[i]) && detailText(row.phone, before) == detailText(phones[i], now)
                && row.phone.connection.has_value() == phones[i].connection.has_value();
            row.phone = phones[i];
            if (!same)
                Q_EMIT dataChanged(index(i), index(i));
            continue;
        }
        beginInsertRows({}, i, i);
        m_rows.insert(m_rows.begin() + i, Row{keys[i], phones[i]});
        endInsertRows();
    }
}

bool PhoneList::ageing() const
{
    for (const Row &row : m_rows)
        if (!row.phone.pairingId.isEmpty() && !row.phone.connection)
            return true;
    return false;
}

QString PhoneList::nameText(const ListedPhone &phone)
{
    return phone.pairingId.isEmpty() ? QStringLiteral("Teléfono con el código") : phone.name;
}

QString PhoneList::detailText(const ListedPhone &phone, const QDateTime &now)
{
    if (phone.pairingId.isEmpty())
        return QStringLiteral("Sin clave propia · Conectado ahora desde %1").arg(phone.connection ? phone.connection->address : QString());
    const QString paired = QStringLiteral("Emparejado el %1").arg(dateText(phone.paired));
    return paired + QStringLiteral(" · ") + (phone.connection ? QStringLiteral("Conectado ahora") : seenText(phone.lastSeen, now));
}

QString PhoneList::seenText(const QDateTime &seen, const QDateTime &now)
{
    const qint64 seconds = seen.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("Visto hace un momento");
    if (seconds < 3600)
        return QStringLiteral("Visto hace %1 min").arg(seconds / 60);
    const QDateTime local = seen.toLocalTime();
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    const QString time = local.toString(QStringLiteral("HH:mm"));
    if (days == 0)
        return QStringLiteral("Visto hoy a las %1").arg(time);
    if (days == 1)
        return QStringLiteral("Visto ayer a las %1").arg(time);
    return QStringLiteral("Visto el %1").arg(dateText(seen));
}

QString PhoneList::dateText(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    return QLocale(QLocale::Spanish, QLocale::Spain).toString(local.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ")
        + local.toString(QStringLiteral("HH:mm"));
}

CompanionWindowModel::CompanionWindowModel(Companion &companion, Actions actions, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_companion(companion)
    , m_actions(std::move(actions))
    , m_scheduler(scheduler)
    , m_style(companion.options().style.isEmpty() ? QStringLiteral("iris") : companion.options().style)
    , m_phones(this)
    , m_sends(this)
    , m_arrivals(this)
{
    if (!m_actions.clock)
        m_actions.clock = [] { return QDateTime::currentDateTime(); };
    connect(&companion, &Companion::codeChanged, this, &CompanionWindowModel::codeChanged);
    connect(&companion, &Companion::phonesChanged, this, &CompanionWindowModel::onPhonesChanged);
    connect(&companion, &Companion::listeningChanged, this, [this] {
        m_retried = false;
        refreshAddresses();
        Q_EMIT listeningChanged();
        Q_EMIT linkChanged();
    });
    // When one was last seen is kept on the paired phones, which change without a connection
    // coming or going.
    connect(&companion.pairedPhones(), &PairedPhones::changed, this, &CompanionWindowModel::refreshPhones);
    connect(&companion, &Companion::incomingKept, this, [this](const QUuid &, const QString &name, const QString &path, qint64 size) {
        m_arrivals.prepend({name, path, size, m_actions.clock()});
    });
    // Refused before it was queued: a row of its own, ended at once. What is queued is told by
    // its job from here on.
    connect(&companion, &Companion::outgoingFinished, this, [this](const QString &path, bool, const QString &detail, const ConnectedPhone &) {
        if (m_sending && !m_sending->queued)
            m_sending->refused.append({path, detail});
    });
    connect(&companion, &Companion::jobQueued, this, [this](const SendJob &job) {
        if (m_sending)
            m_sending->queued = true;
        addJob(job, m_sending ? m_sending->destination : heldDestinationText());
    });
    connect(&companion, &Companion::queuedFileStarted, this, [this](const QueuedFile &file, const ConnectedPhone &to) {
        const int row = m_sends.findJob(file.job);
        if (row < 0)
            return;
        // A job held for the first phone to connect learns here which one that was.
        m_sends.update(row, [&to](SendList::Row &r) {
            r.session = to.session;
            r.phone = destinationText(to);
            if (r.status == SendList::Status::waiting || r.status == SendList::Status::waitingForPhone)
                r.status = SendList::Status::sending;
        });
    });
    connect(&companion, &Companion::jobResumed, this, [this](const SendJob &job) {
        int row = m_sends.findJob(job.id);
        if (row < 0) {
            addJob(job, heldDestinationText());
            row = m_sends.count() - 1;
        }
        m_sends.update(row, [&job](SendList::Row &r) {
            r.job = job;
            r.status = SendList::Status::resuming;
            r.resumedAt = job.done();
        });
    });
    connect(&companion, &Companion::jobProgress, this, [this](const SendJob &job, qint64 bytes) {
        const int row = m_sends.findJob(job.id);
        if (row < 0 || m_sends.at(row).status == SendList::Status::kept || m_sends.at(row).status == SendList::Status::failed)
            return;
        m_sends.update(row, [&job, bytes](SendList::Row &r) {
            r.job = job;
            r.sent = bytes;
            // "Reanudando" stays until the first file after the resumption is done.
            if (r.status == SendList::Status::resuming && job.done() == r.resumedAt)
                return;
            r.status = bytes >= job.bytes ? SendList::Status::waitingForPhone : SendList::Status::sending;
        });
    });
    connect(&companion, &Companion::queuedFileFinished, this, [this](const QueuedFile &file, bool kept, const QString &detail) {
        const int row = m_sends.findJob(file.job);
        if (row >= 0)
            m_sends.update(row, [kept, &detail](SendList::Row &r) {
                if (!kept || r.job.files <= 1)
                    r.detail = detail;
            });
    });
    connect(&companion, &Companion::jobFinished, this, [this](const SendJob &job) {
        const int row = m_sends.findJob(job.id);
        if (row < 0)
            return;
        m_sends.update(row, [&job](SendList::Row &r) { r.job = job; });
        finishSend(row, job.failed == 0 ? SendList::Status::kept : SendList::Status::failed, m_sends.at(row).detail);
    });
    connect(&companion, &Companion::queueChanged, this, [this] { m_queue.sync(m_companion.queuedFiles()); });
    // What an earlier run left, to go on when the phone comes: a row per job, and the queue.
    QList<quint64> jobs;
    for (const QueuedFile &file : companion.queuedFiles())
        if (!jobs.contains(file.job))
            jobs.append(file.job);
    for (const quint64 id : std::as_const(jobs))
        if (const std::optional<SendJob> job = companion.queuedJob(id))
            addJob(*job, heldDestinationText());
    m_queue.sync(companion.queuedFiles());
    refreshAddresses();
    refreshPhones();
}

QString CompanionWindowModel::code() const
{
    return m_companion.options().code;
}

QString CompanionWindowModel::codeText() const
{
    // Two groups of three read and type more easily than six in a row.
    const QString digits = code();
    return digits.size() == 6 ? digits.left(3) + QChar(0x2009) + digits.mid(3) : digits;
}

bool CompanionWindowModel::connected() const
{
    return !m_companion.connectedPhones().isEmpty();
}

QString CompanionWindowModel::problemText() const
{
    if (listening())
        return {};
    const quint16 port = m_companion.options().port;
    if (!m_companion.portTaken())
        return QStringLiteral("No se puede usar el puerto %1 (%2). Pulsa «Reintentar» para probar otra vez.")
            .arg(port)
            .arg(m_companion.listenError());
    // The usual holder is this same program started in a terminal, or by another user.
    return QStringLiteral("%1, quizá un Tarvok abierto en una terminal o por otro usuario. Ciérralo y pulsa «Reintentar».")
        .arg(m_retried ? QStringLiteral("El puerto %1 sigue ocupado por otro programa").arg(port)
                       : QStringLiteral("Otro programa usa el puerto %1").arg(port));
}

QString CompanionWindowModel::trayText() const
{
    if (listening())
        return QStringLiteral("Tarvok");
    return m_companion.portTaken() ? QStringLiteral("Tarvok: otro programa usa el puerto %1").arg(m_companion.options().port)
                                   : QStringLiteral("Tarvok: no se puede usar el puerto %1").arg(m_companion.options().port);
}

QString CompanionWindowModel::stateText() const
{
    if (!listening())
        return QStringLiteral("Ningún teléfono puede conectarse");
    const qsizetype count = m_companion.connectedPhones().size();
    if (count > 1)
        return QStringLiteral("%1 teléfonos conectados").arg(count);
    return count == 1 ? connectedText() : waitingText();
}

QString CompanionWindowModel::phonesText() const
{
    QStringList labels;
    for (const ConnectedPhone &phone : m_companion.connectedPhones())
        labels.append(phoneLabel(phone));
    return labels.join(QStringLiteral(", "));
}

QString CompanionWindowModel::phoneName(const ConnectedPhone &phone)
{
    return phone.pairingId.isEmpty() ? QStringLiteral("Teléfono con el código") : phone.name;
}

QString CompanionWindowModel::phoneLabel(const ConnectedPhone &phone)
{
    return QStringLiteral("%1 (%2)").arg(phoneName(phone), phone.address);
}

QString CompanionWindowModel::destinationText(const ConnectedPhone &phone)
{
    return phone.pairingId.isEmpty() ? QStringLiteral("para el teléfono con el código (%1)").arg(phone.address)
                                     : QStringLiteral("para %1").arg(phone.name);
}

QString CompanionWindowModel::choiceText() const
{
    if (m_asking.size() == 1)
        return QStringLiteral("¿A qué teléfono envío «%1»?").arg(QFileInfo(m_asking.constFirst()).fileName());
    return QStringLiteral("¿A qué teléfono envío %1 archivos?").arg(m_asking.size());
}

QStringList CompanionWindowModel::styles()
{
    return Companion::knownStyles();
}

void CompanionWindowModel::setStyle(const QString &style)
{
    if (style == m_style || !styles().contains(style))
        return;
    m_style = style;
    m_companion.sendStyle(style);
    Q_EMIT styleChanged();
}

void CompanionWindowModel::requestNewCode()
{
    const bool was = confirmingNewCode();
    m_confirm = m_scheduler.after(confirmSeconds, [this] { cancelNewCode(); });
    if (!was)
        Q_EMIT confirmingNewCodeChanged();
}

void CompanionWindowModel::confirmNewCode()
{
    if (!confirmingNewCode())
        return;
    m_confirm.reset();
    Q_EMIT confirmingNewCodeChanged();
    m_companion.newCode();
}

void CompanionWindowModel::cancelNewCode()
{
    if (!confirmingNewCode())
        return;
    m_confirm.reset();
    Q_EMIT confirmingNewCodeChanged();
}

void CompanionWindowModel::sendFiles(const QStringList &paths)
{
    const QList<ConnectedPhone> connected = m_companion.connectedPhones();
    QStringList now;
    const qsizetype asked = m_asking.size();
    for (const QString &path : paths) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        // Never to the newest connection unasked: with several phones there, the person says
        // which. What cannot be sent at all fails at once, without a question.
        if (connected.size() > 1 && QFileInfo(absolute).isFile())
            m_asking.append(absolute);
        else
            now.append(absolute);
    }
    if (!now.isEmpty())
        send(now, connected.size() == 1 ? std::optional(connected.constFirst()) : std::nullopt);
    if (m_asking.size() != asked)
        Q_EMIT choosingChanged();
}

void CompanionWindowModel::send(const QStringList &paths, const std::optional<ConnectedPhone> &to, const QString &destination)
{
    // One action, one job: the core tells refusals (not a file, a phone gone) at once, then the
    // job, and each gets its row.
    m_sending = Asking{!destination.isEmpty() ? destination : to ? destinationText(*to) : heldDestinationText(), false, {}};
    m_companion.sendFiles(paths, to);
    const Asking asked = *std::exchange(m_sending, std::nullopt);
    // Under the action's job, in the order they were given.
    for (const auto &[path, why] : asked.refused) {
        SendList::Row row;
        row.name = QFileInfo(path).fileName();
        row.phone = asked.destination;
        m_sends.append(std::move(row));
        finishSend(m_sends.count() - 1, SendList::Status::failed, why);
    }
}

void CompanionWindowModel::addJob(const SendJob &job, const QString &destination)
{
    if (m_sends.findJob(job.id) >= 0)
        return;
    SendList::Row row;
    row.job = job;
    QString first;
    for (const QueuedFile &file : m_companion.queuedFiles())
        if (file.job == job.id) {
            first = QFileInfo(file.path).fileName();
            break;
        }
    row.name = job.files == 1 ? first : QStringLiteral("%1 archivos").arg(job.files);
    row.phone = destination;
    row.sent = job.doneBytes;
    m_sends.append(std::move(row));
}

void CompanionWindowModel::sendTo(quint64 session)
{
    if (!choosing())
        return;
    std::optional<ConnectedPhone> chosen;
    for (const ConnectedPhone &phone : m_companion.connectedPhones())
        if (phone.session == session)
            chosen = phone;
    // One that went as it was chosen: the core refuses, and the row says so.
    const ConnectedPhone to = chosen.value_or(ConnectedPhone{session, {}, {}, {}});
    send(std::exchange(m_asking, {}), to, chosen ? QString() : QStringLiteral("para un teléfono que ya no está conectado"));
    Q_EMIT choosingChanged();
}

void CompanionWindowModel::cancelChoice()
{
    if (!choosing())
        return;
    const QStringList dropped = std::exchange(m_asking, {});
    m_companion.say(QStringLiteral("Not sending %1: no phone was chosen")
                        .arg(dropped.size() == 1 ? QFileInfo(dropped.constFirst()).fileName() : QStringLiteral("%1 files").arg(dropped.size())));
    Q_EMIT choosingChanged();
}

void CompanionWindowModel::requestForget(const QString &pairingId)
{
    if (!m_companion.pairedPhones().find(pairingId))
        return;
    m_forgetLapse = m_scheduler.after(confirmSeconds, [this] { cancelForget(); });
    if (std::exchange(m_forgetting, pairingId) != pairingId)
        Q_EMIT forgettingChanged();
}

void CompanionWindowModel::confirmForget()
{
    const QString id = std::exchange(m_forgetting, {});
    if (id.isEmpty())
        return;
    m_forgetLapse.cancel();
    Q_EMIT forgettingChanged();
    m_companion.forgetPhone(id);
}

void CompanionWindowModel::cancelForget()
{
    if (m_forgetting.isEmpty())
        return;
    m_forgetting.clear();
    m_forgetLapse.cancel();
    Q_EMIT forgettingChanged();
}

void CompanionWindowModel::onPhonesChanged()
{
    // A job whose connection went waits for the phone to come back (or ends, as the core says).
    QList<quint64> live;
    for (const ConnectedPhone &phone : m_companion.connectedPhones())
        live.append(phone.session);
    for (int row = 0; row < m_sends.count(); ++row) {
        const SendList::Row &r = m_sends.at(row);
        if (r.job.id != 0 && r.session != 0 && !live.contains(r.session) && r.status != SendList::Status::kept
            && r.status != SendList::Status::failed)
            m_sends.update(row, [](SendList::Row &changed) {
                changed.session = 0;
                changed.status = SendList::Status::waiting;
            });
    }
    refreshPhones();
    Q_EMIT linkChanged();
}

void CompanionWindowModel::refreshPhones()
{
    m_phones.sync(m_companion.listedPhones(), m_actions.clock());
    // The question goes with the phone it was about.
    if (!m_forgetting.isEmpty() && !m_companion.pairedPhones().find(m_forgetting))
        cancelForget();
    if (m_phones.ageing())
        m_ageing = m_scheduler.after(ageingSeconds, [this] { refreshPhones(); });
    else
        m_ageing.cancel();
}

void CompanionWindowModel::openArrival(int row)
{
    if (row >= 0 && row < m_arrivals.count() && m_actions.open)
        m_actions.open(m_arrivals.at(row).path);
}

void CompanionWindowModel::showArrivalInFolder(int row)
{
    if (row >= 0 && row < m_arrivals.count() && m_actions.showInFolder)
        m_actions.showInFolder(m_arrivals.at(row).path);
}

void CompanionWindowModel::refreshAddresses()
{
    const QStringList now = m_companion.reachableAt();
    if (now == m_addresses)
        return;
    m_addresses = now;
    Q_EMIT addressesChanged();
}

void CompanionWindowModel::retryListening()
{
    if (m_companion.listening() || m_companion.listen())
        return;
    // Still taken: said so, so that the press visibly did something.
    m_retried = true;
    Q_EMIT listeningChanged();
}

void CompanionWindowModel::removeQueued(quint64 id)
{
    m_companion.removeQueued(id);
}

void CompanionWindowModel::clearQueue()
{
    m_companion.clearQueue();
}

void CompanionWindowModel::finishSend(int row, SendList::Status status, const QString &detail)
{
    const quint64 serial = m_sends.at(row).serial;
    m_sends.update(row, [&](SendList::Row &r) {
        r.status = status;
        r.detail = detail;
        if (status == SendList::Status::kept)
            r.sent = r.job.bytes;
        r.leave = m_scheduler.after(finishedSendSeconds, [this, serial] {
            // Other rows may have left meanwhile: found again by its serial.
            const int at = m_sends.findSerial(serial);
            if (at >= 0)
                m_sends.remove(at);
        });
    });
    const SendList::Row &ended = m_sends.at(row);
    Q_EMIT sendEnded(ended.name, status == SendList::Status::kept, SendList::statusText(ended));
}

} // namespace portal::companion
