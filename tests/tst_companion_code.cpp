// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The companion keeps its pairing code: made once in a file only its user can read, the same at
// every start, overridden for one run by --code, replaced by --new-code or "newcode".
#include "CompanionCode.h"
#include "CompanionProcess.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using portal::test::CompanionProcess;
using portal::test::PhoneClient;
namespace companion = portal::companion;

using portal::test::readFile;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

mode_t modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QString codeShown(CompanionProcess &process)
{
    QString code;
    process.waitForLine(QStringLiteral("^Code: (\\d{6})$"), &code);
    return code;
}

QStringList companionArguments(const QString &inbox, QStringList extra = {})
{
    return QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--no-discovery"),
                       QStringLiteral("--inbox"), inbox} + extra;
}

} // namespace

class TestCompanionCode : public QObject {
    Q_OBJECT

    QTemporaryDir m_inbox;
    QString m_codeFile;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("PORTAL_COMPANION"), "run through ctest");
        m_codeFile = companion::codeFilePath();
        // The isolated home: the companions started here inherit it.
        QVERIFY(m_codeFile.startsWith(QDir::homePath()));
    }
    void init() { QFile::remove(m_codeFile); }

    void keptFile_data()
    {
        QTest::addColumn<QByteArray>("before"); // the file's content; null: no file
        QTest::addColumn<bool>("keeps");        // the code in it is used as it is
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("a kept code") << QByteArray("042042\n") << true;
        QTest::newRow("a kept code without newline") << QByteArray("042042") << true;
        QTest::newRow("five digits") << QByteArray("04204\n") << false;
        QTest::newRow("letters") << QByteArray("abcdef\n") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }
    void keptFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, keeps);
        if (!before.isNull())
            QVERIFY(writeFile(m_codeFile, before));
        const companion::KeptCode first = companion::loadOrMakeCode(m_codeFile);
        QVERIFY(companion::isCode(first.code));
        QCOMPARE(first.made, !keeps);
        QCOMPARE(first.error, QString());
        if (keeps)
            QCOMPARE(first.code.toLatin1(), before.trimmed());
        QCOMPARE(modeOf(m_codeFile), mode_t(0600));
        QCOMPARE(readFile(m_codeFile).trimmed(), first.code.toLatin1());
        // Nothing written aside is left beside it.
        QCOMPARE(QDir(QFileInfo(m_codeFile).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(m_codeFile).fileName()});

        const companion::KeptCode again = companion::loadOrMakeCode(m_codeFile);
        QCOMPARE(again.code, first.code);
        QVERIFY(!again.made);
    }

    // A copy put back by hand readable by everyone is made private again.
    void keptFileReadableByOthersIsTightened()
    {
        QVERIFY(writeFile(m_codeFile, "135790\n"));
        QVERIFY(QFile::setPermissions(m_codeFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
        QCOMPARE(companion::loadOrMakeCode(m_codeFile).code, QStringLiteral("135790"));
        QCOMPARE(modeOf(m_codeFile), mode_t(0600));
    }

    void cannotBeKept()
    {
        // A file where the folder should be: nothing can be kept, the code still works for this run.
        const QString blocked = QDir(m_inbox.path()).filePath(QStringLiteral("blocked"));
        QVERIFY(writeFile(blocked, "x"));
        const companion::KeptCode made = companion::loadOrMakeCode(blocked + QStringLiteral("/pairing-code"));
        QVERIFY(companion::isCode(made.code));
        QVERIFY(made.made);
        QVERIFY(!made.error.isEmpty());
    }

    // The program: the same code at every start; --code for one run leaves the kept one alone;
    // --new-code replaces it and says phones must pair again.
    void sameCodeAtEveryStart()
    {
        QString first;
        {
            CompanionProcess process(companionArguments(m_inbox.path()));
            first = codeShown(process);
            QVERIFY2(companion::isCode(first), qPrintable(process.output()));
            QVERIFY(process.waitForLine(QStringLiteral("^New code kept in ")));
        }
        {
            CompanionProcess process(companionArguments(m_inbox.path()));
            QCOMPARE(codeShown(process), first);
            QVERIFY(process.waitForLine(QStringLiteral("^Waiting for the phone$")));
            QVERIFY(!process.output().contains(QStringLiteral("New code")));
        }
        {
            CompanionProcess process(companionArguments(m_inbox.path(), {QStringLiteral("--code"), QStringLiteral("111111")}));
            QCOMPARE(codeShown(process), QStringLiteral("111111"));
        }
        QCOMPARE(readFile(m_codeFile), first.toLatin1() + '\n');
        QString renewed;
        {
            CompanionProcess process(companionArguments(m_inbox.path(), {QStringLiteral("--new-code")}));
            renewed = codeShown(process);
            QVERIFY(renewed != first);
            QVERIFY(process.waitForLine(QStringLiteral("^New code kept in .*; phones must pair again$")));
        }
        QVERIFY(companion::isCode(renewed));
        QCOMPARE(readFile(m_codeFile), renewed.toLatin1() + '\n');
        {
            CompanionProcess process(companionArguments(m_inbox.path()));
            QCOMPARE(codeShown(process), renewed);
        }
    }

    // A code for one run that other users cannot read in the process list: from a file, or from
    // standard input ahead of the prompt's commands. What is not a code ends the program.
    void codeFromFileOrInput_data()
    {
        QTest::addColumn<QString>("source"); // "-" or a file name in the inbox folder
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shown"); // empty: refused with this text on stderr
        QTest::addColumn<QString>("error");
        QTest::newRow("standard input, then commands") << "-" << QByteArray("222333\ncode\n") << "222333" << QString();
        QTest::newRow("file") << "code.txt" << QByteArray("333444\n") << "333444" << QString();
        QTest::newRow("file without a newline") << "code.txt" << QByteArray("444555") << "444555" << QString();
        QTest::newRow("five digits") << "code.txt" << QByteArray("12345\n") << QString() << "is not six digits";
        QTest::newRow("empty input") << "-" << QByteArray() << QString() << "standard input is not six digits";
        QTest::newRow("missing file") << "none.txt" << QByteArray() << QString() << "cannot read";
    }
    void codeFromFileOrInput()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        QTemporaryDir folder;
        QString path = source;
        if (source != QStringLiteral("-")) {
            path = folder.filePath(source);
            if (source != QStringLiteral("none.txt"))
                QVERIFY(writeFile(path, content));
        }
        const QStringList arguments = companionArguments(m_inbox.path(), {QStringLiteral("--code-file"), path});
        if (shown.isEmpty()) {
            QProcess refused;
            refused.start(qEnvironmentVariable("PORTAL_COMPANION"), arguments);
            refused.write(content);
            refused.closeWriteChannel();
            QVERIFY(refused.waitForFinished(15000));
            QCOMPARE(refused.exitCode(), 2);
            const QString said = QString::fromUtf8(refused.readAllStandardError());
            QVERIFY2(said.startsWith(QStringLiteral("--code-file: ")) && said.contains(error), qPrintable(said));
            QVERIFY(refused.readAllStandardOutput().isEmpty());
            return;
        }
        CompanionProcess process(arguments);
        if (source == QStringLiteral("-")) {
            process.write(content);
            process.process().closeWriteChannel();
        }
        QCOMPARE(codeShown(process), shown);
        if (source == QStringLiteral("-")) // the line after the code is the prompt's
            QVERIFY2(process.waitForLine(QStringLiteral("^Code: %1\\n(.|\\n)*^Code: %1$").arg(shown)), qPrintable(process.output()));
        QVERIFY(!QFile::exists(m_codeFile)); // for this run only: nothing kept
    }

    // "newcode" at the prompt: the connected phone is closed, the old code no longer gets in, the
    // new one does, and it is the one the next start shows.
    void newCodeAtThePrompt()
    {
        CompanionProcess process(companionArguments(m_inbox.path()));
        const QString old = codeShown(process);
        PhoneClient paired(process.port(), old);
        QVERIFY(paired.waitReady());

        process.write("newcode\n");
        QString renewed;
        QVERIFY(process.waitForLine(QStringLiteral("^Code: (\\d{6})\\nNew code kept in .*; phones on the code must pair again$"), &renewed));
        QVERIFY(renewed != old);
        QTRY_VERIFY_WITH_TIMEOUT(paired.closed, 15000);
        QCOMPARE(readFile(m_codeFile), renewed.toLatin1() + '\n');

        PhoneClient stale(process.port(), old);
        QTRY_VERIFY_WITH_TIMEOUT(stale.failure.isError(), 15000);
        QCOMPARE(stale.failure.reason, portal::LinkError::Reason::HandshakeRefused);
        PhoneClient repaired(process.port(), renewed);
        QVERIFY(repaired.waitReady());
    }
};

PORTAL_TEST_MAIN(TestCompanionCode)
#include "tst_companion_code.moc"
