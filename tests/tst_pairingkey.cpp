// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PairingKey.h"
#include "Required.h"
#include "TestMain.h"

#include <QProcess>
#include <QSslCipher>
#include <QStandardPaths>

#include <bit>

using namespace Qt::StringLiterals;

namespace {

// The label the companion derives its key with, written out here rather than read from the
// header both programs share: a change to the shared constant breaks every peer already paired
// (or built from another tree) and must fail this test, not move the expectation with it.
constexpr char peerLabel[] = "tarvok-portal-v1";

} // namespace

class TestPairingKey : public QObject {
    Q_OBJECT

private:
    // HMAC-SHA256 of the peer's label under the code, worked out by the openssl command-line tool.
    static QByteArray referenceKey(const QString &code)
    {
        QProcess openssl;
        openssl.start(u"openssl"_s, {u"dgst"_s, u"-sha256"_s, u"-binary"_s, u"-mac"_s, u"HMAC"_s,
                                     u"-macopt"_s, u"hexkey:"_s + QString::fromLatin1(code.toUtf8().toHex())});
        if (!openssl.waitForStarted())
            return {};
        openssl.write(peerLabel);
        openssl.closeWriteChannel();
        if (!openssl.waitForFinished() || openssl.exitCode() != 0)
            return {};
        return openssl.readAllStandardOutput();
    }

private Q_SLOTS:
    // Known answers: HMAC-SHA256(key = the code's UTF-8 bytes, message = the 16 label bytes),
    // worked out once outside this code base.
    void knownAnswer_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("482913") << u"482913"_s
                                << QByteArray("0a4361edcbf1a78b95f39dbac5757e6037beb0eea1bd854c8d9c3b649966c887");
        QTest::newRow("000731, leading zeros") << u"000731"_s
                                               << QByteArray("cc03d34a21216f98ccc00de9c8fc9f3d5a3a83ae4847b6edc344956b3d24991b");
    }

    void knownAnswer()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, key);
        QCOMPARE(PortalProtocol::preSharedKey(code).toHex(), key);
        QCOMPARE(PortalProtocol::parameters(code).tls.preSharedKey.toHex(), key);
    }

    void matchesIndependentHmac_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("six digits") << u"482913"_s;
        QTest::newRow("leading zeros") << u"000731"_s;
        QTest::newRow("longer than a block") << QString(80, u'7');
        QTest::newRow("non-ascii") << u"çödé-ü"_s;
    }

    void matchesIndependentHmac()
    {
        if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
            PORTAL_SKIP_UNLESS_REQUIRED("openssl command not found; no independent HMAC to compare with");
        QFETCH(QString, code);
        const QByteArray expected = referenceKey(code);
        QCOMPARE(expected.size(), 32);
        QCOMPARE(PortalProtocol::preSharedKey(code).toHex(), expected.toHex());
    }

    void sameCodeSameKey()
    {
        QCOMPARE(PortalProtocol::preSharedKey(u"559201"_s), PortalProtocol::preSharedKey(u"559201"_s));
    }

    void oneDigitChangesMuchOfTheKey_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("last digit") << u"482913"_s << u"482914"_s;
        QTest::newRow("first digit") << u"182913"_s << u"282913"_s;
    }

    void oneDigitChangesMuchOfTheKey()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        const QByteArray ka = PortalProtocol::preSharedKey(a);
        const QByteArray kb = PortalProtocol::preSharedKey(b);
        QCOMPARE(ka.size(), 32);
        QCOMPARE(kb.size(), 32);
        int differing = 0;
        for (int i = 0; i < ka.size(); ++i)
            differing += std::popcount(quint8(ka[i] ^ kb[i]));
        // About half of the 256 bits flip for a real MAC; a weak derivation flips a handful.
        QVERIFY2(differing > 64, qPrintable(QString::number(differing)));
    }

    void labelIsThePeersSixteenAsciiBytes()
    {
        const QByteArray label(PortalProtocol::contextLabel);
        QCOMPARE(label, QByteArray(peerLabel));
        QCOMPARE(label.size(), 16);
        for (char c : label)
            QVERIFY(c > 0x20 && c < 0x7f);
    }

    void parametersCarryTheRecipe()
    {
        const auto p = PortalProtocol::parameters(u"482913"_s);
        QCOMPARE(p.tls.identity, QByteArray("tarvok"));
        QCOMPARE(p.tls.preSharedKey, PortalProtocol::preSharedKey(u"482913"_s));
        QCOMPARE(p.tls.configuration.protocol(), QSsl::TlsV1_2);
        const auto ciphers = p.tls.configuration.ciphers();
        QCOMPARE(ciphers.size(), 1);
        QCOMPARE(ciphers.first().name(), u"PSK-AES128-GCM-SHA256"_s);
        QVERIFY(p.tls.configuration.localCertificateChain().isEmpty());
        QVERIFY(p.tls.configuration.caCertificates().isEmpty());
        QCOMPARE(p.tls.configuration.peerVerifyMode(), QSslSocket::VerifyNone);
        QVERIFY(p.tcp.keepAlive);
        QCOMPARE(p.tcp.keepAliveIdleSeconds, 2);
        QVERIFY(p.includePeerToPeer);
        QCOMPARE_NE(PortalProtocol::parameters(u"482914"_s).tls.preSharedKey, p.tls.preSharedKey);
    }
};

PORTAL_TEST_MAIN(TestPairingKey)
#include "tst_pairingkey.moc"
