// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The companion's benchmark switch: with --discard a transfer is received, counted and
// acknowledged, and nothing is written; without it the file is kept.
#include "CompanionProcess.h"
#include "TestMain.h"

#include <QDir>
#include <QTemporaryDir>

using namespace PortalProtocol;

// Each row starts its own companion process on loopback with an empty temporary inbox and sends it
// one file from a test phone that uses the same code. The acknowledgement must be the same in both
// rows, so what is left in the inbox is the only thing that tells discarding from keeping.
class TestCompanionDiscard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void discard_data()
    {
        QTest::addColumn<bool>("discard");
        QTest::addColumn<int>("filesKept");
        QTest::newRow("discarding") << true << 0;
        QTest::newRow("keeping") << false << 1;
    }
    void discard()
    {
        QFETCH(bool, discard);
        QFETCH(int, filesKept);
        QTemporaryDir inbox;
        QStringList arguments{QStringLiteral("--code"), QStringLiteral("424242"), QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1"), QStringLiteral("--no-discovery"), QStringLiteral("--inbox"),
                              inbox.path()};
        if (discard)
            arguments << QStringLiteral("--discard");
        portal::test::CompanionProcess companion(arguments);
        const quint16 port = companion.port();
        QVERIFY(port != 0);
        portal::test::PhoneClient phone(port, QStringLiteral("424242"));
        QVERIFY(phone.waitReady());
        const QByteArray content = portal::test::patternBytes(600'000);
        // The header declares the exact content size, 600000 bytes, and its id is what the
        // acknowledgement is matched by.
        const Header header{QUuid::createUuid(), QStringLiteral("medida.bin"), content.size(), 1.0};
        phone.sendTransfer(header, content);
        const auto ack = phone.waitAck(header.id);
        QVERIFY(ack.has_value());
        QVERIFY(ack->ok);
        // The name is reported even when discarding, although no such file exists then.
        QCOMPARE(ack->savedAs, std::optional<QString>(QStringLiteral("medida.bin")));
        // Hidden files are listed too, so a leftover dotfile would also count against the expected
        // number.
        const QStringList kept = QDir(inbox.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(kept.size(), filesKept);
    }
};

PORTAL_TEST_MAIN(TestCompanionDiscard)
#include "tst_companion_discard.moc"
