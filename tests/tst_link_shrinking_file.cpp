// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// A mapped file cut short while the client sends it to the real companion over TLS on loopback:
// the send fails, the companion keeps nothing of it (no file, no partial file), and the same
// connection then carries the next send.
#include "ByteSource.h"
#include "CompanionProcess.h"
#include "LinkFakes.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TlsTransport.h"

#include <QTemporaryDir>

using namespace portal::test;
using portal::files::ByteSource;

namespace {
const QString code = QStringLiteral("271828");
}

class TestLinkShrinkingFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { settle(); }

    void fileCutShortWhileSending()
    {
        QTemporaryDir inbox;
        QTemporaryDir work;
        CompanionProcess companion({QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox.path()});
        const quint16 port = companion.port();
        QVERIFY(port);

        LinkRig rig;
        rig.secrets.values[QStringLiteral("portalCode")] = code;
        portal::LinkSeams seams = rig.seams();
        seams.connections = [port](const QHostAddress &, quint16, const portal::NetParameters &parameters) {
            return std::make_unique<portal::TlsConnection>(QStringLiteral("127.0.0.1"), port, parameters);
        };
        rig.client = std::make_unique<PortalClient>(seams);
        QTRY_VERIFY(rig.browser());
        rig.browser()->announce({mac(QStringLiteral("Estudio"))});
        QTRY_VERIFY_WITH_TIMEOUT(rig.client->state().isConnected(), 15000);

        // Six times the send window, so most of it is still to be read when the file shrinks.
        const QByteArray content = patternBytes(24 << 20, 9);
        const QString path = work.filePath(QStringLiteral("video.mov"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        std::optional<ByteSource> source = ByteSource::open(path, nullptr, ByteSource::Access::map);
        QVERIFY(source);
        QCOMPARE(source->kind(), ByteSource::Kind::mapped);

        // The first window is copied before the send first waits; the rest meets a shorter file.
        const auto cut = startSend(*rig.client, *source, QStringLiteral("video.mov"));
        source.reset();
        QVERIFY(QFile::resize(path, 1 << 20));
        QTRY_VERIFY_WITH_TIMEOUT(cut->finished, 15000);
        QVERIFY(!cut->text);
        QString received;
        QVERIFY2(companion.waitForLine(QStringLiteral("^Failed video\\.mov: received (\\d+) of 25165824 bytes$"), &received),
                 qPrintable(companion.output()));
        QVERIFY(received.toLongLong() > 1 << 20 && received.toLongLong() < content.size()); // cut inside the send
        QCOMPARE(filesUnder(inbox.path()), QStringList());

        // The link is still up and takes the next file whole.
        QVERIFY(rig.client->state().isConnected());
        const auto next = startSend(*rig.client, content.left(300'000), QStringLiteral("nota.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(next->finished, 15000);
        QCOMPARE(next->text, QStringLiteral("nota.txt"));
        QCOMPARE(filesUnder(inbox.path()), QStringList{QStringLiteral("nota.txt")});
        QCOMPARE(readFile(inbox.filePath(QStringLiteral("nota.txt"))), content.left(300'000));
        QVERIFY(companion.running());
    }
};

PORTAL_TEST_MAIN(TestLinkShrinkingFile)
#include "tst_link_shrinking_file.moc"
