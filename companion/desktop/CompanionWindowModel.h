// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Companion.h"
#include "Scheduler.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <deque>
#include <functional>
#include <optional>

namespace portal::companion {

// The files being sent, oldest first: name, the phone it goes to, progress (0 to 1) and what
// became of it.
class SendList final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { nameRole = Qt::UserRole + 1, phoneRole, progressRole, statusRole, finishedRole };
    enum class Status { waiting, sending, waitingForPhone, kept, failed };
    struct Row {
        quint64 serial = 0;
        QString path;
        QString name;
        quint64 session = 0; // the connection it goes on; 0 until one takes it
        QString phone;       // where it goes, as the row says it: "para Pixel de Ana"
        qint64 size = 0;
        qint64 sent = 0;
        Status status = Status::waiting;
        QString detail; // the phone's name for it, or why it failed
        DelayedCall leave;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Row &at(int row) const { return m_rows[size_t(row)]; }
    int count() const { return int(m_rows.size()); }
    void append(const QString &path, quint64 session, const QString &phone);
    // The first row of that path to that connection (or to none yet) still under way, or -1.
    int findOpen(const QString &path, quint64 session) const;
    int findSerial(quint64 serial) const;
    void update(int row, const std::function<void(Row &)> &change);
    void remove(int row);
    static QString statusText(const Row &row);

private:
    std::deque<Row> m_rows;
    quint64 m_serial = 0;
};

// The files received lately, newest first: name, size, time, and where each was kept.
class ArrivalList final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { nameRole = Qt::UserRole + 1, sizeRole, timeRole, pathRole };
    struct Row {
        QString name;
        QString path;
        qint64 size = 0;
        QDateTime time;
    };
    static constexpr int maxRows = 10;
    // A size as the window and the notifications say it, in Spanish with the decimal comma:
    // "3,4 MB".
    static QString sizeText(qint64 bytes);

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Row &at(int row) const { return m_rows[size_t(row)]; }
    int count() const { return int(m_rows.size()); }
    void prepend(Row row);

private:
    std::deque<Row> m_rows;
};

// The phones the window lists: each paired phone (its name, when it paired, when it was last
// seen or that it is connected now) and each phone connected on the code alone.
class PhoneList final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { nameRole = Qt::UserRole + 1, detailRole, connectedRole, forgettableRole, idRole };
    struct Row {
        QString key; // the pairing id, or the connection of a phone on the code
        ListedPhone phone;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Row &at(int row) const { return m_rows[size_t(row)]; }
    int count() const { return int(m_rows.size()); }
    // Takes the list as it is now, a row at a time: rows that stay are changed in place, so a
    // button under the pointer is not replaced because another phone came or went.
    void sync(const QList<ListedPhone> &phones, const QDateTime &now);
    // Whether a row's text changes with time alone ("Visto hace 5 min").
    bool ageing() const;

    static QString nameText(const ListedPhone &phone);
    // "Emparejado el 4 ene 2027, 20:10 · Visto hace 5 min", "… · Conectado ahora".
    static QString detailText(const ListedPhone &phone, const QDateTime &now);
    static QString seenText(const QDateTime &seen, const QDateTime &now);
    static QString dateText(const QDateTime &time);

private:
    std::deque<Row> m_rows;
    QDateTime m_now;
};

// What the companion's window shows and does, over the companion core: the code, the link, where
// it can be reached, the phones, the arrival style, sending and the recent arrivals. Sends and
// styles go through the same Companion calls as the prompt's "send" and "style"; with several
// phones connected it asks which one a send is for.
class CompanionWindowModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString codeText READ codeText NOTIFY codeChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY linkChanged)
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)
    Q_PROPERTY(QString problemText READ problemText NOTIFY listeningChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY linkChanged)
    Q_PROPERTY(QString phonesText READ phonesText NOTIFY linkChanged)
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY addressesChanged)
    Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(bool confirmingNewCode READ confirmingNewCode NOTIFY confirmingNewCodeChanged)
    Q_PROPERTY(QString forgetting READ forgetting NOTIFY forgettingChanged)
    Q_PROPERTY(bool choosing READ choosing NOTIFY choosingChanged)
    Q_PROPERTY(QString choiceText READ choiceText NOTIFY choosingChanged)
    Q_PROPERTY(QAbstractItemModel *phones READ phones CONSTANT)
    Q_PROPERTY(QAbstractItemModel *sends READ sends CONSTANT)
    Q_PROPERTY(QAbstractItemModel *arrivals READ arrivals CONSTANT)

public:
    // How the window's actions reach the desktop; tests record them.
    struct Actions {
        std::function<void(const QString &path)> open;
        std::function<void(const QString &path)> showInFolder;
        std::function<QDateTime()> clock; // the time an arrival is shown with
    };
    // A question left unanswered goes away, so a forgotten click cannot change the code (or
    // forget a phone) later.
    static constexpr double confirmSeconds = 15.0;
    // How often "Visto hace N min" is said again.
    static constexpr double ageingSeconds = 60.0;
    // A finished send stays in the list this long, so its outcome can be read.
    static constexpr double finishedSendSeconds = 8.0;

    CompanionWindowModel(Companion &companion, Actions actions, Scheduler &scheduler = Scheduler::instance(),
                         QObject *parent = nullptr);

    QString code() const;
    QString codeText() const;
    bool connected() const;
    // False once listening failed (its port taken): problemText then says why and what to do.
    bool listening() const { return !m_companion.listenFailed(); }
    QString problemText() const;
    // The tray icon's tooltip: the name, and the problem when there is one.
    QString trayText() const;
    QString stateText() const;
    // The phones connected now, each with its address: "Pixel de Ana (192.168.1.20)".
    QString phonesText() const;
    QStringList addresses() const { return m_addresses; }
    QString style() const { return m_style; }
    void setStyle(const QString &style);
    bool confirmingNewCode() const { return m_confirm.has_value(); }
    // The paired phone whose forgetting is being asked about, or empty.
    QString forgetting() const { return m_forgetting; }
    // Files waiting for the person to say which phone they go to.
    bool choosing() const { return !m_asking.isEmpty(); }
    QString choiceText() const;
    // The phones to choose from: those connected now.
    QList<ConnectedPhone> choices() const { return m_companion.connectedPhones(); }
    PhoneList *phones() { return &m_phones; }
    SendList *sends() { return &m_sends; }
    ArrivalList *arrivals() { return &m_arrivals; }

    static QStringList styles();
    static QString waitingText() { return QStringLiteral("Esperando al teléfono…"); }
    static QString connectedText() { return QStringLiteral("Teléfono conectado"); }
    // "Pixel de Ana", or "Teléfono con el código" for one without a key of its own.
    static QString phoneName(const ConnectedPhone &phone);
    // The name with the address, which tells two phones on the code apart.
    static QString phoneLabel(const ConnectedPhone &phone);
    // Where a send goes, as its row says: "para Pixel de Ana".
    static QString destinationText(const ConnectedPhone &phone);

public Q_SLOTS:
    void requestNewCode();
    void confirmNewCode();
    void cancelNewCode();
    // To the phone connected, or with none to the first that connects; with several, asks.
    void sendFiles(const QStringList &paths);
    // The answer to the question: the connection the files go to, or none of them.
    void sendTo(quint64 session);
    void cancelChoice();
    void requestForget(const QString &pairingId);
    void confirmForget();
    void cancelForget();
    void openArrival(int row);
    void showArrivalInFolder(int row);
    // The companion started listening (or its addresses may have moved).
    void refreshAddresses();
    // "Reintentar": listens again, for when whatever held the port has let it go.
    void retryListening();

Q_SIGNALS:
    void codeChanged();
    void linkChanged();
    void listeningChanged();
    void addressesChanged();
    void styleChanged();
    void confirmingNewCodeChanged();
    void forgettingChanged();
    void choosingChanged();

private:
    // destination: what the row says of where it goes, when not the phone's own text.
    void send(const QString &path, const std::optional<ConnectedPhone> &to, const QString &destination = {});
    void finishSend(int row, SendList::Status status, const QString &detail);
    void onPhonesChanged();
    void refreshPhones();

    Companion &m_companion;
    Actions m_actions;
    Scheduler &m_scheduler;
    QStringList m_addresses;
    bool m_retried = false; // "Reintentar" was pressed and the port is still taken
    QString m_style;
    std::optional<DelayedCall> m_confirm;
    QString m_forgetting;
    DelayedCall m_forgetLapse;
    QStringList m_asking;
    PhoneList m_phones;
    DelayedCall m_ageing;
    SendList m_sends;
    ArrivalList m_arrivals;
};

} // namespace portal::companion
