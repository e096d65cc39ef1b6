// SPDX-License-Identifier: GPL-3.0-or-later
// What the desktop companion keeps across starts: its settings, with their defaults, and the
// session's autostart entry, written valid (desktop-file-validate) for any program path, started
// as written (gio launch), and removed again.
#include "DesktopCompanion.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace portal::companion;

class TestCompanionSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A row that failed leaves no entry for the next.
    void cleanup() { QFile::remove(autostartPath()); }

    void keptAcrossStarts()
    {
        QFile::remove(DesktopSettings::filePath());
        DesktopSettings first = DesktopSettings::load(QStringLiteral("/home/ana/Descargas"), QStringLiteral("portatil"));
        QCOMPARE(first.inbox, QStringLiteral("/home/ana/Descargas"));
        QCOMPARE(first.name, QStringLiteral("portatil"));
        QCOMPARE(first.style, QString());
        QVERIFY(!first.startWithSession);

        first.inbox = QStringLiteral("/srv/recibidos");
        first.name = QStringLiteral("Estudio de Ana");
        first.style = QStringLiteral("vortex");
        first.save();
        const DesktopSettings again = DesktopSettings::load(QStringLiteral("/home/ana/Descargas"), QStringLiteral("portatil"));
        QCOMPARE(again.inbox, first.inbox);
        QCOMPARE(again.name, first.name);
        QCOMPARE(again.style, first.style);
    }

    // Each program path as the entry holds it, then read back by GLib (as GNOME's and Xfce's
    // sessions read autostart entries): the path it starts is the one written. An Exec quoted
    // only for spaces and '"' left "'", ";" and "$" to break the line, and the entry never started.
    void autostartEntry_data()
    {
        QTest::addColumn<QString>("folder"); // holding the program, in a temporary folder
        QTest::addColumn<QString>("inEntry"); // that folder as the Exec line writes it
        QTest::addColumn<bool>("launch"); // whether GLib can start it (see the "%" row)
        QTest::newRow("plain") << QStringLiteral("bin") << QStringLiteral("bin") << true;
        QTest::newRow("a space") << QStringLiteral("Tarvok Companion") << QStringLiteral("Tarvok Companion") << true;
        QTest::newRow("a single quote") << QStringLiteral("Ana's apps") << QStringLiteral("Ana's apps") << true;
        QTest::newRow("a semicolon") << QStringLiteral("a;b") << QStringLiteral("a;b") << true;
        QTest::newRow("a dollar") << QStringLiteral("$HOME") << QStringLiteral("\\\\$HOME") << true;
        QTest::newRow("a double quote") << QStringLiteral("say \"hi\"") << QStringLiteral("say \\\\\"hi\\\\\"") << true;
        QTest::newRow("a backslash") << QStringLiteral("back\\slash") << QStringLiteral("back\\\\\\\\slash") << true;
        QTest::newRow("a backtick") << QStringLiteral("`date`") << QStringLiteral("\\\\`date\\\\`") << true;
        // GLib looks for the program before it undoes "%%", so it finds none there; the entry is
        // still valid, and what the rules say.
        QTest::newRow("a percent") << QStringLiteral("100% mine") << QStringLiteral("100%% mine") << false;
        QTest::newRow("all at once") << QStringLiteral("a 'b'; $c \"d\" \\e `f`") << QStringLiteral("a 'b'; \\\\$c \\\\\"d\\\\\" \\\\\\\\e \\\\`f\\\\`") << true;
    }
    void autostartEntry()
    {
        QFETCH(QString, folder);
        QFETCH(QString, inEntry);
        QFETCH(bool, launch);
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED("desktop-file-validate is not installed");
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(folder));
        // Stands in for the program: writes the path it was started as and its arguments.
        const QString program = root.filePath(folder + QStringLiteral("/tarvok-companion"));
        {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TARVOK_STARTED\"\n");
            QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        }

        QVERIFY(!QFileInfo::exists(autostartPath()));
        QCOMPARE(setStartWithSession(true, program), QString());
        QVERIFY(DesktopSettings::load({}, {}).startWithSession);
        QFile file(autostartPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const QString exec = QStringLiteral("Exec=\"%1/%2/tarvok-companion\" --desktop --hidden").arg(root.path(), inEntry);
        QVERIFY2(text.split(u'\n').contains(exec), qPrintable(text));

        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {autostartPath()});
        QVERIFY(validate.waitForFinished(10000));
        const QByteArray complaints = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());

        if (launch && !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
            const QString started = root.filePath(QStringLiteral("started"));
            QProcess gio;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TARVOK_STARTED"), started);
            gio.setProcessEnvironment(environment);
            gio.setProcessChannelMode(QProcess::MergedChannels);
            gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), autostartPath()});
            QVERIFY(gio.waitForFinished(10000));
            QVERIFY2(gio.exitCode() == 0, gio.readAll().constData());
            // gio leaves the program to run on its own: its record is the answer.
            QFile record(started);
            QVERIFY(QTest::qWaitFor([&] { return record.size() > 0; }, 10000));
            QVERIFY(record.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(record.readAll()).split(u'\n'),
                     (QStringList{program, QStringLiteral("--desktop"), QStringLiteral("--hidden"), QString()}));
        }

        QCOMPARE(setStartWithSession(false, program), QString());
        QVERIFY(!QFileInfo::exists(autostartPath()));
        QVERIFY(!DesktopSettings::load({}, {}).startWithSession);
        // Off again when already off is no error.
        QCOMPARE(setStartWithSession(false, program), QString());
    }
};

PORTAL_TEST_MAIN(TestCompanionSettings)
#include "tst_companion_settings.moc"
