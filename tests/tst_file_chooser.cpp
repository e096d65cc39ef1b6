// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The desktop's own file chooser over a private session bus, with a portal of the test's own
// answering: the request it receives, what each answer becomes, and a desktop with no chooser.
#include "FileChooser.h"
#include "PrivateSessionBus.h"
#include "Required.h"
#include "TestMain.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>

using portal::desktop::FileChoice;

namespace {

// Claimed by the fake portal on its own connection and given up before a row ends, so the rows
// without a portal find no owner for it.
const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");

// Answers OpenFile as xdg-desktop-portal does: the request's path from the caller and its token,
// then one Response signal on that path.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    // QDBusConnection is a shared handle, so the copy kept here is the very connection the test
    // registers the object and the name on.
    explicit FakePortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    // The answer to give, set by the test before the call. It is read when the timer in OpenFile
    // fires, not when the call arrives.
    uint code = 0;
    QStringList uris;
    bool vanishes = false;
    // What the last call carried, kept so the test can compare it once the wait is over.
    QString parent, title, requestPath;
    QVariantMap options;

public Q_SLOTS:
    // Qt fills in the trailing QDBusMessage itself, so it is no part of the D-Bus signature:
    // callers pass two strings and a map, and get an object path back.
    QDBusObjectPath OpenFile(const QString &parentWindow, const QString &dialogTitle, const QVariantMap &dialogOptions,
                             const QDBusMessage &message)
    {
        parent = parentWindow;
        title = dialogTitle;
        options = dialogOptions;
        // On a received call, service() is the unique bus name of the sender, so the path differs
        // by connection as well as by token.
        requestPath = portal::desktop::portalRequestPath(message.service(), options.value(QStringLiteral("handle_token")).toString());
        // The answer follows the reply, as it does when a person closes the dialog; a portal that
        // dies leaves the bus instead.
        if (vanishes) {
            // Only the name is given up. The connection stays open and no Response is ever sent,
            // so the name losing its owner is the one sign the caller gets.
            QTimer::singleShot(0, this, [this] { m_bus.unregisterService(portalName); });
            return QDBusObjectPath(requestPath);
        }
        QTimer::singleShot(0, this, [this] {
            QDBusMessage response = QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            QVariantMap results;
            results.insert(QStringLiteral("uris"), uris);
            // The code goes first and the map second, which makes the signal's signature "ua{sv}".
            // A cancelled row still carries "uris", as an empty list.
            response << code << results;
            m_bus.send(response);
        });
        return QDBusObjectPath(requestPath);
    }

private:
    QDBusConnection m_bus;
};

} // namespace

class TestFileChooser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (const QString tool = portal::test::PrivateSessionBus::missingTool(); !tool.isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED(qPrintable(tool + QStringLiteral(" is not installed")));
        // One bus serves all the rows; each row opens its own connections to it by address.
        const QString problem = m_bus.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void portalAnswers_data()
    {
        // "code", "uris" and "vanishes" drive the fake portal; "outcome" and "files" are what
        // chooseFiles must make of them.
        QTest::addColumn<uint>("code");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("vanishes");
        const QStringList two{QStringLiteral("file:///home/ana/Documentos/Informe%20final.pdf"),
                              QStringLiteral("file:///home/ana/notas.txt")};
        QTest::newRow("two files chosen") << 0u << two << int(FileChoice::Outcome::chosen) << two << false;
        QTest::newRow("cancelled") << 1u << QStringList() << int(FileChoice::Outcome::cancelled) << QStringList() << false;
        QTest::newRow("portal error") << 2u << QStringList() << int(FileChoice::Outcome::cancelled) << QStringList() << false;
        // Code 0 alone is not enough for "chosen": with no files in the answer the outcome is the
        // same as a cancel.
        QTest::newRow("accepted with nothing") << 0u << QStringList() << int(FileChoice::Outcome::cancelled) << QStringList() << false;
        // Without this the wait, and "Agregar de Archivos" with it, would never end.
        QTest::newRow("portal gone with its dialog open") << 0u << two << int(FileChoice::Outcome::cancelled) << QStringList() << true;
    }
    void portalAnswers()
    {
        QFETCH(uint, code);
        QFETCH(QStringList, uris);
        QFETCH(int, outcome);
        QFETCH(QStringList, files);
        QFETCH(bool, vanishes);

        // Two named connections in one process have separate unique names, so the call and the
        // signal really travel through the bus.
        QDBusConnection portalSide = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("fake-portal"));
        QVERIFY(portalSide.isConnected());
        FakePortal portal(portalSide);
        portal.code = code;
        portal.uris = uris;
        portal.vanishes = vanishes;
        // The object is registered before the name, so it is already there when the name can first
        // be called.
        QVERIFY(portalSide.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(portalSide.registerService(portalName));
        QDBusConnection appSide = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("app"));
        QVERIFY(appSide.isConnected());

        // waitFor runs an event loop until the task ends, and that loop also delivers the call to
        // the fake portal and fires its timers. Blocking this thread any other way would leave the
        // request unanswered.
        const FileChoice choice = QCoro::waitFor(portal::desktop::chooseFiles(
            appSide, QStringLiteral("Agregar de Archivos"), QStringLiteral("/home/ana/Documentos"), QStringLiteral("x11:1e00004")));

        QCOMPARE(int(choice.outcome), outcome);
        QList<QUrl> expected;
        for (const QString &uri : files)
            expected.append(QUrl(uri));
        QCOMPARE(choice.files, expected);
        QCOMPARE(portal.title, QStringLiteral("Agregar de Archivos"));
        QCOMPARE(portal.parent, QStringLiteral("x11:1e00004"));
        // The folder travels as bytes with a closing NUL: 20 characters and the NUL make 21. The
        // length is given because QByteArray would otherwise stop before the NUL.
        QCOMPARE(portal.options.value(QStringLiteral("current_folder")).toByteArray(), QByteArray("/home/ana/Documentos\0", 21));
        QCOMPARE(portal.options.value(QStringLiteral("multiple")).toBool(), true);

        // In the vanishing row the name is already gone and this does nothing.
        portalSide.unregisterService(portalName);
        portalSide.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        // This frees the connection's name, so the next row's connectToBus opens a new one instead
        // of getting this one back. The link itself closes when the last handle goes.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    }

    void noChooserOnThisDesktop_data()
    {
        QTest::addColumn<bool>("busUp");
        QTest::newRow("no portal on the bus") << true;
        QTest::newRow("no session bus") << false;
    }
    void noChooserOnThisDesktop()
    {
        QFETCH(bool, busUp);
        const QString address = busUp ? m_bus.address : QStringLiteral("unix:path=/nonexistent/bus");
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("lonely"));
        // Checks the row's premise: one row has a working bus with nobody owning the portal name,
        // the other no connection at all.
        QCOMPARE(bus.isConnected(), busUp);
        const FileChoice choice = QCoro::waitFor(portal::desktop::chooseFiles(bus, QStringLiteral("Agregar de Archivos"), QString(), QString()));
        // Told apart from "cancelled", so a caller can distinguish a missing chooser from a person
        // who closed the dialog.
        QCOMPARE(int(choice.outcome), int(FileChoice::Outcome::unavailable));
        QVERIFY(choice.files.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
    }

private:
    portal::test::PrivateSessionBus m_bus;
};

PORTAL_TEST_MAIN(TestFileChooser)
#include "tst_file_chooser.moc"
