// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompanionWindowModel.h"

#include "Companion.h"

#include <QFileInfo>
#include <QLocale>

namespace portal::companion {

// Carries the companion core's signals into the rows, texts and questions a view shows, and the
// person's actions back to the core. A send gets its row first and is then handed to the core,
// whose outgoing signals find that row by path and session until finishSend schedules its removal.
// Phones are merged into the existing rows by PhoneList::sync, while arrivals go in at the top of
// a short list. The lists announce each insertion and removal around the change itself, so
// attached views stay in step. Confirmations, the ageing of texts and the removal of finished
// sends run on delayed calls from the scheduler.
int SendList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant SendList::data(const QModelIndex &index, int role) const
{
    // at() checks no bounds, so a stale or foreign index has to be turned away here before its row
    // is used.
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
        // A size of 0 means an empty file or one whose start was not yet reported, so there is
        // nothing to divide by and the status decides: 0 before the bytes are out, 1 after. With a
        // size it is the plain fraction: 512 of 2048 gives 0.25, and a send that fails there stays
        // at 0.25.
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
    // Views that bind by role name depend on these strings, so renaming one here breaks its
    // delegates without a compile error.
    return {{nameRole, "name"}, {phoneRole, "phone"}, {progressRole, "progress"}, {statusRole, "status"}, {finishedRole, "finished"}};
}

// The new row starts as waiting with size 0; its size is filled in when the core reports that the
// file has started.
void SendList::append(const QString &path, quint64 session, const QString &phone)
{
    // Announced before the push, while count() is still the new row's position: with three rows,
    // the insertion is 3 to 3.
    beginInsertRows({}, count(), count());
    Row row;
    // Serials start at 1 and are not reused, so they name a row after earlier ones leave and its
    // position changes.
    row.serial = ++m_serial;
    row.path = path;
    row.name = QFileInfo(path).fileName();
    row.session = session;
    row.phone = phone;
    m_rows.push_back(std::move(row));
    endInsertRows();
}

// The search runs oldest first, so when one path is queued twice for the same phone, the signals
// go to the earlier row until that one finishes. A row with session 0 matches whichever connection
// asks.
int SendList::findOpen(const QString &path, quint64 session) const
{
    for (int i = 0; i < count(); ++i) {
        const Row &row = m_rows[size_t(i)];
        // Finished rows stay listed for some seconds; skipping them keeps a repeated send of the
        // same file from writing into the old outcome.
        if (row.path == path && (row.session == session || row.session == 0) && row.status != Status::kept && row.status != Status::failed)
            return i;
    }
    return -1;
}

int SendList::findSerial(quint64 serial) const
{
    for (int i = 0; i < count(); ++i)
        if (m_rows[size_t(i)].serial == serial)
            return i;
    return -1;
}

// The row must exist, so callers test the result of findOpen first. The change runs at once on a
// reference into the deque and must not remove rows.
void SendList::update(int row, const std::function<void(Row &)> &change)
{
    change(m_rows[size_t(row)]);
    // No roles are named, so views read the whole row again; one change often touches progress,
    // status and phone together.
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
        // Whole-number division rounds down, so 999 of 1000 bytes reads 99 % and 100 % is not
        // shown early. The size test avoids dividing by zero.
        return QStringLiteral("Enviando… %1 %").arg(row.size > 0 ? row.sent * 100 / row.size : 0);
    case Status::waitingForPhone:
        return QStringLiteral("Enviado, esperando la confirmación");
    case Status::kept:
        return QStringLiteral("Llegó al teléfono");
    case Status::failed:
        return QStringLiteral("No se pudo enviar: %1").arg(row.detail);
    }
    // The switch has no default, which lets a compiler warn when Status gains a value without a
    // text; this return covers the way out after it.
    return {};
}

QString ArrivalList::sizeText(qint64 bytes)
{
    // The SI format counts in powers of 1000, not 1024, so 1500000 bytes reads "1,5 MB". The
    // locale is fixed, so the system's own settings don't alter the text.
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
    // The oldest row goes before the new one is announced, so a view never holds more than
    // maxRows. With ten rows, row 9 is removed, rows 0 to 8 become 1 to 9, and the arrival takes
    // row 0. Testing for equality is enough because rows enter the list only here, one at a time.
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

// A paired phone keeps its key, and so its row, across reconnections. One on the code alone is
// known only by its connection, such as "session:12", and gets a new row when it connects again.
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
        // Uses the time of the last sync rather than the clock, so the text a view reads is the
        // one sync compared when deciding whether to announce a change.
        return detailText(row.phone, m_now);
    case connectedRole:
        return row.phone.connection.has_value();
    case forgettableRole:
        // Without a pairing id there is nothing stored to forget, so a phone on the code offers no
        // such action.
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

// Gone rows are removed first, then one walk over the new list updates matches and inserts the
// rest. Rows A, B, C against A, C, D: B goes, A and C match in place, D is inserted at 2. It needs
// both lists in the same order, because a phone that merely moved is not removed and would be
// inserted a second time.
void PhoneList::sync(const QList<ListedPhone> &phones, const QDateTime &now)
{
    QStringList keys;
    for (const ListedPhone &phone : phones)
        keys.append(rowKey(phone));
    // Runs backwards so that erasing a row doesn't shift those still to be checked.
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
    // Set before any signal below, since a view answering dataChanged reads its detail text
    // through m_now. The earlier time is kept to rebuild what the view shows at present.
    m_now = now;
    for (int i = 0; i < int(phones.size()); ++i) {
        if (i < count() && m_rows[size_t(i)].key == keys[i]) {
            Row &row = m_rows[size_t(i)];
            // Compares what is shown, not the fields behind it: a phone last seen 61 and then 119
            // seconds ago reads "hace 1 min" both times and causes no repaint.
            const bool same = nameText(row.phone) == nameText(phones[i]) && detailText(row.phone, before) == detailText(phones[i], now)
                && row.phone.connection.has_value() == phones[i].connection.has_value();
            // Stored even when the text is the same, so that the session, address and last-seen
            // time behind the row stay current.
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
    // Only a paired phone that is not connected shows when it was last seen; the other texts don't
    // depend on the present time.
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

// Under an hour the elapsed time counts, rounded down: 359 seconds reads 5 min. Beyond that the
// local calendar date decides. The first test also catches a time slightly in the future, whose
// difference is negative.
QString PhoneList::seenText(const QDateTime &seen, const QDateTime &now)
{
    const qint64 seconds = seen.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("Visto hace un momento");
    if (seconds < 3600)
        return QStringLiteral("Visto hace %1 min").arg(seconds / 60);
    const QDateTime local = seen.toLocalTime();
    // Counts dates, not spans of 24 hours: seen at 23:30 and read at 00:45 is 75 minutes ago, yet
    // one day apart, so it says "ayer a las 23:30".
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
    // The month's name comes from the Spanish locale, so it matches the surrounding text whatever
    // language the system uses.
    return QLocale(QLocale::Spanish, QLocale::Spain).toString(local.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ")
        + local.toString(QStringLiteral("HH:mm"));
}

// Holds references to the companion and the scheduler, so both must outlive the model. An empty
// style option is taken as "iris". The two refreshes at the end load the present state, because
// the signals connected before them tell only of later changes.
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
    // The clock is called without a test, first by refreshPhones below, so it must be filled in by
    // now. The other two actions may stay empty and are tested where they are used.
    if (!m_actions.clock)
        m_actions.clock = [] { return QDateTime::currentDateTime(); };
    connect(&companion, &Companion::codeChanged, this, &CompanionWindowModel::codeChanged);
    connect(&companion, &Companion::phonesChanged, this, &CompanionWindowModel::onPhonesChanged);
    connect(&companion, &Companion::listeningChanged, this, [this] {
        // Cleared before the signals, because problemText reads it to choose between its first
        // wording and the one for a failed retry.
        m_retried = false;
        refreshAddresses();
        Q_EMIT listeningChanged();
        // stateText also depends on listening but is notified through linkChanged, so both signals
        // are needed here.
        Q_EMIT linkChanged();
    });
    // When one was last seen is kept on the paired phones, which change without a connection
    // coming or going.
    connect(&companion.pairedPhones(), &PairedPhones::changed, this, &CompanionWindowModel::refreshPhones);
    connect(&companion, &Companion::incomingKept, this, [this](const QUuid &, const QString &name, const QString &path, qint64 size) {
        m_arrivals.prepend({name, path, size, m_actions.clock()});
    });
    connect(&companion, &Companion::outgoingStarted, this, [this](const QString &path, qint64 size, const ConnectedPhone &to) {
        const int row = m_sends.findOpen(path, to.session);
        // A file sent through the core without this model has no row here, so its signals are
        // passed over.
        if (row < 0)
            return;
        // A file held for the first phone to connect learns here which one that was.
        m_sends.update(row, [size, &to](SendList::Row &r) {
            // From now on the row answers only to this connection, so another phone's signals for
            // the same path no longer reach it.
            r.session = to.session;
            r.phone = destinationText(to);
            r.size = size;
            r.sent = 0;
            // An empty file has no bytes to report progress on, so it goes straight to waiting for
            // the phone's confirmation.
            r.status = size > 0 ? SendList::Status::sending : SendList::Status::waitingForPhone;
        });
    });
    connect(&companion, &Companion::outgoingProgress, this, [this](const QString &path, qint64 sent, const ConnectedPhone &to) {
        const int row = m_sends.findOpen(path, to.session);
        if (row < 0)
            return;
        m_sends.update(row, [sent](SendList::Row &r) {
            r.sent = sent;
            // All bytes sent is not yet success; the row becomes kept or failed only when
            // outgoingFinished arrives.
            if (sent >= r.size)
                r.status = SendList::Status::waitingForPhone;
        });
    });
    connect(&companion, &Companion::outgoingFinished, this, [this](const QString &path, bool kept, const QString &detail, const ConnectedPhone &to) {
        const int row = m_sends.findOpen(path, to.session);
        if (row >= 0)
            finishSend(row, kept ? SendList::Status::kept : SendList::Status::failed, detail);
    });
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
    // Joins the halves with a thin space, so 123456 is shown as "123 456". Any other length is
    // left whole. This text is for display; code() gives the digits without the space.
    return digits.size() == 6 ? digits.left(3) + QChar(0x2009) + digits.mid(3) : digits;
}

bool CompanionWindowModel::connected() const
{
    return !m_companion.connectedPhones().isEmpty();
}

// A taken port gets advice on who may hold it, and a different wording once a retry has failed;
// any other cause carries the core's own error text.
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
    // Failure to listen comes before the phone count, so it is what the state reports whatever
    // that count is.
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

// Meant to be read while choosing() holds; it counts the files still waiting for an answer.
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
    // Returning without a signal when nothing changes ends the loop that a two-way binding between
    // a style picker and this property could start.
    if (style == m_style || !styles().contains(style))
        return;
    m_style = style;
    m_companion.sendStyle(style);
    Q_EMIT styleChanged();
}

void CompanionWindowModel::requestNewCode()
{
    const bool was = confirmingNewCode();
    // The pending call is itself the open question: confirmingNewCode tests whether it is there.
    // Asking again starts a fresh period of confirmSeconds, and the signal goes out only when the
    // question first appears.
    m_confirm = m_scheduler.after(confirmSeconds, [this] { cancelNewCode(); });
    if (!was)
        Q_EMIT confirmingNewCodeChanged();
}

void CompanionWindowModel::confirmNewCode()
{
    // A press that comes after the question has lapsed changes nothing.
    if (!confirmingNewCode())
        return;
    // The question is closed before the code changes, so whoever reacts to the new code no longer
    // finds it open.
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
    // Remembered to tell afterwards whether files joined the question. Two waiting and three more
    // added give one signal, and choiceText then speaks of 5.
    const qsizetype asked = m_asking.size();
    for (const QString &path : paths) {
        // Rows are matched to the core's signals by the exact text of the path, so one absolute
        // form is settled here for both.
        const QString absolute = QFileInfo(path).absoluteFilePath();
        // Never to the newest connection unasked: with several phones there, the person says
        // which. What cannot be sent at all fails at once, without a question.
        if (connected.size() > 1 && QFileInfo(absolute).isFile())
            m_asking.append(absolute);
        else
            send(absolute, connected.size() == 1 ? std::optional(connected.constFirst()) : std::nullopt);
    }
    if (m_asking.size() != asked)
        Q_EMIT choosingChanged();
}

void CompanionWindowModel::send(const QString &path, const std::optional<ConnectedPhone> &to, const QString &destination)
{
    // The row has to be there before the file is handed over, or a refusal that comes back during
    // that call would find nothing to mark. Session 0 leaves the row open to the first connection
    // that takes it.
    m_sends.append(path, to ? to->session : 0, !destination.isEmpty() ? destination : to ? destinationText(*to) : heldDestinationText());
    // A refusal (not a file, a phone gone) comes back at once as a finished send of that row.
    m_companion.sendFile(path, to);
}

void CompanionWindowModel::sendTo(quint64 session)
{
    if (!choosing())
        return;
    std::optional<ConnectedPhone> chosen;
    // The phones are read again because they may have changed while the question stood open.
    for (const ConnectedPhone &phone : m_companion.connectedPhones())
        if (phone.session == session)
            chosen = phone;
    // One that went as it was chosen: the core refuses, and each row says so.
    const ConnectedPhone to = chosen.value_or(ConnectedPhone{session, {}, {}, {}});
    // The list is emptied before the first send, so choosing() is already false if a send raises
    // signals at once. A phone that left keeps its session in both the row and the call, which
    // lets the refusal find that row.
    for (const QString &path : std::exchange(m_asking, {}))
        send(path, to, chosen ? QString() : QStringLiteral("para un teléfono que ya no está conectado"));
    Q_EMIT choosingChanged();
}

void CompanionWindowModel::cancelChoice()
{
    if (!choosing())
        return;
    // Taken out before the message, which still needs the names or the count.
    const QStringList dropped = std::exchange(m_asking, {});
    m_companion.say(QStringLiteral("Not sending %1: no phone was chosen")
                        .arg(dropped.size() == 1 ? QFileInfo(dropped.constFirst()).fileName() : QStringLiteral("%1 files").arg(dropped.size())));
    Q_EMIT choosingChanged();
}

void CompanionWindowModel::requestForget(const QString &pairingId)
{
    if (!m_companion.pairedPhones().find(pairingId))
        return;
    // Renewed even when the same phone is asked about again, so the last press starts the full
    // time over.
    m_forgetLapse = m_scheduler.after(confirmSeconds, [this] { cancelForget(); });
    // Stores the new id and compares the old one in one step: asking about A twice gives no second
    // signal, while going from A to B does.
    if (std::exchange(m_forgetting, pairingId) != pairingId)
        Q_EMIT forgettingChanged();
}

void CompanionWindowModel::confirmForget()
{
    // Emptied before the phone is forgotten, so a refresh set off by forgetPhone finds no open
    // question and doesn't cancel it a second time.
    const QString id = std::exchange(m_forgetting, {});
    if (id.isEmpty())
        return;
    m_forgetLapse.cancel();
    Q_EMIT forgettingChanged();
    m_companion.forgetPhone(id);
}

void CompanionWindowModel::cancelForget()
{
    // Also reached from the delayed call and from refreshPhones, so a call with no question open
    // has to pass silently.
    if (m_forgetting.isEmpty())
        return;
    m_forgetting.clear();
    m_forgetLapse.cancel();
    Q_EMIT forgettingChanged();
}

void CompanionWindowModel::onPhonesChanged()
{
    // The rows are brought up to date first, so a view that reacts to linkChanged reads the
    // current list.
    refreshPhones();
    Q_EMIT linkChanged();
}

void CompanionWindowModel::refreshPhones()
{
    m_phones.sync(m_companion.listedPhones(), m_actions.clock());
    // The question goes with the phone it was about.
    if (!m_forgetting.isEmpty() && !m_companion.pairedPhones().find(m_forgetting))
        cancelForget();
    // Each refresh schedules the next while some text still ages and stops once none does, so
    // nothing wakes up when all the listed phones are connected.
    if (m_phones.ageing())
        m_ageing = m_scheduler.after(ageingSeconds, [this] { refreshPhones(); });
    else
        m_ageing.cancel();
}

void CompanionWindowModel::openArrival(int row)
{
    // The row number comes from the caller and at() doesn't check it; without an open action the
    // call does nothing.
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
    // An unchanged list sends no signal, so this can be called often without views rebuilding
    // their addresses.
    if (now == m_addresses)
        return;
    m_addresses = now;
    Q_EMIT addressesChanged();
}

void CompanionWindowModel::retryListening()
{
    // When the new attempt succeeds, updating the texts is left to the core's listeningChanged,
    // handled in the constructor.
    if (m_companion.listening() || m_companion.listen())
        return;
    // Still taken: said so, so that the press visibly did something.
    m_retried = true;
    // The attempt is over by the time the flag is set, so a listeningChanged raised during it
    // cannot clear it. This signal then has problemText read again with the retry wording.
    Q_EMIT listeningChanged();
}

void CompanionWindowModel::finishSend(int row, SendList::Status status, const QString &detail)
{
    const quint64 serial = m_sends.at(row).serial;
    m_sends.update(row, [&](SendList::Row &r) {
        r.status = status;
        r.detail = detail;
        // Fills the progress for a file that arrived; a failed one keeps the amount it had
        // reached.
        if (status == SendList::Status::kept)
            r.sent = r.size;
        // The serial is captured by value because this runs long after finishSend has returned. If
        // serials 4, 5 and 6 are listed and 5 finishes at row 1, it may be at row 0 by then
        // because 4 has left. Keeping the call in the row ties it to the send it will remove.
        r.leave = m_scheduler.after(finishedSendSeconds, [this, serial] {
            // Other rows may have left meanwhile: found again by its serial.
            const int at = m_sends.findSerial(serial);
            if (at >= 0)
                m_sends.remove(at);
        });
    });
}

} // namespace portal::companion
