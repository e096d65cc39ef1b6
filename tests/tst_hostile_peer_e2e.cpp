// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The real tarvok-portal against a computer that holds the code and sends what the wire format
// allows but no companion of ours would, inside the private network namespace: the test itself is
// that computer (the project's TLS server and publisher, raw frames). What counts is what the
// application answers, what it keeps, its log and its memory as seen from outside (/proc).
#include "AppProcess.h"
#include "CompanionProcess.h"
#include "MemorySampler.h"
#include "PortalLogFile.h"
#include "PortalProtocol.h"
#include "Required.h"
#include "SafeFiles.h"
#include "ServiceDiscovery.h"
#include "TestMain.h"
#include "TlsTransport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include <functional>

using namespace portal::test;
using PortalProtocol::Ack;
using PortalProtocol::Header;
using PortalProtocol::Kind;
using PortalProtocol::frame;

namespace {

const QString code = QStringLiteral("731904");
constexpr int patience = 60000; // ms; every wait ends as soon as its condition holds

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, Qt::Uninitialized);
    qToBigEndian<quint32>(crc32(body), crc.data());
    return out + body + crc;
}

// A square 16-bit RGBA PNG in seven interlaced passes, all black: a few kilobytes on the wire,
// inside the pixel budget, and slow to decode.
QByteArray slowPng(int side)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(quint32(side), ihdr.data());
    qToBigEndian<quint32>(quint32(side), ihdr.data() + 4);
    ihdr[8] = 16; // bits per sample
    ihdr[9] = 6;  // RGBA
    ihdr[12] = 1; // Adam7
    static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    qsizetype raw = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const qsizetype columns = (side - start[pass][0] + step[pass][0] - 1) / step[pass][0];
        const qsizetype rows = (side - start[pass][1] + step[pass][1] - 1) / step[pass][1];
        if (columns > 0 && rows > 0)
            raw += rows * (1 + columns * 8);
    }
    const QByteArray zlib = qCompress(QByteArray(raw, '\0'), 9).mid(4); // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

// The computer's side: advertised under a name, it takes the application's connection and sends
// frames as fast as the connection takes them, with at most a window waiting.
class HostilePeer : public QObject {
public:
    HostilePeer() : m_server(PortalProtocol::parameters(code))
    {
        QObject::connect(&m_server, &portal::TlsServer::connectionReady, this, [this](portal::TlsConnection *connection) {
            // One connection at a time; after it closed, the application's next one.
            if (m_connection && !closed) {
                connection->deleteLater();
                return;
            }
            closed = false;
            if (m_connection)
                m_connection->deleteLater();
            connection->setParent(this);
            m_connection = connection;
            QObject::connect(connection, &portal::Connection::drained, this, [this] { pump(); });
            m_reader = std::make_unique<PortalReader>(
                connection, [this](Kind kind, const QByteArray &payload) {
                    if (kind == Kind::ack)
                        if (const auto ack = Ack::decode(payload))
                            acks.append(*ack);
                },
                [this](portal::NetError) { closed = true; });
            m_reader->start();
        });
        listening = m_server.listen(QHostAddress::Any, 0);
        QObject::connect(&m_publisher, &portal::ServicePublisher::published, this, [this] { published = true; });
        m_publisher.publish(QStringLiteral("Hostil"), QLatin1String(PortalProtocol::serviceType), m_server.serverPort());
    }
    bool connected() const { return m_connection != nullptr; }
    // Queues a source of frames (each call the next bytes, empty once it has no more), sent after
    // those queued before it.
    void feed(std::function<QByteArray()> next)
    {
        m_sources.append(std::move(next));
        pump();
    }
    bool sentAll() const { return m_sources.isEmpty() && m_connection && m_connection->pendingWriteBytes() == 0; }
    qint64 sent() const { return m_sent; }
    std::optional<Ack> waitAck(const QUuid &id)
    {
        std::optional<Ack> found;
        (void)QTest::qWaitFor([&] {
            for (const Ack &ack : std::as_const(acks))
                if (ack.id == id)
                    found = ack;
            return found || closed;
        }, patience);
        return found;
    }

    bool listening = false;
    bool published = false;
    bool closed = false;
    QList<Ack> acks;

private:
    void pump()
    {
        while (!m_sources.isEmpty() && m_connection && m_connection->pendingWriteBytes() < 8 * 1024 * 1024) {
            const QByteArray bytes = m_sources.first()();
            if (bytes.isEmpty()) {
                m_sources.removeFirst();
                continue;
            }
            m_sent += bytes.size();
            m_connection->send(bytes, {});
        }
    }

    portal::TlsServer m_server;
    portal::ServicePublisher m_publisher;
    QPointer<portal::TlsConnection> m_connection;
    std::unique_ptr<PortalReader> m_reader;
    QList<std::function<QByteArray()>> m_sources;
    qint64 m_sent = 0;
};

// Frames from a list, in order.
std::function<QByteArray()> frames(QList<QByteArray> list)
{
    return [list = std::move(list), at = qsizetype(0)]() mutable { return at < list.size() ? list.at(at++) : QByteArray(); };
}

QList<QByteArray> transfer(const Header &header, const QByteArray &thumb, const QByteArray &content, qsizetype chunk)
{
    QList<QByteArray> out{frame(Kind::header, *header.encode())};
    if (!thumb.isNull())
        out.append(frame(Kind::thumb, thumb));
    for (qsizetype at = 0; at < content.size(); at += chunk)
        out.append(frame(Kind::chunk, content.mid(at, chunk)));
    out.append(frame(Kind::end, {}));
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestHostilePeerE2E : public QObject {
    Q_OBJECT

    std::unique_ptr<HostilePeer> m_peer;
    std::unique_ptr<AppProcess> m_app;

    QString documents() const { return portal::Paths::documentsDirectory(); }
    // A plain transfer answered as kept: everything sent before it has been read and handled.
    void plainTransferKept(const QString &name)
    {
        const Header header{QUuid::createUuid(), name, 3, 1.0};
        m_peer->feed(frames(transfer(header, {}, "abc", 3)));
        const auto ack = m_peer->waitAck(header.id);
        QVERIFY2(ack && ack->ok, qPrintable(m_app->output));
    }

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        QVERIFY(!qEnvironmentVariableIsEmpty("PORTAL_APP"));
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tarvok-portal")).removeRecursively();
        QDir(documents()).removeRecursively();
        QVERIFY(QDir().mkpath(documents()));
        m_peer = std::make_unique<HostilePeer>();
        QVERIFY(m_peer->listening);
        QTRY_VERIFY_WITH_TIMEOUT(m_peer->published, patience);
        QVERIFY(pairApp(code));
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer keeps what is freed aside for a while (256 MB by default), which would
        // read as memory held; the application under test frees at once here, so its resident
        // memory says what it holds.
        qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
        m_app = std::make_unique<AppProcess>(QStringList{});
        QTRY_VERIFY2_WITH_TIMEOUT(m_peer->connected(), qPrintable(m_app->output), patience);
    }
    void cleanupTestCase()
    {
        m_app.reset();
        m_peer.reset();
    }

    // What a sender may choose: chunks of 2 MiB, a 1.5 MiB thumbnail, a name of 5,000 characters.
    // The fault: each ended the link (or went unanswered), on every reconnect.
    void largeFramesAreTaken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("thumbBytes"); // -1: no thumbnail
        QTest::addColumn<int>("chunkBytes");
        QString longName;
        for (int i = 0; i < 5000; ++i)
            longName += QStringLiteral("\U0001F30A");
        QTest::newRow("2 MiB chunks") << QStringLiteral("grande.pdf") << -1 << (2 << 20);
        QTest::newRow("1.5 MiB thumbnail") << QStringLiteral("con miniatura.pdf") << (3 << 19) << (1 << 18);
        QTest::newRow("5,000-character name") << longName + QStringLiteral(".pdf") << -1 << (1 << 18);
    }
    void largeFramesAreTaken()
    {
        QFETCH(QString, name);
        QFETCH(int, thumbBytes);
        QFETCH(int, chunkBytes);
        const QByteArray content = patternBytes(5 * (1 << 20) + 7, thumbBytes + chunkBytes);
        const QByteArray thumb = thumbBytes < 0 ? QByteArray() : QByteArray("\xFF\xD8\xFF", 3) + QByteArray(thumbBytes - 3, 't');
        const Header header{QUuid::createUuid(), name, content.size(), 1.0};
        m_peer->feed(frames(transfer(header, thumb, content, chunkBytes)));
        const auto ack = m_peer->waitAck(header.id);
        QVERIFY2(ack, qPrintable(m_app->output));
        QVERIFY(ack->ok);
        const QString kept = portal::files::safeName(name, portal::files::phoneNames);
        QVERIFY(readAll(QDir(documents()).filePath(kept)) == content);
        QVERIFY(!m_peer->closed);
    }

    // A slow thumbnail holds its transfer's end back; the application stops reading while it
    // does, so what the peer pushes after it waits in the network instead of in memory.
    // The fault: every frame after the end was queued, 119 MiB became 1.5 GiB and more.
    void heldFramesKeepMemoryFlat()
    {
        const qint64 pid = m_app->process.processId();
        const QByteArray slow = slowPng(1024);
        QVERIFY(slow.size() < (1 << 20));
        const Header header{QUuid::createUuid(), QStringLiteral("lenta.jpg"), 0, 1.0};
        const QByteArray chunk(1 << 20, 'c');
        constexpr qint64 push = 1LL << 30;
        QList<QByteArray> opening{frame(Kind::header, *header.encode()), frame(Kind::thumb, slow), frame(Kind::end, {})};
        qint64 pushed = 0;
        bool thumbNext = true;
        const qint64 before = memoryOf(pid).anonymousKiB;
        QVERIFY(before > 0);
        MemorySampler sampler(pid);
        m_peer->feed([&]() -> QByteArray {
            if (!opening.isEmpty())
                return opening.takeFirst();
            if (pushed >= push)
                return {};
            const QByteArray next = std::exchange(thumbNext, !thumbNext) ? frame(Kind::thumb, slow) : frame(Kind::chunk, chunk);
            pushed += next.size();
            return next;
        });
        QVERIFY2(QTest::qWaitFor([&] { return m_peer->sentAll() || m_peer->closed; }, 10 * patience), qPrintable(m_app->output));
        QVERIFY(!m_peer->closed);
        plainTransferKept(QStringLiteral("después de la presión.pdf"));
        sampler.stop();
        const qint64 grown = sampler.peakAnonymousKiB() - before;
        qInfo("RssAnon %lld KiB before, peak %lld KiB while %lld MiB were pushed (+%lld KiB)", before,
              sampler.peakAnonymousKiB(), m_peer->sent() >> 20, grown);
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    }

    // Frames that mean nothing are said once per connection, not once each.
    // The fault: 200,000 bare ends added 6.6 MB to the log in 4 s.
    void meaninglessFloodLeavesTheLogSmall()
    {
        const qint64 before = QFileInfo(portalLogPath()).size();
        int left = 200'000;
        const QByteArray end = frame(Kind::end, {});
        const QByteArray batch = end.repeated(1000);
        m_peer->feed([&]() -> QByteArray { return (left -= 1000) >= 0 ? batch : QByteArray(); });
        plainTransferKept(QStringLiteral("tras la avalancha.pdf"));
        const qint64 grown = QFileInfo(portalLogPath()).size() - before;
        qInfo("portal.log grew by %lld bytes under 200,000 end frames", grown);
        QVERIFY2(grown < 4096, qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));
    }
};

PORTAL_GUI_TEST_MAIN(TestHostilePeerE2E)
#include "tst_hostile_peer_e2e.moc"
