// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The secure store with a Secret Service: gnome-keyring-daemon on a private session bus started
// for this run. The code goes to the keyring (checked with secret-tool), never to the file; a code
// in the settings or left in the fallback file is read while the keyring has none and moves into
// the keyring when the code is saved.
#include "LinkFakes.h"
#include "PrivateSecretService.h"
#include "Required.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QFile>

using namespace portal::test;
using portal::KeychainStore;
using portal::SecretFiles;

namespace {
// The service the client's code is saved under. The tests that build a store by hand use their own
// names, because one keyring serves the whole run and an entry left by one test would be found by
// the next.
const QString service = QStringLiteral("Tarvok Portal");
// One key for three places: the keyring entry, the settings file and the fallback file.
const QString codeKey = QStringLiteral("portalCode");
} // namespace

class TestSecureStoreKeychain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Checked before the start, so a missing tool is reported by name instead of as a failed
        // start.
        if (const QString tool = PrivateSecretService::missingTool(); !tool.isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED(qPrintable(tool + QStringLiteral(" is not installed")));
        const QString problem = m_service.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void roundTripThroughTheKeyring()
    {
        QTemporaryDir files;
        KeychainStore store(QStringLiteral("Tarvok Portal prueba"), files.path());
        int notices = 0;
        // Counts how often the store reports falling back; with a working keyring it has to stay
        // at 0.
        store.setFallbackNotice([&](const QString &) { ++notices; });
        QCOMPARE(QCoro::waitFor(store.read(codeKey)), std::optional<QString>());
        QVERIFY(QCoro::waitFor(store.write(codeKey, QStringLiteral("482913"))));
        QCOMPARE(QCoro::waitFor(store.read(codeKey)), std::optional<QString>(QStringLiteral("482913")));
        // Asks the keyring directly, since the store's own read could also be answered from the
        // fallback file.
        QCOMPARE(m_service.lookup(QStringLiteral("Tarvok Portal prueba"), codeKey), QStringLiteral("482913"));
        QVERIFY(!QFile::exists(store.fallbackPath(codeKey)));
        QCOMPARE(notices, 0);
    }

    void codeFromTheSettingsMovesIntoTheKeyring()
    {
        KeychainStore store(service);
        LinkRig rig;
        rig.store = &store;
        {
            // The inner block matters: QSettings writes its changes when destroyed, so the code is
            // in the file before the client is made.
            QSettings settings(rig.settingsFile, QSettings::IniFormat);
            settings.setValue(codeKey, QStringLiteral("654321"));
        }
        PortalClient &client = rig.make();
        QTRY_COMPARE(client.code().value_or(QString()), QStringLiteral("654321"));
        QCOMPARE(client.state(), LinkState::searching());

        client.setCode(QStringLiteral("11 22 33"));
        // The spaces typed by the user are dropped before saving: "11 22 33" is stored as
        // "112233".
        QTRY_COMPARE(m_service.lookup(service, codeKey), QStringLiteral("112233"));
        QTRY_VERIFY(!QSettings(rig.settingsFile, QSettings::IniFormat).contains(codeKey));
        QVERIFY(!QFile::exists(store.fallbackPath(codeKey)));

        // A second client on the same store. The settings and the fallback file no longer hold the
        // code, so 112233 can only come from the keyring.
        rig.client.reset();
        PortalClient &again = rig.make();
        QTRY_COMPARE(again.code().value_or(QString()), QStringLiteral("112233"));
    }

    void codeLeftInTheFileIsReadThenMovesIntoTheKeyring()
    {
        QTemporaryDir files;
        KeychainStore store(QStringLiteral("Tarvok Portal archivo"), files.path());
        QVERIFY(SecretFiles(files.path()).write(codeKey, QStringLiteral("777000")));
        QCOMPARE(QCoro::waitFor(store.read(codeKey)), std::optional<QString>(QStringLiteral("777000")));
        // One digit differs from the code in the file, so the lookup below tells the saved code
        // from the old one.
        QVERIFY(QCoro::waitFor(store.write(codeKey, QStringLiteral("777001"))));
        QVERIFY(!QFile::exists(store.fallbackPath(codeKey)));
        QCOMPARE(m_service.lookup(QStringLiteral("Tarvok Portal archivo"), codeKey), QStringLiteral("777001"));
    }

private:
    PrivateSecretService m_service;
};

PORTAL_TEST_MAIN(TestSecureStoreKeychain)
#include "tst_securestore_keychain.moc"
