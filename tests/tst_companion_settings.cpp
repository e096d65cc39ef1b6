// SPDX-License-Identifier: GPL-3.0-or-later
// What the desktop companion keeps across starts: its settings, with their defaults, and the
// session's autostart entry, written valid (desktop-file-validate) and removed again.
#include "DesktopCompanion.h"
#include "Required.h"
#include "TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace portal::companion;

class TestCompanionSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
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

    void autostartEntry_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("installed") << QStringLiteral("/usr/bin/tarvok-companion")
                                   << QStringLiteral("Exec=/usr/bin/tarvok-companion --desktop --hidden");
        // A space would split the program in two; quoting the Exec line keeps it whole.
        QTest::newRow("a folder with a space") << QStringLiteral("/opt/Tarvok Companion/tarvok-companion")
                                               << QStringLiteral("Exec=\"/opt/Tarvok Companion/tarvok-companion\" --desktop --hidden");
    }
    void autostartEntry()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED("desktop-file-validate is not installed");
        QVERIFY(!QFileInfo::exists(autostartPath()));
        QCOMPARE(setStartWithSession(true, program), QString());
        QVERIFY(DesktopSettings::load({}, {}).startWithSession);
        QFile file(autostartPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.split(u'\n').contains(exec), qPrintable(text));

        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {autostartPath()});
        QVERIFY(validate.waitForFinished(10000));
        const QByteArray complaints = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());

        QCOMPARE(setStartWithSession(false, program), QString());
        QVERIFY(!QFileInfo::exists(autostartPath()));
        QVERIFY(!DesktopSettings::load({}, {}).startWithSession);
        // Off again when already off is no error.
        QCOMPARE(setStartWithSession(false, program), QString());
    }
};

PORTAL_TEST_MAIN(TestCompanionSettings)
#include "tst_companion_settings.moc"
