// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Scheduler.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <deque>
#include <functional>
#include <optional>

class Companion;

namespace portal::companion {

// The files being sent to the phone, oldest first: name, progress (0 to 1) and what became of it.
class SendList final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { nameRole = Qt::UserRole + 1, progressRole, statusRole, finishedRole };
    enum class Status { waiting, sending, waitingForPhone, kept, failed };
    struct Row {
        quint64 serial = 0;
        QString path;
        QString name;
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
    void append(const QString &path);
    // The first row of that path still under way, or -1.
    int findOpen(const QString &path) const;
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

// What the companion's window shows and does, over the companion core: the code, the link, where
// it can be reached, the arrival style, sending and the recent arrivals. Sends and styles go
// through the same Companion calls as the prompt's "send" and "style".
class CompanionWindowModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString codeText READ codeText NOTIFY codeChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY linkChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY linkChanged)
    Q_PROPERTY(QString phoneAddress READ phoneAddress NOTIFY linkChanged)
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY addressesChanged)
    Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(bool confirmingNewCode READ confirmingNewCode NOTIFY confirmingNewCodeChanged)
    Q_PROPERTY(QAbstractItemModel *sends READ sends CONSTANT)
    Q_PROPERTY(QAbstractItemModel *arrivals READ arrivals CONSTANT)

public:
    // How the window's actions reach the desktop; tests record them.
    struct Actions {
        std::function<void(const QString &path)> open;
        std::function<void(const QString &path)> showInFolder;
        std::function<QDateTime()> clock; // the time an arrival is shown with
    };
    // A question left unanswered goes away, so a forgotten click cannot change the code later.
    static constexpr double confirmSeconds = 15.0;
    // A finished send stays in the list this long, so its outcome can be read.
    static constexpr double finishedSendSeconds = 8.0;

    CompanionWindowModel(Companion &companion, Actions actions, Scheduler &scheduler = Scheduler::instance(),
                         QObject *parent = nullptr);

    QString code() const;
    QString codeText() const;
    bool connected() const;
    QString stateText() const;
    QString phoneAddress() const;
    QStringList addresses() const { return m_addresses; }
    QString style() const { return m_style; }
    void setStyle(const QString &style);
    bool confirmingNewCode() const { return m_confirm.has_value(); }
    SendList *sends() { return &m_sends; }
    ArrivalList *arrivals() { return &m_arrivals; }

    static QStringList styles();
    static QString waitingText() { return QStringLiteral("Esperando al teléfono…"); }
    static QString connectedText() { return QStringLiteral("Teléfono conectado"); }

public Q_SLOTS:
    void requestNewCode();
    void confirmNewCode();
    void cancelNewCode();
    void sendFiles(const QStringList &paths);
    void openArrival(int row);
    void showArrivalInFolder(int row);
    // The companion started listening (or its addresses may have moved).
    void refreshAddresses();

Q_SIGNALS:
    void codeChanged();
    void linkChanged();
    void addressesChanged();
    void styleChanged();
    void confirmingNewCodeChanged();

private:
    void finishSend(int row, SendList::Status status, const QString &detail);

    Companion &m_companion;
    Actions m_actions;
    Scheduler &m_scheduler;
    QStringList m_addresses;
    QString m_style;
    std::optional<DelayedCall> m_confirm;
    SendList m_sends;
    ArrivalList m_arrivals;
};

} // namespace portal::companion
