// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace portal::companion {

// A phone that paired with this computer and has a key of its own.
struct PairedPhone {
    QString id;   // what its identity names; see PortalProtocol::pairingIdOf
    QString name; // what the phone called itself, made plain for showing
    QByteArray key;
    QDateTime paired;
    QDateTime lastSeen;
    QString lastAddress = {}; // where it last connected from; empty until it has, or in older files
};

// The paired phones and their keys, kept in one file only this user can read, written whole on
// every change (a few phones, a few hundred bytes). Main thread only.
class PairedPhones final : public QObject {
    Q_OBJECT
public:
    // A path of its own lets tests and one-off runs keep theirs apart; an empty one keeps
    // pairings in memory for this run only.
    explicit PairedPhones(QString path, QObject *parent = nullptr);

    // "tarvok-companion/phones" in the user's configuration folder.
    static QString defaultPath();

    QString path() const { return m_path; }
    // Why the file could not be read at start (it is then left alone until the next change).
    QString loadError() const { return m_loadError; }
    // At most this many exchanges wait for their phone's confirmation; the oldest goes first.
    static constexpr int maxPending = 8;

    // The confirmed pairings, oldest first.
    const QList<PairedPhone> &phones() const { return m_phones; }
    // A confirmed pairing or one waiting for its confirmation.
    std::optional<PairedPhone> find(const QString &id) const;
    bool isPending(const QString &id) const;

    // An exchange made, its key usable at once but held in memory only until the phone confirms it
    // (the answer may never reach a phone whose link is cut).
    void propose(const PairedPhone &phone);
    // Each returns why the change could not be kept on disk, or empty; the change holds in memory
    // either way.
    QString confirm(const QString &id);
    QString seen(const QString &id, const QDateTime &when, const QString &address = {});
    QString forget(const QString &id);

Q_SIGNALS:
    void changed();

private:
    void load();
    QString save() const;

    QString m_path;
    QString m_loadError;
    QList<PairedPhone> m_phones;
    QList<PairedPhone> m_pending; // oldest first
};

} // namespace portal::companion
