// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompanionProcess.h"
#include "CompanionSessions.h"
#include "PairedPhones.h"
#include "PairingExchange.h"
#include "TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <map>

using namespace PortalProtocol;
using portal::LinkError;
using portal::test::CompanionProcess;
using portal::test::PhoneClient;
using portal::test::patternBytes;

namespace {
// The code that baseArguments gives the companion and that the phones here connect with;
// wrongCodeIsRefused differs from it in the last digit.
const QString code = QStringLiteral("482916");

// Keeps a run on loopback with discovery off. No port is given, so callers ask companion.port()
// for the one to connect to, and cases add their own options with +.
QStringList baseArguments(const QString &inbox)
{
    return {QStringLiteral("--code"), code, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--no-discovery"), QStringLiteral("--inbox"), inbox};
}

// A file that can't be opened reads as empty, the same as a file of no bytes. The "empty" row of
// transfersArriveIntact therefore rests on the inbox listing checked just before it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the phone ends up with across its connections: each file it kept, and how many times a
// file's header reached it and it kept the file.
struct PhoneRecord {
    // Keyed by name, so a file kept twice still counts once in kept.size(); keptTimes is what
    // shows the repeat.
    std::map<QString, QByteArray> kept;
    std::map<QString, int> headers;
    std::map<QString, int> keptTimes;
};

// The phone's side of the companion's sends on one connection: assembles each file from its
// frames and keeps and answers for the whole ones, as the application does, up to keepAtMost
// files in all; what arrives after that is dropped with the connection, as a cut transfer is.
struct KeepingPhone {
    // The default limit of 1 << 30 is far beyond the files a case sends, so without the last
    // argument every whole file is kept.
    KeepingPhone(PhoneClient &client, PhoneRecord &record, int keepAtMost = 1 << 30)
        : client(client), record(record), keepAtMost(keepAtMost)
    {
    }
    // Reads what came since the last call; true once `until` files are kept in all.
    bool take(int until)
    {
        // The cursor lives in the object, so take() can be polled from qWaitFor and still handles
        // each message once. Clearing client.messages between calls would leave the cursor past
        // the new ones.
        for (; read < client.messages.size(); ++read) {
            const auto &[kind, payload] = client.messages.at(read);
            if (kind == Kind::header) {
                // A header that can't be decoded leaves current empty: it isn't counted, and the
                // end frame that follows keeps nothing and gets no answer.
                current = Header::decode(payload);
                content.clear();
                if (current)
                    ++record.headers[current->name];
            } else if (kind == Kind::chunk) {
                // Grows whatever the last header started; the clear at each header is what
                // separates one file's bytes from the next.
                content += payload;
            } else if (kind == Kind::end && current && int(record.kept.size()) < keepAtMost) {
                // The limit is tested before keeping: with keepAtMost 13 and 12 files kept, this
                // end makes the thirteenth; at 13 the next end is passed over with no ack, so to
                // the companion that file is still unanswered.
                record.kept.insert_or_assign(current->name, content);
                ++record.keptTimes[current->name];
                // The ack carries the id from the header, which ties the answer to one transfer
                // rather than to a name.
                client.send(frame(Kind::ack, Ack{current->id, true, current->name}.encode()));
                current.reset();
            }
        }
        // Counts the whole record, not this connection: after 13 files kept on an earlier link,
        // take(40) turns true with 27 more.
        return int(record.kept.size()) >= until;
    }

    // Both are references, so the client and the record must outlive this object. The record is
    // meant to outlast the client too, as it carries the tally from one connection to the next.
    PhoneClient &client;
    PhoneRecord &record;
    int keepAtMost;
    // Index of the first message take() hasn't looked at yet.
    qsizetype read = 0;
    std::optional<Header> current;
    QByteArray content;
};

// Visible files only: the companion's temporary files are hidden and must be gone anyway.
QStringList inboxFiles(const QString &dir)
{
    // QDir::Hidden lists dot files as well, so an empty list also proves that no partial file
    // stayed behind. Sorted by name, which lets cases compare against a literal list.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}
} // namespace

// Runs the real companion as a child process and plays the phone with PhoneClient over loopback. A
// case usually starts its own companion on a temporary inbox, then checks three sides: the frames
// the phone got, the lines the companion printed, and the files on disk. Waiting for a printed
// line is also how a case knows the companion has reached a given point.
class TestCompanion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A failure here makes Qt Test skip the cases, instead of having each fail on a program it
    // can't start.
    void initTestCase() { QVERIFY2(!qEnvironmentVariableIsEmpty("PORTAL_COMPANION"), "run through ctest"); }

    // A wrong command line is refused with status 2 and a word on standard error before any
    // companion starts (with or without a window, display or not).
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        // Splits at every space, so it suits arguments without spaces; the empty inbox row spells
        // its list out to show the empty value.
        const auto words = [](const char *line) { return QString::fromUtf8(line).split(QLatin1Char(' ')); };
        const auto text = [](const char *t) { return QString::fromUtf8(t); };
        QTest::newRow("a misspelt command") << words("sned foto.jpg") << 2 << text("Unknown command: sned foto.jpg");
        QTest::newRow("unknown option") << words("--bogus") << 2 << text("Unknown option 'bogus'");
        QTest::newRow("unknown option with a window") << words("--desktop --bogus") << 2 << text("Unknown option 'bogus'");
        QTest::newRow("-v") << words("-v") << 2 << text("Unknown option 'v'");
        QTest::newRow("empty inbox") << QStringList{QStringLiteral("--inbox"), QString()} << 2 << text("--inbox needs a folder");
        QTest::newRow("unknown style") << words("--style nope") << 2 << text("--style needs one of flash, comet, vortex, iris");
        QTest::newRow("option without its value") << words("--port") << 2 << text("Missing value after '--port'");
        QTest::newRow("--version") << words("--version") << 0 << text("tarvok-companion ");
        QTest::newRow("--help names the program, not its path") << words("--help") << 0 << text("Usage: tarvok-companion [options]");
    }
    void commandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QProcess companion;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display and no platform named, the "--desktop --bogus" row passes only if the
        // option is refused before a window is needed.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        companion.setProcessEnvironment(env);
        companion.start(CompanionProcess::companionProgram(), arguments);
        // Arguments wrongly accepted would leave a companion serving, and the case fails here by
        // timeout rather than hanging.
        QVERIFY(companion.waitForFinished(20000));
        QCOMPARE(companion.exitStatus(), QProcess::NormalExit);
        QCOMPARE(companion.exitCode(), exitCode);
        // Text that was asked for belongs on standard output, a refusal on standard error, so the
        // exit code expected picks the stream searched.
        const QString output = QString::fromUtf8(exitCode == 0 ? companion.readAllStandardOutput() : companion.readAllStandardError());
        QVERIFY2(output.contains(said), qPrintable(output));
        // Test switches stay out of the summary a user reads.
        QVERIFY(!output.contains(QStringLiteral("--ack-fail")));
    }

    void transfersArriveIntact_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        // 262144 is 256 KiB, the run files are cut into. This row fills one run exactly, the next
        // spills a single byte into a second, and a million bytes make three full runs and a rest
        // of 213568.
        QTest::newRow("one full chunk") << 262144;
        QTest::newRow("one byte over a chunk") << 262145;
        QTest::newRow("a million bytes") << 1000000;
    }
    void transfersArriveIntact()
    {
        QFETCH(int, size);
        QTemporaryDir inbox;
        CompanionProcess companion(baseArguments(inbox.path()));
        PhoneClient phone(companion.port(), code);
        QVERIFY(phone.waitReady());
        const QByteArray content = patternBytes(size, size);
        const Header header{QUuid::createUuid(), QStringLiteral("foto.jpg"), size, 1.5};
        phone.sendTransfer(header, content);
        const auto ack = phone.waitAck(header.id);
        QVERIFY2(ack, qPrintable(companion.output()));
        QVERIFY(ack->ok);
        // The inbox is new, so the name is free and comes back unchanged.
        QCOMPARE(ack->savedAs, std::optional<QString>(QStringLiteral("foto.jpg")));
        // The full listing, hidden files included: the partial file must have become the final
        // one, not stand beside it.
        QCOMPARE(inboxFiles(inbox.path()), QStringList{QStringLiteral("foto.jpg")});
        QCOMPARE(readFile(inbox.filePath(QStringLiteral("foto.jpg"))), content);
    }

    // Names come from the peer: never overwrite, never leave the inbox, never hide.
    void namesAreSafeAndNeverOverwrite()
    {
        QTemporaryDir inbox;
        CompanionProcess companion(baseArguments(inbox.path()));
        PhoneClient phone(companion.port(), code);
        QVERIFY(phone.waitReady());
        // 1004 characters go out and 200 come back: 196 of the name plus the four of ".txt", so
        // shortening spares the extension.
        const QString longName = QString(1000, QLatin1Char('n')) + QStringLiteral(".txt"); // the longest a header carries
        // Paired by index with expected, and the order matters, since a taken name gets a number:
        // the second a.txt becomes "a 2.txt", and the empty name, which falls back to "archivo" as
        // ".." did just before, becomes "archivo 2".
        const QStringList sent{QStringLiteral("a.txt"), QStringLiteral("a.txt"), QStringLiteral("../../escape.txt"),
                               QStringLiteral(".."), QString(), QStringLiteral("dir\\evil.txt"), QStringLiteral("tab\there"),
                               QString::fromUtf8("factura\u202Efdp.exe"), QStringLiteral("b.txt\nSaved x as y.txt"),
                               QStringLiteral("\x1b]0;hola\x07.txt"), longName, QStringLiteral("<img src=\"http://x/\">.txt")};
        // Two rules show here: what stands before the last slash or backslash is dropped, and
        // control characters, along with the direction override U+202E, turn into "_".
        const QStringList expected{QStringLiteral("a.txt"), QStringLiteral("a 2.txt"), QStringLiteral("escape.txt"),
                                   QStringLiteral("archivo"), QStringLiteral("archivo 2"), QStringLiteral("evil.txt"),
                                   QStringLiteral("tab_here"), QStringLiteral("factura_fdp.exe"), QStringLiteral("b.txt_Saved x as y.txt"),
                                   QStringLiteral("_]0;hola_.txt"), QString(196, QLatin1Char('n')) + QStringLiteral(".txt"),
                                   QStringLiteral("\">.txt")}; // what follows the last slash
        for (int i = 0; i < sent.size(); ++i) {
            // The announced size, 3, has to match "abc", or the transfer would be refused for its
            // length and not judged by its name.
            const Header header{QUuid::createUuid(), sent.at(i), 3, 1};
            phone.sendTransfer(header, "abc");
            const auto ack = phone.waitAck(header.id);
            QVERIFY(ack && ack->ok);
            QCOMPARE(ack->savedAs.value_or(QString()), expected.at(i));
        }
        // As many files as transfers: none replaced another, and none was left over.
        QCOMPARE(inboxFiles(inbox.path()).size(), expected.size());
        QVERIFY(!QFile::exists(QDir(inbox.path()).filePath(QStringLiteral("../escape.txt"))));
        // Its lines quote those names: one line per event, nothing raw reaches the terminal.
        const QString output = companion.output();
        // In multiline mode ^ matches at each line start, so the name holding "\nSaved x as y.txt"
        // would add a match beyond the number sent if it were printed raw.
        QCOMPARE(output.count(QRegularExpression(QStringLiteral("^Saved "), QRegularExpression::MultilineOption)), sent.size());
        // Escape, the direction override and the bell were all in names sent above; a terminal
        // would act on them.
        QVERIFY(!output.contains(QChar(0x1b)) && !output.contains(QChar(0x202e)) && !output.contains(QChar(7)));
        // The sent name is printed with the character spelt as its code point, the saved one with
        // "_" in its place, so the line tells both apart.
        QVERIFY2(output.contains(QStringLiteral("Saved b.txt\\u{000A}Saved x as y.txt as b.txt_Saved x as y.txt\n")), qPrintable(output));
        QVERIFY(output.contains(QStringLiteral("Saved factura\\u{202E}fdp.exe as factura_fdp.exe\n")));
    }

    void refusedTransfersLeaveNoFile_data()
    {
        QTest::addColumn<QStringList>("extraArguments");
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("sent");
        QTest::newRow("fewer bytes than announced") << QStringList{} << 10 << 5;
        // 600000 bytes take three runs, so the limit of 5 is passed in the first and more keeps
        // coming. The companion must still answer with a refusal, not just stop listening.
        QTest::newRow("more bytes than announced") << QStringList{} << 5 << 600000;
        // The bytes are right here, 4 of 4: the refusal comes from the switch alone, and the file
        // must be absent all the same.
        QTest::newRow("--ack-fail") << QStringList{QStringLiteral("--ack-fail")} << 4 << 4;
    }
    void refusedTransfersLeaveNoFile()
    {
        QFETCH(QStringList, extraArguments);
        QFETCH(int, announced);
        QFETCH(int, sent);
        QTemporaryDir inbox;
        CompanionProcess companion(baseArguments(inbox.path()) + extraArguments);
        PhoneClient phone(companion.port(), code);
        QVERIFY(phone.waitReady());
        // The header states one length while sendTransfer below delivers another; that difference
        // is what the first two rows test.
        const Header header{QUuid::createUuid(), QStringLiteral("x.bin"), announced, 1};
        phone.sendTransfer(header, patternBytes(sent));
        const auto ack = phone.waitAck(header.id);
        QVERIFY(ack);
        QVERIFY(!ack->ok);
        // A refusal must name no file, as nothing was saved.
        QVERIFY(!ack->savedAs);
        QCOMPARE(inboxFiles(inbox.path()), QStringList());
    }

    // Ctrl-C or a polite kill in the middle of a transfer: the companion ends as "quit" does and
    // takes the partial file with it. The fault: a hidden file of the transfer's size stayed in
    // the inbox for ever.
    void signalDiscardsTheTransferUnderWay_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void signalDiscardsTheTransferUnderWay()
    {
        QFETCH(int, signal);
        QTemporaryDir inbox;
        CompanionProcess companion(baseArguments(inbox.path()));
        PhoneClient phone(companion.port(), code);
        QVERIFY(phone.waitReady());
        // Ten million bytes are announced, 100,000 sent and no end frame follows, so the transfer
        // is sure to be open when the signal lands.
        const Header header{QUuid::createUuid(), QStringLiteral("grande.bin"), 10'000'000, 1};
        phone.send(frame(Kind::header, *header.encode()));
        phone.send(frame(Kind::chunk, patternBytes(100'000)));
        // The line shows the header was handled. Without this wait the listing could look too
        // early, and the signal could arrive before there was anything to discard.
        QVERIFY(companion.waitForLine(QStringLiteral("^Receiving grande.bin")));
        QCOMPARE(inboxFiles(inbox.path()).size(), 1); // the partial file
        QCOMPARE(::kill(pid_t(companion.process().processId()), signal), 0);
        QVERIFY(companion.process().waitForFinished(10000));
        // A process killed by the signal's default action would report CrashExit; a normal exit
        // with status 0 shows that the companion handled it and ended by itself.
        QCOMPARE(companion.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(companion.process().exitCode(), 0);
        QCOMPARE(inboxFiles(inbox.path()), QStringList());
    }

    // What a crash left of its own partial files goes at start once old; nothing else does.
    void staleFilesOfItsPrefixSweptAtStart()
    {
        QTemporaryDir inbox;
        // Two hours back. The fresh file made below with the same prefix shows that age counts as
        // well as the name.
        const QDateTime old = QDateTime::currentDateTime().addSecs(-2 * 3600);
        // One file for each combination that matters: own prefix and old, own prefix but fresh,
        // hidden and old with another prefix, and a visible old file. The first alone may go.
        const QStringList names{QStringLiteral(".tarvok-companion-viejo"), QStringLiteral(".tarvok-companion-nuevo"),
                                QStringLiteral(".partial-ajeno"), QStringLiteral("viejo.txt")};
        for (const QString &name : names) {
            QFile file(inbox.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            QVERIFY(file.flush()); // before the time is set, or the write moves it again
            if (name != QStringLiteral(".tarvok-companion-nuevo"))
                QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        CompanionProcess companion(baseArguments(inbox.path()));
        // Start-up has got this far once the line is out, so the listing that follows sees the
        // inbox after the sweep.
        QVERIFY(companion.waitForLine(QStringLiteral("^Waiting for the phone$")));
        QCOMPARE(inboxFiles(inbox.path()), (QStringList{QStringLiteral(".partial-ajeno"), QStringLiteral(".tarvok-companion-nuevo"),
                                                        QStringLiteral("viejo.txt")}));
    }

    void noAckAndCloseAfter()
    {
        QTemporaryDir inbox;
        // The limit of 2 matches the loop below: the second transfer must still get its ack before
        // the link goes.
        CompanionProcess companion(baseArguments(inbox.path()) + QStringList{QStringLiteral("--close-after"), QStringLiteral("2")});
        PhoneClient phone(companion.port(), code);
        QVERIFY(phone.waitReady());
        for (int i = 0; i < 2; ++i) {
            const Header header{QUuid::createUuid(), QStringLiteral("n.txt"), 1, 1};
            phone.sendTransfer(header, "x");
            QVERIFY(phone.waitAck(header.id)); // acknowledged before the close
        }
        QTRY_VERIFY_WITH_TIMEOUT(phone.closed, 15000);

        // The opposite switch, on a companion and inbox of its own: the file is saved as usual,
        // but the phone hears nothing.
        QTemporaryDir silentInbox;
        CompanionProcess silent(baseArguments(silentInbox.path()) + QStringList{QStringLiteral("--no-ack")});
        PhoneClient quiet(silent.port(), code);
        QVERIFY(quiet.waitReady());
        const Header header{QUuid::createUuid(), QStringLiteral("q.txt"), 1, 1};
        quiet.sendTransfer(header, "x");
        QVERIFY(silent.waitForLine(QStringLiteral("^Saved q.txt as q.txt$")));
        // The half second starts after the "Saved" line, so an ack that was merely slow to save
        // can't explain the silence.
        QVERIFY(!quiet.waitAck(header.id, 500));
    }

    // Each hostile stream closes only its own connection; the companion keeps serving.
    void hostileInputClosesOnlyThatConnection_data()
    {
        QTest::addColumn<QByteArray>("stream");
        // A valid header, needed so that the truncated row breaks off inside a file already begun
        // rather than before one.
        const QByteArray goodHeader = *Header{QUuid::createUuid(), QStringLiteral("h.bin"), 100, 1}.encode();
        // Written by hand as five bytes of head, the kind and a length of 2, then the two bytes
        // promised: the frame is whole, and its kind is the one thing wrong.
        QTest::newRow("unknown kind") << (QByteArray::fromHex("0900000002") + "xx");
        QTest::newRow("broken JSON header") << frame(Kind::header, "{\"id\":");
        QTest::newRow("header of the wrong types") << frame(Kind::header, "{\"id\":1,\"name\":2,\"size\":\"3\",\"aspect\":4}");
        QTest::newRow("chunk without header") << frame(Kind::chunk, "data");
        QTest::newRow("end without header") << frame(Kind::end, {});
        // A head with no payload behind it: the length alone must be enough to close, as waiting
        // for the rest would never end.
        QTest::newRow("oversized header") << frameHead(Kind::header, 0xFFFFFFF0u);
        // Nine bytes hold the five of the head and four of the ten announced, so the chunk stays
        // incomplete.
        QTest::newRow("truncated frame") << (frame(Kind::header, goodHeader) + frame(Kind::chunk, "0123456789").first(9));
        QTest::newRow("unreadable ack") << frame(Kind::ack, "nope");
    }
    void hostileInputClosesOnlyThatConnection()
    {
        QFETCH(QByteArray, stream);
        QTemporaryDir inbox;
        CompanionProcess companion(baseArguments(inbox.path()));
        const quint16 port = companion.port();
        {
            PhoneClient hostile(port, code);
            QVERIFY(hostile.waitReady());
            hostile.send(stream);
            // A cut frame isn't an error until the link ends, since the rest could still come. The
            // phone therefore drops the link itself, after 200 ms for the bytes to arrive; in the
            // other rows the companion has to close it.
            if (QTest::currentDataTag() == QByteArrayLiteral("truncated frame"))
                QTest::qWait(200), hostile.connection->cancel();
            QTRY_VERIFY_WITH_TIMEOUT(hostile.closed, 15000);
        }
        QVERIFY(companion.waitForLine(QStringLiteral("^Closing connection: ")));
        QVERIFY(companion.running());
        // Matters most for the truncated row, whose good header had started a file.
        QCOMPARE(inboxFiles(inbox.path()), QStringList());

        // Same process and same port as before: a full transfer must go through after the bad one.
        PhoneClient good(port, code);
        QVERIFY(good.waitReady());
        const Header header{QUuid::createUuid(), QStringLiteral("after.txt"), 2, 1};
        good.sendTransfer(header, "ok");
        const auto ack = good.waitAck(header.id);
        QVERIFY(ack && ack->ok);
    }

    void wrongCodeIsRefused()
    {
        QTemporaryDir inbox;
        CompanionProcess companion(baseArguments(inbox.path()));
        PhoneClient phone(companion.port(), QStringLiteral("482917"));
        QTRY_VERIFY_WITH_TIMEOUT(phone.failure.isError(), 15000);
        // The phone must learn that it was refused, as distinct from a link that merely failed.
        QCOMPARE(phone.failure.reason, LinkError::Reason::HandshakeRefused);
        QVERIFY(companion.waitForLine(QStringLiteral("^Refused .*wrong code")));
        // The code that was tried must not show up in the companion's output.
        QVERIFY(!companion.output().contains(QStringLiteral("482917")));
    }

    // The companion's own transfers: style on connect, a file from --send, then one from the prompt.
    void sendsStyleAndFilesToThePhone()
    {
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("cuadro.png"));
        // Twice as wide as high, which gives the aspect of 2.0 below and a thumbnail of 512 by
        // 256: the long side becomes 512 and the short one 600 * 512 / 1200.
        QImage image(1200, 600, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(picture));
        const QString document = dir.filePath(QStringLiteral("notas.bin"));
        const QByteArray documentBytes = patternBytes(700000, 7);
        {
            QFile f(document);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(documentBytes);
        }
        // The inbox is a subfolder that the test doesn't create, apart from the files to be sent.
        CompanionProcess companion(baseArguments(dir.filePath(QStringLiteral("in")))
                                   + QStringList{QStringLiteral("--style"), QStringLiteral("comet"),
                                                 QStringLiteral("--send"), picture});
        PhoneClient phone(companion.port(), code);
        QVERIFY(phone.waitReady());

        auto kinds = [&] {
            QList<Kind> out;
            for (const auto &m : std::as_const(phone.messages))
                out.append(m.first);
            return out;
        };
        // The end frame closes a transfer, so once it is here the style, header, thumbnail and
        // chunks are too, and can be read by position.
        QTRY_VERIFY_WITH_TIMEOUT(kinds().contains(Kind::end), 15000);
        QVERIFY2(phone.messages.first() == qMakePair(Kind::style, QByteArray("comet")), qPrintable(companion.output()));
        QCOMPARE(phone.messages.at(1).first, Kind::header);
        const auto header = Header::decode(phone.messages.at(1).second);
        QVERIFY(header);
        QCOMPARE(header->name, QStringLiteral("cuadro.png"));
        QCOMPARE(header->aspect, 2.0);
        QCOMPARE(phone.messages.at(2).first, Kind::thumb);
        const QImage thumb = QImage::fromData(phone.messages.at(2).second, "JPEG");
        QCOMPARE(thumb.size(), QSize(512, 256));
        QByteArray content;
        for (const auto &m : std::as_const(phone.messages))
            if (m.first == Kind::chunk)
                content += m.second;
        // Compared with the file on disk, so the picture must travel as its original bytes and not
        // encoded again.
        QCOMPARE(content, readFile(picture));
        QCOMPARE(header->size, qint64(content.size()));

        phone.send(frame(Kind::ack, Ack{header->id, true, QStringLiteral("cuadro.png")}.encode()));
        QVERIFY2(companion.waitForLine(QStringLiteral("^Phone kept cuadro.png as cuadro.png$")), qPrintable(companion.output()));

        // Makes index 0 the second file's header. This holds because the style goes out once, on
        // connecting, and not before each file.
        phone.messages.clear();
        companion.write("send " + document.toUtf8() + "\n");
        QTRY_VERIFY_WITH_TIMEOUT(kinds().contains(Kind::end), 15000);
        const auto second = Header::decode(phone.messages.at(0).second);
        QVERIFY(second);
        // A file that is no picture has no shape to report and is announced as square.
        QCOMPARE(second->aspect, 1.0);
        QVERIFY(phone.messages.at(1).second.isEmpty()); // no picture, empty thumbnail
        QByteArray received;
        int chunks = 0;
        for (const auto &m : std::as_const(phone.messages))
            if (m.first == Kind::chunk)
                received += m.second, ++chunks;
        QCOMPARE(received, documentBytes);
        // 700000 bytes are two runs of 262144 and one of 175712.
        QCOMPARE(chunks, 3); // 256 KiB runs, the last shorter
        // A refusal without a saved name: the companion reports it and goes on running.
        phone.send(frame(Kind::ack, Ack{second->id, false, std::nullopt}.encode()));
        QVERIFY(companion.waitForLine(QStringLiteral("^Phone refused notas.bin$")));
        QVERIFY(companion.running());
    }

    // At the prompt, with a paired phone and one on the code connected: "phones" numbers them,
    // "send PATH" asks which rather than pick one, "send N PATH" sends to that one alone, and
    // "forget N" forgets a paired phone and closes its connection.
    void promptSaysWhichPhone()
    {
        QTemporaryDir dir;
        const QString document = dir.filePath(QStringLiteral("nota.bin"));
        {
            QFile f(document);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(patternBytes(5000, 3));
        }
        // Paired in an earlier run: kept where the companion keeps its phones.
        const portal::companion::PairedPhone pixel{PortalProtocol::newPairingId(), QStringLiteral("Pixel de Ana"),
                                                   QByteArray(pairingKeySize, 'k'), QDateTime(QDate(2027, 1, 2), QTime(9, 30)),
                                                   QDateTime(QDate(2027, 1, 3), QTime(18, 0))};
        // Written before the companion starts, from this process, so that the phone's key is
        // already known when it connects.
        portal::companion::PairedPhones kept(portal::companion::PairedPhones::defaultPath());
        QVERIFY(portal::test::keepPaired(kept, pixel).isEmpty());
        CompanionProcess companion(baseArguments(dir.filePath(QStringLiteral("in"))));
        // Connects with the id and key of the stored pairing in place of the code.
        PhoneClient paired(companion.port(), pairedParameters(pixel.id, pixel.key));
        QVERIFY(paired.waitReady());
        QVERIFY(companion.waitForLine(QStringLiteral("^Phone connected: Pixel de Ana, with its own key$")));
        PhoneClient onCode(companion.port(), code);
        QVERIFY(onCode.waitReady());
        // The $ matters: without it the pattern would also match the earlier "Phone connected:
        // Pixel de Ana" line and not wait for the second phone.
        QVERIFY(companion.waitForLine(QStringLiteral("^Phone connected$")));

        companion.write("phones\n");
        // The time printed is the first of the two dates in the stored record, not the later one.
        QVERIFY2(companion.waitForLine(QStringLiteral("^1\\. Pixel de Ana: paired 2027-01-02 09:30, connected now from 127\\.0\\.0\\.1$")), qPrintable(companion.output()));
        QVERIFY(companion.waitForLine(QStringLiteral("^2\\. A phone on the code \\(no key of its own\\): connected now from 127\\.0\\.0\\.1$")));
        companion.write("send " + document.toUtf8() + "\n");
        QVERIFY2(companion.waitForLine(QStringLiteral("^Not sending nota\\.bin: 2 phones are connected and none was chosen$")), qPrintable(companion.output()));
        QVERIFY(companion.waitForLine(QStringLiteral("^Say which with \"send N PATH\":$")));
        companion.write("send 1 " + document.toUtf8() + "\n");
        // Names of the files whose headers reached a phone. It dereferences the decoded header
        // directly, so it expects each one to be readable.
        const auto headers = [](const PhoneClient &phone) {
            QStringList names;
            for (const auto &[kind, payload] : phone.messages)
                if (kind == Kind::header)
                    names.append(Header::decode(payload)->name);
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(headers(paired), QStringList{QStringLiteral("nota.bin")}, 15000);
        QVERIFY2(companion.waitForLine(QStringLiteral("^Sent nota\\.bin, waiting for the phone$")), qPrintable(companion.output()));
        // Looked at after the send is reported, when a copy meant for both phones would have had
        // its chance to go out.
        QCOMPARE(headers(onCode), QStringList{});

        // Forgetting 1 comes last because it changes the list: 2 and 3 are tried while the numbers
        // still mean what "phones" printed.
        companion.write("forget 2\nforget 3\nforget 1\n");
        QVERIFY(companion.waitForLine(QStringLiteral("^Phone 2 has no key of its own to forget")));
        QVERIFY(companion.waitForLine(QStringLiteral("^No phone 3: \"phones\" lists them$")));
        QVERIFY(companion.waitForLine(QStringLiteral("^Forgot Pixel de Ana: it must pair again with the code$")));
        QTRY_VERIFY_WITH_TIMEOUT(paired.closed, 15000);
        // Forgetting one phone must leave the other's connection open.
        QVERIFY(!onCode.closed);
        // Opens the store again rather than asking kept, which was filled before the companion,
        // another process, removed the phone.
        QVERIFY(!portal::companion::PairedPhones(portal::companion::PairedPhones::defaultPath()).find(pixel.id));
    }

    // Forty files sent as one action; once the phone has kept thirteen the link goes: dropped by
    // the phone, or with the companion killed and started again on the same configuration, which
    // goes on by itself from the first file not answered for. The phone ends up with each file
    // once and whole, and never got any of the first thirteen twice.
    void sendsGoOnAfterDropsAndRestarts_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("the phone drops the link") << false;
        QTest::newRow("the companion is killed and started again") << true;
    }
    void sendsGoOnAfterDropsAndRestarts()
    {
        QFETCH(bool, restart);
        constexpr int total = 40;
        // Needs two digits: the comparison of names near the end builds "f13.bin" without padding,
        // and with 9 it would build "f9.bin", which sorts after all the names.
        constexpr int before = 13;
        QTemporaryDir dir;
        // A configuration folder of its own, shared by both runs, so what is queued here reaches
        // no other case.
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        // Set before any companion starts, as a child inherits the environment it is started with.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        // A guard, because a failing QVERIFY returns from the function at once and would otherwise
        // leave the next case on this folder.
        const auto restoreConfig = qScopeGuard([&config] { qputenv("XDG_CONFIG_HOME", config); });
        std::map<QString, QByteArray> files;
        QStringList sends;
        for (int i = 1; i <= total; ++i) {
            // Padded to two digits so that the names sort in the order they are sent.
            const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            // From 10000 bytes for the first to 361000 for the last; f30 with 271000 is the first
            // to need a second run, f29 with 262000 still fits in one.
            files[name] = patternBytes(1000 + i * 9000, i); // up to past a chunk
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(files[name]);
            sends << QStringLiteral("--send") << f.fileName();
        }
        const QStringList arguments = baseArguments(dir.filePath(QStringLiteral("in")));
        // The files are named on this command line alone. Behind a pointer, so that the restart
        // can put a second process in its place.
        auto companion = std::make_unique<CompanionProcess>(arguments + sends);
        PhoneRecord record;
        {
            PhoneClient first(companion->port(), code);
            QVERIFY(first.waitReady());
            KeepingPhone phone(first, record, before);
            QVERIFY2(QTest::qWaitFor([&] { return phone.take(before); }, 30000), qPrintable(companion->output()));
            const QString lastKept = QStringLiteral("^Phone kept f%1.bin as f%1.bin$").arg(before);
            // The phone's ack being sent isn't enough: this line shows that the companion took it
            // in. Cutting the link earlier could leave f13 unanswered for, and it would rightly be
            // sent again.
            QVERIFY2(companion->waitForLine(lastKept), qPrintable(companion->output()));
            if (restart) {
                // SIGKILL can't be caught, so nothing can be saved on the way out: what is left to
                // send must already be on disk.
                QCOMPARE(::kill(pid_t(companion->process().processId()), SIGKILL), 0);
                QVERIFY(companion->process().waitForFinished(10000));
                // Started without the --send options, so the 27 files it reports can come only
                // from the configuration folder.
                companion = std::make_unique<CompanionProcess>(arguments);
                QVERIFY(companion->waitForLine(QStringLiteral("^Files waiting to be sent: %1$").arg(total - before)));
            } else {
                first.connection->cancel();
                QVERIFY2(companion->waitForLine(QStringLiteral("^%1 files wait for a phone to connect again$").arg(total - before)),
                         qPrintable(companion->output()));
            }
        }
        // The port is asked for again, as after a restart this is another process.
        PhoneClient second(companion->port(), code);
        QVERIFY(second.waitReady());
        // The same record, now without a limit: it starts at 13 kept and is done at 40.
        KeepingPhone phone(second, record);
        QVERIFY2(QTest::qWaitFor([&] { return phone.take(total); }, 60000), qPrintable(companion->output()));
        QVERIFY2(companion->waitForLine(QStringLiteral("^Resuming a send of %1 files: %2 done, %3 to go$").arg(total).arg(before).arg(total - before)),
                 qPrintable(companion->output()));
        // The total is that of the whole action, 40, not the 27 that went over this link.
        QVERIFY2(companion->waitForLine(QStringLiteral("^Sent %1 files to the phone$").arg(total)), qPrintable(companion->output()));

        QCOMPARE(record.kept.size(), files.size());
        for (const auto &[name, content] : files) {
            QVERIFY2(record.kept[name] == content, qPrintable(name));
            // The map of contents would hide a second copy under the same name; this count
            // doesn't.
            QCOMPARE(record.keptTimes[name], 1);
            // Limited to the first thirteen: a later file may have begun on the first link without
            // being kept, and then its header properly comes twice.
            if (name <= QStringLiteral("f%1.bin").arg(before))
                QVERIFY2(record.headers[name] == 1, qPrintable(name));
        }
        // Nothing is left to go again at the next start.
        companion.reset();
        // Uses the same configuration folder as the runs before, so anything still queued would be
        // announced here.
        CompanionProcess third(arguments);
        QVERIFY(third.waitForLine(QStringLiteral("^Waiting for the phone$")));
        QVERIFY2(!third.output().contains(QStringLiteral("Files waiting")), qPrintable(third.output()));
    }
};

PORTAL_TEST_MAIN(TestCompanion)
#include "tst_companion.moc"
