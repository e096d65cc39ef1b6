// SPDX-License-Identifier: GPL-3.0-or-later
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
    case progressRole:
        return row.size > 0 ? double(row.sent) / double(row.size) : (row.status == Status::waiting || row.status == Status::sending ? 0.0 : 1.0);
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
    return {{nameRole, "name"}, {progressRole, "progress"}, {statusRole, "status"}, {finishedRole, "finished"}};
}

void SendList::append(const QString &path)
{
    beginInsertRows({}, count(), count());
    Row row;
    row.serial = ++m_serial;
    row.path = path;
    row.name = QFileInfo(path).fileName();
    m_rows.push_back(std::move(row));
    endInsertRows();
}

int SendList::findOpen(const QString &path) const
{
    for (int i = 0; i < count(); ++i)
        if (m_rows[size_t(i)].path == path && m_rows[size_t(i)].status != Status::kept && m_rows[size_t(i)].status != Status::failed)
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
    switch (row.status) {
    case Status::waiting:
        return QStringLiteral("En espera del teléfono");
    case Status::sending:
        return QStringLiteral("Enviando… %1 %").arg(row.size > 0 ? row.sent * 100 / row.size : 0);
    case Status::waitingForPhone:
        return QStringLiteral("Enviado, esperando la confirmación");
    case Status::kept:
        return QStringLiteral("Llegó al teléfono");
    case Status::failed:
        return QStringLiteral("No se pudo enviar: %1").arg(row.detail);
    }
    return {};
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

CompanionWindowModel::CompanionWindowModel(Companion &companion, Actions actions, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_companion(companion)
    , m_actions(std::move(actions))
    , m_scheduler(scheduler)
    , m_style(companion.options().style.isEmpty() ? QStringLiteral("iris") : companion.options().style)
    , m_sends(this)
    , m_arrivals(this)
{
    if (!m_actions.clock)
        m_actions.clock = [] { return QDateTime::currentDateTime(); };
    connect(&companion, &Companion::codeChanged, this, &CompanionWindowModel::codeChanged);
    connect(&companion, &Companion::phonesChanged, this, &CompanionWindowModel::linkChanged);
    connect(&companion, &Companion::incomingKept, this, [this](const QUuid &, const QString &name, const QString &path, qint64 size) {
        m_arrivals.prepend({name, path, size, m_actions.clock()});
    });
    connect(&companion, &Companion::outgoingStarted, this, [this](const QString &path, qint64 size) {
        const int row = m_sends.findOpen(path);
        if (row < 0)
            return;
        m_sends.update(row, [size](SendList::Row &r) {
            r.size = size;
            r.sent = 0;
            r.status = size > 0 ? SendList::Status::sending : SendList::Status::waitingForPhone;
        });
    });
    connect(&companion, &Companion::outgoingProgress, this, [this](const QString &path, qint64 sent) {
        const int row = m_sends.findOpen(path);
        if (row < 0)
            return;
        m_sends.update(row, [sent](SendList::Row &r) {
            r.sent = sent;
            if (sent >= r.size)
                r.status = SendList::Status::waitingForPhone;
        });
    });
    connect(&companion, &Companion::outgoingFinished, this, [this](const QString &path, bool kept, const QString &detail) {
        const int row = m_sends.findOpen(path);
        if (row >= 0)
            finishSend(row, kept ? SendList::Status::kept : SendList::Status::failed, detail);
    });
    refreshAddresses();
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
    return !m_companion.phones().isEmpty();
}

QString CompanionWindowModel::stateText() const
{
    return connected() ? connectedText() : waitingText();
}

QString CompanionWindowModel::phoneAddress() const
{
    const QStringList phones = m_companion.phones();
    return phones.isEmpty() ? QString() : phones.constLast();
}

QStringList CompanionWindowModel::styles()
{
    return {QStringLiteral("flash"), QStringLiteral("comet"), QStringLiteral("vortex"), QStringLiteral("iris")};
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
    for (const QString &path : paths) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        m_sends.append(absolute);
        // A refusal (not a file) comes back at once as a finished send of that row.
        m_companion.sendFile(absolute);
    }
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

void CompanionWindowModel::finishSend(int row, SendList::Status status, const QString &detail)
{
    const quint64 serial = m_sends.at(row).serial;
    m_sends.update(row, [&](SendList::Row &r) {
        r.status = status;
        r.detail = detail;
        if (status == SendList::Status::kept)
            r.sent = r.size;
        r.leave = m_scheduler.after(finishedSendSeconds, [this, serial] {
            // Other rows may have left meanwhile: found again by its serial.
            const int at = m_sends.findSerial(serial);
            if (at >= 0)
                m_sends.remove(at);
        });
    });
}

} // namespace portal::companion
