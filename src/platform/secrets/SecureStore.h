// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace portal {

// Small secrets of this user, such as the pairing code. Reads and writes are coroutine tasks on
// the main thread: the desktop's store answers over D-Bus and may have to unlock a keyring first.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // Nothing when no value is stored under the key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Whether the value was kept.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
};

// One file per key that only its user can read or write (mode 0600), for machines where no
// credential service answers. Synchronous: the files are tiny and local.
class SecretFiles {
public:
    explicit SecretFiles(QString directory = defaultDirectory());

    // "tarvok-portal" in the user's configuration location.
    static QString defaultDirectory();
    QString pathFor(const QString &key) const;

    std::optional<QString> read(const QString &key) const;
    // Written to a new 0600 file and renamed over the old one, so the value is never readable
    // by others, not even for a moment, and a crash leaves either the old or the new value.
    bool write(const QString &key, const QString &value);
    bool remove(const QString &key);

private:
    QString m_directory;
};

// The desktop's credential store through QtKeychain (the Secret Service on Linux). When it does
// not answer (no session bus, no service, a locked keyring nobody unlocks), values go to and come
// from SecretFiles instead; a value found there is also read while the service has none.
class KeychainStore final : public SecureStore {
public:
    explicit KeychainStore(QString service = QStringLiteral("Tarvok Portal"),
                           QString fallbackDirectory = SecretFiles::defaultDirectory());

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;

    // Called the first time this store turns to the file, with the service's reason; never with
    // a secret.
    void setFallbackNotice(std::function<void(const QString &reason)> notice) { m_notice = std::move(notice); }
    QString fallbackPath(const QString &key) const { return m_files.pathFor(key); }

private:
    void fellBack(const QString &reason);

    QString m_service;
    SecretFiles m_files;
    std::function<void(const QString &)> m_notice;
    bool m_noticed = false;
};

} // namespace portal
