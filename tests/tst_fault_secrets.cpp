// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The pairing code, the key derived from it and the phone's own key agreed on afterwards appear in
// no log, no output and no settings file:
// a wrong code typed, then the right one, a transfer each way with the companion inside the
// private network namespace, and then every line the application wrote (its standard output and
// error, caught at the descriptors, and portal.log), its settings file and the companion's output
// (but for the line that shows the code, which is its job) are searched for every form of both.
#include "CompanionProcess.h"
#include "KeptPairing.h"
#include "LinkE2E.h"
#include "PortalLogFile.h"
#include "Required.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace portal::test;

namespace {

const QString code = QStringLiteral("482916");
const QString wrongCode = QStringLiteral("731950");

// Standard output and error go to a file while this lives, from the descriptors up, so what
// libraries and Qt write is caught as well.
class CapturedOutput {
public:
    explicit CapturedOutput(const QString &path)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_file = std::fopen(QFile::encodeName(path).constData(), "w");
        m_savedOut = ::dup(STDOUT_FILENO);
        m_savedErr = ::dup(STDERR_FILENO);
        if (m_file) {
            ::dup2(::fileno(m_file), STDOUT_FILENO);
            ::dup2(::fileno(m_file), STDERR_FILENO);
        }
    }
    ~CapturedOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::dup2(m_savedErr, STDERR_FILENO);
        ::close(m_savedOut);
        ::close(m_savedErr);
        if (m_file)
            std::fclose(m_file);
    }
    bool ok() const { return m_file != nullptr; }

private:
    std::FILE *m_file = nullptr;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

// Every written form of a secret: the code as typed and as digits; the key raw, in hexadecimal
// either case, and in Base64.
QList<QByteArray> formsOfKey(const QByteArray &key)
{
    return {key, key.toHex(), key.toHex().toUpper(), key.toBase64(),
            key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)};
}

QList<QByteArray> formsOf(const QString &digits)
{
    return QList<QByteArray>{digits.toUtf8(), digits.left(3).toUtf8() + ' ' + digits.mid(3).toUtf8()}
           + formsOfKey(PortalProtocol::parameters(digits).tls.preSharedKey);
}

} // namespace

class TestFaultSecrets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
    }

    void secretsAreNeverWritten()
    {
        QTemporaryDir work;
        const QString outgoing = work.filePath(QStringLiteral("para el móvil.pdf"));
        {
            QFile f(outgoing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(patternBytes(300'000, 5));
        }
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--name"), QStringLiteral("Secreto"),
                                    QStringLiteral("--inbox"), work.filePath(QStringLiteral("inbox")),
                                    QStringLiteral("--style"), QStringLiteral("comet"), QStringLiteral("--send"), outgoing});
        QVERIFY2(companion.waitForLine(QStringLiteral("^Advertised as \"(.*)\"")), qPrintable(companion.output()));
        QVERIFY(onlyServiceIs(QStringLiteral("Secreto")));

        const QString capturedPath = work.filePath(QStringLiteral("output.txt"));
        bool mismatched = false, connected = false, received = false, sent = false;
        QByteArray settings;
        std::optional<portal::KeptPairing> pairing;
        {
            CapturedOutput captured(capturedPath);
            QVERIFY(captured.ok());
            E2E e2e(code);
            e2e.secrets.values.clear(); // paired the way a person does it: by typing
            PortalClient &client = e2e.make();
            client.setCode(wrongCode.left(3) + u' ' + wrongCode.mid(3));
            mismatched = QTest::qWaitFor([&] {
                return client.state().kind() == LinkState::Case::failed
                       && companion.output().contains(QStringLiteral("(wrong code?)"));
            }, 30000);
            client.setCode(code.left(3) + u' ' + code.mid(3));
            connected = e2e.reach(LinkState::connected(QStringLiteral("Secreto")));
            received = companion.waitForLine(QStringLiteral("^Phone kept para el móvil.pdf"));
            const auto result = startSend(client, patternBytes(200'000, 6), QStringLiteral("desde el móvil.jpg"));
            sent = QTest::qWaitFor([&] { return result->finished; }, 30000) && result->text.has_value();
            settings = readFile(e2e.settingsFile); // gone with its folder once the client is
            (void)QTest::qWaitFor([&] { return client.hasOwnKey(); }, 15000);
            if (const auto kept = e2e.secrets.values.find(QStringLiteral("portalPairing")); kept != e2e.secrets.values.end())
                pairing = portal::KeptPairing::decode(kept->second);
        }
        QVERIFY2(pairing, "the phone agreed on a key of its own");
        QVERIFY(mismatched);
        QVERIFY(connected);
        QVERIFY2(received, qPrintable(companion.output()));
        QVERIFY(sent);

        const QByteArray output = readFile(capturedPath);
        const QByteArray log = readFile(portalLogPath());
        QByteArray companionOutput;
        for (const QString &line : companion.output().split(u'\n'))
            if (!line.startsWith(QStringLiteral("Code: ")))
                companionOutput += line.toUtf8() + '\n';
        // The search must see the run: each source holds what it should.
        QVERIFY(output.contains("[Portal]"));
        QVERIFY(log.contains("[Portal]"));
        QVERIFY(settings.contains("arrivalStyle=comet"));
        QVERIFY(companionOutput.contains("Phone kept"));

        const QList<std::pair<const char *, QByteArray>> sources{
            {"standard output and error", output}, {"portal.log", log}, {"settings file", settings}, {"companion output", companionOutput}};
        const QList<QByteArray> forms = formsOf(code) + formsOf(wrongCode) + formsOfKey(pairing->key);
        for (const QByteArray &form : std::as_const(forms))
            for (const auto &[name, text] : sources)
                QVERIFY2(!text.contains(form), qPrintable(QStringLiteral("%1 holds a form of a code or key: %2")
                                                              .arg(QString::fromLatin1(name), QString::fromLatin1(form.toHex()))));
        qInfo("searched %lld bytes of output, %lld of portal.log, %lld of settings, %lld of the companion's output",
              qlonglong(output.size()), qlonglong(log.size()), qlonglong(settings.size()), qlonglong(companionOutput.size()));
    }
};

PORTAL_TEST_MAIN(TestFaultSecrets)
#include "tst_fault_secrets.moc"
