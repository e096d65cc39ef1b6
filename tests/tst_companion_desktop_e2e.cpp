// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The desktop companion as a person meets it, in the private network namespace, on a virtual
// display and a session bus of the test's own: the application (with "--autosend" and
// "--autotap") pairs with it and sends two photos; the companion's window then reads (by OCR of a grab) as connected with the
// photo among its arrivals; a notification with both actions reaches the test's notification
// server, and its "Mostrar en carpeta" reaches the file manager on the bus; the tray icon's menu
// holds the essentials, and closing the window leaves it in the tray (and quits where there is
// none); "tarvok-companion send FILE" and the file managers' entries deliver files to the
// application's documents folder, and "send" says so when it cannot. With two phones connected (one
// paired earlier, with its own key, and one on the code) "send" makes the window ask which, and the
// phone picked with the pointer is the only one that gets the file; "Olvidar", confirmed, forgets
// the paired one and closes its connection. The companion writes nothing to
// standard error meanwhile: a Qt warning fails the test. A send from another process has its row
// and outcome in the window; started while its port is taken the window still opens and says why
// ("Reintentar" listens once the port is free); and with the packaged activation file on the bus,
// "send" with no companion running starts one in the tray, which takes the file.
//
// Run as: run-in-netns.sh on-xvfb.sh tst_companion_desktop_e2e
#include "CompanionCode.h"
#include "CompanionProcess.h"
#include "CompanionSessions.h"
#include "PairedPhones.h"
#include "PairingExchange.h"
#include "PrivateSessionBus.h"
#include "Required.h"
#include "StandInServices.h"
#include "TestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <xcb/xcb.h>

#include <memory>

#include <csignal>

using namespace portal::test;

namespace {

// The reasons each program gives the portal when it keeps the computer awake.
const QString companionAwake = QStringLiteral("Enviando o recibiendo archivos del teléfono");
const QString appAwake = QStringLiteral("Transfiriendo un archivo");

const QString code = QStringLiteral("515151");

struct Notification {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
};

// Stands in for the desktop's notification server: records what it is asked to show.
class NotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Notification> received;

public Q_SLOTS:
    uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        received.append({appName, summary, body, actions});
        return uint(received.size());
    }
    // As most servers: the body is read as markup.
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")}; }
    void CloseNotification(uint) {}
};

// Stands in for the file manager: records the items it is asked to show.
class FileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

// Stands in for the desktop's tray (a StatusNotifierItem host): takes the items that register.
class TrayWatcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    QStringList registered; // bus names of the items
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // An item may give its object path only; its bus name is then the caller's.
        registered.append(service.startsWith(u'/') ? message().service() : service);
    }
    void RegisterStatusNotifierHost(const QString &) {}
};

QString run(const QString &program, const QStringList &arguments, int *status, QString *errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Asks a window to close as a window manager would (WM_DELETE_WINDOW): Xvfb runs none.
bool closeWindow(quint32 window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t *connection = x11->connection();
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    return xcb_flush(connection) > 0;
}

QString companionProgram()
{
    return qEnvironmentVariable("PORTAL_COMPANION");
}

// Whether OCR's reading holds the text: letters and digits in order, whatever it made of the
// spaces and punctuation between them (a ".jpg" whose dot it lost still reads as that name).
bool reads(const QString &reading, const QString &text)
{
    const auto letters = [](const QString &from) {
        QString kept;
        for (const QChar c : from)
            if (c.isLetterOrNumber())
                kept.append(c);
        return kept;
    };
    return letters(reading).contains(letters(text));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString letters(const QString &text)
{
    QString kept;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            kept.append(c);
    return kept;
}

struct Word {
    QString text;
    QRect box; // in the window's coordinates
};

// The names of the files whose headers reached a phone.
QStringList headers(const PhoneClient &phone)
{
    QStringList names;
    for (const auto &[kind, payload] : phone.messages)
        if (kind == PortalProtocol::Kind::header)
            if (const auto header = PortalProtocol::Header::decode(payload))
                names.append(header->name);
    return names;
}

} // namespace

class TestCompanionDesktop : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    NotificationServer m_notifications;
    FileManager m_fileManager;
    std::unique_ptr<StandInInhibitPortal> m_portal;
    TrayWatcher m_tray;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<CompanionProcess> m_companion;
    QProcess m_app;
    QString m_appOutput;
    QString m_window;
    // Paired in an earlier run, before the companion starts: a phone with a key of its own.
    portal::companion::PairedPhone m_pixel;

    QString diagnostics() const
    {
        return QStringLiteral("\n--- application\n") + m_appOutput + QStringLiteral("\n--- companion\n") +
               (m_companion ? m_companion->output() + QStringLiteral("\n--- its standard error\n") + m_companion->errors() : QString());
    }

    // The window's text as OCR reads a grab of it, as sparse text (a window's labels and buttons
    // are no page of prose). The grab is kept where PORTAL_E2E_SHOTS names, when it does.
    QString windowText(const QString &name)
    {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(m_window.toULongLong()).toImage();
        if (shot.isNull())
            return {};
        if (const QString shots = qEnvironmentVariable("PORTAL_E2E_SHOTS"); !shots.isEmpty() && QDir().mkpath(shots))
            shot.save(QDir(shots).filePath(name + QStringLiteral(".png")));
        // Read twice, at the window's own size and at twice it: at its own size tesseract now and
        // then drops a letter of a small label ("Prueba Tarvok.pg"), at twice it misreads the big
        // code's digits ("315 151"); a text counts as shown when either reading holds it.
        QString text;
        for (const int scale : {1, 2}) {
            const QString file = m_files->filePath(QStringLiteral("ocr-%1.png").arg(scale));
            shot.scaled(shot.size() * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(file);
            int status = 0;
            const QString reading = run(QStringLiteral("tesseract"), {file, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("spa"),
                                                                      QStringLiteral("--psm"), QStringLiteral("11")}, &status);
            if (status == 0)
                text += reading + u'\n';
        }
        return text;
    }
    // The words OCR finds in a grab of the window, with where each is, to point at one as a person
    // would (read at twice the size, where small labels come out whole).
    QList<Word> windowWords()
    {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(m_window.toULongLong()).toImage();
        if (shot.isNull())
            return {};
        const QString file = m_files->filePath(QStringLiteral("ocr-words.png"));
        shot.scaled(shot.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(file);
        int status = 0;
        const QString tsv = run(QStringLiteral("tesseract"), {file, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("spa"),
                                                              QStringLiteral("--psm"), QStringLiteral("11"), QStringLiteral("tsv")}, &status);
        QList<Word> words;
        for (const QString &line : tsv.split(u'\n')) {
            // level, page, block, paragraph, line, word, left, top, width, height, confidence, text
            const QStringList fields = line.split(u'\t');
            if (fields.size() < 12 || fields[0] != QStringLiteral("5") || fields[11].trimmed().isEmpty())
                continue;
            words.append({fields[11].trimmed(), QRect(fields[6].toInt() / 2, fields[7].toInt() / 2, fields[8].toInt() / 2, fields[9].toInt() / 2)});
        }
        return words;
    }
    // The first word reading as text below the first one reading as anchor, or nothing.
    static std::optional<Word> wordBelow(const QList<Word> &words, const QString &anchor, const QString &text)
    {
        std::optional<Word> above;
        for (const Word &word : words)
            if (!above && letters(word.text).compare(letters(anchor), Qt::CaseInsensitive) == 0)
                above = word;
        if (!above)
            return std::nullopt;
        std::optional<Word> found;
        for (const Word &word : words)
            if (word.box.top() > above->box.bottom() && letters(word.text).compare(letters(text), Qt::CaseInsensitive) == 0
                && (!found || word.box.top() < found->box.top()))
                found = word;
        return found;
    }
    // A click where the pointer is put on the window, as a person's (XTest, through xdotool).
    bool click(const QPoint &at)
    {
        int status = -1;
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(at.x()),
                                        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")}, &status);
        return status == 0;
    }

    // Grabs until the window reads as holding every text (or the time is up); the last reading.
    QString waitForWindowText(const QString &name, const QStringList &texts, int timeoutMs = 20000)
    {
        QString text;
        (void)QTest::qWaitFor([&] {
            text = windowText(name);
            for (const QString &wanted : texts)
                if (!reads(text, wanted))
                    return false;
            return true;
        }, timeoutMs);
        return text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        for (const char *tool : {"tesseract", "xdotool", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                PORTAL_SKIP_UNLESS_REQUIRED(QByteArray(tool) + " is not installed");
        QVERIFY(!qEnvironmentVariableIsEmpty("PORTAL_APP"));
        QVERIFY(!companionProgram().isEmpty());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_files = std::make_unique<QTemporaryDir>();
        const QString error = m_bus.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("desktop"));
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_notifications, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_tray,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        // Both programs on this bus keep the computer awake through it while a file moves.
        m_portal = std::make_unique<StandInInhibitPortal>(bus);
        QVERIFY(m_portal->publish());

        QDir().mkpath(m_files->filePath(QStringLiteral("inbox")));
        // A runtime folder as a session has one, so Qt has nothing to warn about in the programs.
        const QString runtime = m_files->filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // GTK's theme (the gallery's runs) looks for an accessibility bus this bus does not have.
        qputenv("NO_AT_BRIDGE", "1");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_pixel = {PortalProtocol::newPairingId(), QStringLiteral("Pixel de Ana"), QByteArray(PortalProtocol::pairingKeySize, 'p'),
                   now.addDays(-3), now.addSecs(-2 * 3600)};
        portal::companion::PairedPhones kept(portal::companion::PairedPhones::defaultPath());
        QVERIFY(keepPaired(kept, m_pixel).isEmpty());
        m_companion = std::make_unique<CompanionProcess>(QStringList{
            QStringLiteral("--desktop"), QStringLiteral("--code"), code, QStringLiteral("--name"),
            QStringLiteral("Escritorio e2e %1").arg(QCoreApplication::applicationPid()), QStringLiteral("--inbox"),
            m_files->filePath(QStringLiteral("inbox"))}, true);
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Advertised as")), qPrintable(diagnostics()));
        QVERIFY(QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(QStringLiteral("org.tarvok.Companion")).value(); }, 10000));
        int status = 0;
        m_window = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral("^Tarvok$")}, &status)
                       .section(u'\n', 0, 0);
        QVERIFY2(!m_window.isEmpty(), qPrintable(diagnostics()));
    }

    void waitsWithItsCode()
    {
        const QString text = waitForWindowText(QStringLiteral("1-waiting"), {QStringLiteral("515 151"), QStringLiteral("Esperando al teléfono"),
                                                                             QStringLiteral("Pixel de Ana"), QStringLiteral("Olvidar")});
        QVERIFY2(reads(text, QStringLiteral("Esperando al teléfono")), qPrintable(text));
        QVERIFY2(reads(text, QStringLiteral("515 151")), qPrintable(text));
        // The phone paired earlier is listed, to be forgotten.
        QVERIFY2(reads(text, QStringLiteral("Pixel de Ana")), qPrintable(text));
        QVERIFY2(reads(text, QStringLiteral("Olvidar")), qPrintable(text));
    }

    // The tray icon's menu, read as the tray reads it (com.canonical.dbusmenu), holds the
    // essentials; with a tray the companion is there, its window shown as well.
    void trayMenu()
    {
        QVERIFY2(QTest::qWaitFor([&] { return !m_tray.registered.isEmpty(); }, 10000), qPrintable(diagnostics()));
        int status = -1;
        QString errors;
        const QString layout = run(QStringLiteral("dbus-send"), {QStringLiteral("--bus=") + m_bus.address, QStringLiteral("--print-reply"),
                                                                 QStringLiteral("--dest=") + m_tray.registered.constFirst(), QStringLiteral("/MenuBar"),
                                                                 QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
                                                                 QStringLiteral("int32:-1"), QStringLiteral("array:string:")},
                                   &status, &errors);
        QVERIFY2(status == 0, qPrintable(errors));
        QStringList labels;
        static const QRegularExpression label(QStringLiteral("string \"label\"\\s+variant\\s+string \"([^\"]*)\""));
        for (auto match = label.globalMatch(layout); match.hasNext();)
            labels.append(match.next().captured(1));
        const QStringList wanted{QStringLiteral("Código: 515\u2009151"), QStringLiteral("Esperando al teléfono…"),
                                 QStringLiteral("Mostrar la ventana"), QStringLiteral("Enviar archivos…"),
                                 QStringLiteral("Estilo de llegada"), QStringLiteral("flash"), QStringLiteral("comet"),
                                 QStringLiteral("vortex"), QStringLiteral("iris"), QStringLiteral("Abrir la carpeta de recibidos"),
                                 QStringLiteral("Salir")};
        for (const QString &text : wanted)
            QVERIFY2(labels.contains(text), qPrintable(text + QStringLiteral(" not in ") + labels.join(QStringLiteral(" | "))));
        if (const QString shots = qEnvironmentVariable("PORTAL_E2E_SHOTS"); !shots.isEmpty() && QDir().mkpath(shots)) {
            QFile file(QDir(shots).filePath(QStringLiteral("tray-menu.txt")));
            if (file.open(QIODevice::WriteOnly))
                file.write(labels.join(u'\n').toUtf8() + '\n');
        }
    }

    QString visibleWindow()
    {
        int status = -1;
        return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                               QStringLiteral("^Tarvok$")}, &status)
            .section(u'\n', 0, 0);
    }

    // With a tray, closing the window leaves the companion running there.
    void closingKeepsItInTheTray()
    {
        QVERIFY(closeWindow(m_window.toUInt()));
        QVERIFY2(QTest::qWaitFor([&] { return visibleWindow().isEmpty(); }, 10000), qPrintable(diagnostics()));
        QTest::qWait(500); // long enough for a quit to show
        QVERIFY2(m_companion->running(), qPrintable(diagnostics()));
    }

    // A second start brings the first one's window forward and ends, leaving the first running.
    void oneCompanionPerUser()
    {
        int status = -1;
        const QString said = run(companionProgram(), {QStringLiteral("--desktop"), QStringLiteral("--port"), QStringLiteral("0")}, &status);
        QCOMPARE(status, 0);
        QVERIFY2(said.contains(QStringLiteral("already running")), qPrintable(said));
        QVERIFY(QTest::qWaitFor([&] { return !visibleWindow().isEmpty(); }, 10000));
        m_window = visibleWindow();
        QVERIFY(m_companion->running());
    }

    void pairsAndReceivesAPhoto()
    {
        QProcess pairing;
        pairing.start(qEnvironmentVariable("PORTAL_APP"), {QStringLiteral("pair")});
        pairing.write(code.toUtf8() + '\n');
        pairing.closeWriteChannel();
        QVERIFY(pairing.waitForFinished(20000));
        QCOMPARE(pairing.exitCode(), 0);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        connect(&m_app, &QProcess::readyRead, this, [this] { m_appOutput += QString::fromUtf8(m_app.readAll()); });
        // Two arrivals: the test photo sent on connecting, then the first item thrown a second later.
        m_app.start(qEnvironmentVariable("PORTAL_APP"), {QStringLiteral("--autosend"), QStringLiteral("--autotap")});
        QVERIFY(m_app.waitForStarted());
        QString first;
        QString saved;
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Saved Prueba Tarvok\\.jpg as (.*)$"), &first, 40000), qPrintable(diagnostics()));
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Saved Foto de muestra 1\\.jpg as (.*)$"), &saved, 40000), qPrintable(diagnostics()));

        const QString text = waitForWindowText(QStringLiteral("2-connected"), {QStringLiteral("Teléfono conectado"), first, saved});
        QVERIFY2(reads(text, QStringLiteral("Teléfono conectado")), qPrintable(text));
        QVERIFY2(reads(text, first), qPrintable(text));
        QVERIFY2(reads(text, saved), qPrintable(text));
        QVERIFY2(reads(text, QStringLiteral("Mostrar en carpeta")), qPrintable(text));

        QVERIFY(QTest::qWaitFor([&] { return m_notifications.received.size() == 2; }, 10000));
        // Each end held the computer awake while the photos moved, and let go once they were kept.
        QVERIFY(m_portal->askedFor(companionAwake) >= 1);
        QVERIFY(m_portal->askedFor(appAwake) >= 1);
        QVERIFY(QTest::qWaitFor([&] { return m_portal->heldFor(companionAwake) == 0 && m_portal->heldFor(appAwake) == 0; }, 10000));
        const Notification arrived = m_notifications.received.constLast();
        QCOMPARE(arrived.appName, QStringLiteral("Tarvok"));
        QCOMPARE(arrived.summary, QStringLiteral("Recibido del teléfono"));
        QVERIFY2(arrived.body.startsWith(saved + QStringLiteral(" (")), qPrintable(arrived.body));
        QVERIFY2(m_notifications.received.constFirst().body.startsWith(first + QStringLiteral(" (")), qPrintable(m_notifications.received.constFirst().body));
        QCOMPARE(arrived.actions, (QStringList{QStringLiteral("open"), QStringLiteral("Abrir"), QStringLiteral("show"),
                                               QStringLiteral("Mostrar en carpeta")}));
        if (const QString shots = qEnvironmentVariable("PORTAL_E2E_SHOTS"); !shots.isEmpty()) {
            QFile file(QDir(shots).filePath(QStringLiteral("notification.txt")));
            if (file.open(QIODevice::WriteOnly))
                file.write(QStringLiteral("%1\n%2\n%3\n%4\n").arg(arrived.appName, arrived.summary, arrived.body, arrived.actions.join(u'|')).toUtf8());
        }

        // The person picks "Mostrar en carpeta": the file manager is asked to show the file.
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("desktop"));
        QDBusMessage invoked = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.Notifications"),
                                                          QStringLiteral("ActionInvoked"));
        invoked << uint(m_notifications.received.size()) << QStringLiteral("show");
        QVERIFY(bus.send(invoked));
        QVERIFY(QTest::qWaitFor([&] { return !m_fileManager.shown.isEmpty(); }, 10000));
        QCOMPARE(m_fileManager.shown, QStringList{QUrl::fromLocalFile(m_files->filePath(QStringLiteral("inbox/") + saved)).toString()});
    }

    void sendsAFileToThePhone()
    {
        const QString name = QStringLiteral("nota e2e.txt");
        const QString path = m_files->filePath(name);
        const int companionBefore = m_portal->askedFor(companionAwake);
        const int appBefore = m_portal->askedFor(appAwake);
        const QByteArray content = QByteArrayLiteral("Enviado con tarvok-companion send\n").repeated(1000);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        int status = -1;
        QString errors;
        const QString said = run(companionProgram(), {QStringLiteral("send"), path}, &status, &errors);
        QVERIFY2(status == 0, qPrintable(said + errors));
        const QString arrived = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                    .filePath(QStringLiteral("Tarvok Portal/") + name);
        QVERIFY2(QTest::qWaitFor([&] { return readAll(arrived) == content; }, 20000), qPrintable(diagnostics()));
        QVERIFY(m_companion->waitForLine(QStringLiteral("^Phone kept ") + QRegularExpression::escape(name)));
        // Awake while it went, each end; let go after.
        QVERIFY(m_portal->askedFor(companionAwake) > companionBefore);
        QVERIFY(m_portal->askedFor(appAwake) > appBefore);
        QVERIFY(QTest::qWaitFor([&] { return m_portal->heldFor(companionAwake) == 0 && m_portal->heldFor(appAwake) == 0; }, 10000));
        // Its row, with its outcome: once the bus's sends bypassed the window's list.
        const QString text = waitForWindowText(QStringLiteral("send-row"), {name, QStringLiteral("Llegó al teléfono")});
        QVERIFY2(reads(text, name) && reads(text, QStringLiteral("Llegó al teléfono")), qPrintable(text));
    }

    // What file managers hand over as URIs: a file:// one, percent-encoded, is the file it names,
    // whatever its name holds.
    void sendTakesFileUris_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::newRow("spaces, quotes and accents") << QStringLiteral("Ñandú \"dos\" 'tres' $4;`5`.txt") << QString();
        QTest::newRow("on localhost, a percent and a hash") << QStringLiteral("100% #uno.txt") << QStringLiteral("localhost");
    }
    void sendTakesFileUris()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        const QString path = m_files->filePath(name);
        const QByteArray content = name.toUtf8().repeated(50);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QUrl uri = QUrl::fromLocalFile(path);
        uri.setHost(host);
        const QString encoded = uri.toString(QUrl::FullyEncoded);
        QVERIFY2(!encoded.contains(u' ') && !encoded.contains(u'"') && encoded.startsWith(QStringLiteral("file://")), qPrintable(encoded));
        int status = -1;
        QString errors;
        const QString said = run(companionProgram(), {QStringLiteral("send"), encoded}, &status, &errors);
        QVERIFY2(status == 0, qPrintable(said + errors));
        QCOMPARE(said, QStringLiteral("Handed %1 to the companion").arg(path));
        const QString arrived = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                    .filePath(QStringLiteral("Tarvok Portal/") + name);
        QVERIFY2(QTest::qWaitFor([&] { return readAll(arrived) == content; }, 20000), qPrintable(diagnostics()));
    }

    // Each file manager's "Enviar al teléfono" runs its command line with the selected files,
    // which reach the phone the same way.
    void fileManagerEntriesSend_data()
    {
        QTest::addColumn<QString>("entry"); // in packaging/filemanagers
        QTest::addColumn<QString>("group"); // the group holding its Exec line; none for a script
        QTest::newRow("Dolphin") << QStringLiteral("tarvok-send-dolphin.desktop") << QStringLiteral("Desktop Action sendToPhone");
        QTest::newRow("Nemo") << QStringLiteral("tarvok-send.nemo_action") << QStringLiteral("Nemo Action");
        QTest::newRow("Thunar") << QStringLiteral("tarvok-send-thunar.desktop") << QStringLiteral("Desktop Entry");
        QTest::newRow("Nautilus") << QStringLiteral("tarvok_send_nautilus.py") << QString();
    }
    void fileManagerEntriesSend()
    {
        QFETCH(QString, entry);
        QFETCH(QString, group);
        const QString source = qEnvironmentVariable("PORTAL_SOURCE");
        QVERIFY(!source.isEmpty());
        const QString folder = source + QStringLiteral("/packaging/filemanagers");
        // Quotes a file manager's own quoting once mangled; its URI (%U) needs none.
        const QString name = QStringLiteral("desde %1 \"a\" 'b' $c.txt").arg(QString::fromLatin1(QTest::currentDataTag()));
        const QString path = m_files->filePath(name);
        const QByteArray content = name.toUtf8().repeated(100);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QStringList command;
        if (group.isEmpty()) {
            command = {QStringLiteral("python3"), source + QStringLiteral("/tests/support/nautilus_stubbed.py"), folder, path};
        } else {
            QFile file(QDir(folder).filePath(entry));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            const qsizetype start = lines.indexOf(u'[' + group + u']');
            QVERIFY(start >= 0);
            for (qsizetype i = start + 1; i < lines.size() && !lines[i].startsWith(u'['); ++i)
                if (lines[i].startsWith(QStringLiteral("Exec=")))
                    command = QProcess::splitCommand(lines[i].mid(5));
            QVERIFY(!command.isEmpty());
            QCOMPARE(command.constFirst(), QStringLiteral("tarvok-companion"));
            command[0] = companionProgram();
            QVERIFY(command.contains(QStringLiteral("%U")));
            command.replaceInStrings(QRegularExpression(QStringLiteral("^%U$")), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        }
        int status = -1;
        QString errors;
        const QString said = run(command.takeFirst(), command, &status, &errors);
        QVERIFY2(status == 0, qPrintable(said + errors));
        const QString arrived = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                    .filePath(QStringLiteral("Tarvok Portal/") + name);
        QVERIFY2(QTest::qWaitFor([&] { return readAll(arrived) == content; }, 20000), qPrintable(diagnostics()));
        QVERIFY(m_companion->waitForLine(QStringLiteral("^Phone kept ") + QRegularExpression::escape(name)));
    }

    // Two phones connected, the application gone: the paired phone, on its own key, and one on the
    // code. "send" makes the window ask which; nothing goes before the answer, and the phone picked
    // on the screen is the one that gets the file, the other nothing.
    void asksWhichPhoneWhenTwoAreConnected()
    {
        PrivateSessionBus::stop(m_app);
        QString renewed; // the app's pairing spent the code it was given
        const QRegularExpression codeLine(QStringLiteral("^Code: (\\d{6})$"), QRegularExpression::MultilineOption);
        for (auto match = codeLine.globalMatch(m_companion->output()); match.hasNext();)
            renewed = match.next().captured(1);
        QVERIFY(!renewed.isEmpty() && renewed != code);
        const quint16 port = m_companion->port();
        PhoneClient pixel(port, PortalProtocol::pairedParameters(m_pixel.id, m_pixel.key));
        PhoneClient onCode(port, renewed);
        QVERIFY2(pixel.waitReady() && onCode.waitReady(), qPrintable(diagnostics()));

        const QString name = QStringLiteral("nota elegida.txt");
        const QString path = m_files->filePath(name);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArrayLiteral("Para el teléfono elegido\n").repeated(200));
        }
        // The window is in the tray when the file comes: it comes forward to ask.
        QVERIFY(closeWindow(m_window.toUInt()));
        QVERIFY2(QTest::qWaitFor([&] { return visibleWindow().isEmpty(); }, 10000), qPrintable(diagnostics()));
        int status = -1;
        QString errors;
        const QString said = run(companionProgram(), {QStringLiteral("send"), path}, &status, &errors);
        QVERIFY2(status == 0, qPrintable(said + errors));
        QVERIFY2(QTest::qWaitFor([&] { return !visibleWindow().isEmpty(); }, 10000), qPrintable(diagnostics()));
        m_window = visibleWindow();
        const QString text = waitForWindowText(QStringLiteral("3-choosing"), {QStringLiteral("2 teléfonos conectados"), QStringLiteral("A qué teléfono envío"),
                                                                              name, QStringLiteral("Teléfono con el código")});
        for (const QString &wanted : {QStringLiteral("2 teléfonos conectados"), QStringLiteral("A qué teléfono envío"), name,
                                      QStringLiteral("Teléfono con el código"), QStringLiteral("Cancelar")})
            QVERIFY2(reads(text, wanted), qPrintable(wanted + QStringLiteral(" not in: ") + text + diagnostics()));
        QVERIFY2(m_companion->output().count(QStringLiteral("Sending ") + name) == 0, qPrintable(diagnostics()));

        // The pointer on "Pixel de Ana" among the choices, then on "Enviar".
        std::optional<Word> choice;
        QVERIFY2(QTest::qWaitFor([&] { return (choice = wordBelow(windowWords(), QStringLiteral("envío"), QStringLiteral("Pixel"))).has_value(); }, 20000),
                 qPrintable(text));
        QVERIFY(click(choice->box.center()));
        std::optional<Word> send;
        QVERIFY(QTest::qWaitFor([&] { return (send = wordBelow(windowWords(), QStringLiteral("envío"), QStringLiteral("Enviar"))).has_value(); }, 20000));
        QVERIFY(click(send->box.center()));

        QVERIFY2(QTest::qWaitFor([&] { return headers(pixel) == QStringList{name}; }, 20000), qPrintable(diagnostics()));
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Sent ") + QRegularExpression::escape(name) + QStringLiteral(", waiting for the phone$")),
                 qPrintable(diagnostics()));
        QVERIFY(m_companion->output().contains(QStringLiteral(" to Pixel de Ana (127.0.0.1)")));
        QCOMPARE(headers(onCode), QStringList{});
        std::optional<PortalProtocol::Header> header;
        for (const auto &[kind, payload] : std::as_const(pixel.messages))
            if (kind == PortalProtocol::Kind::header)
                header = PortalProtocol::Header::decode(payload);
        QVERIFY(header);
        pixel.send(PortalProtocol::frame(PortalProtocol::Kind::ack, PortalProtocol::Ack{header->id, true, name}.encode()));
        QVERIFY(m_companion->waitForLine(QStringLiteral("^Phone kept ") + QRegularExpression::escape(name)));
        // Its row says where it went.
        const QString after = waitForWindowText(QStringLiteral("4-sent"), {name, QStringLiteral("para Pixel de Ana")});
        QVERIFY2(reads(after, name + QStringLiteral(" para Pixel de Ana")), qPrintable(after));
        QCOMPARE(headers(onCode), QStringList{});

        // "Olvidar" on the first phone listed asks under it; "Olvidar" again forgets it, and its
        // connection closes while the other stays.
        std::optional<Word> forget;
        QVERIFY(QTest::qWaitFor([&] { return (forget = wordBelow(windowWords(), QStringLiteral("Teléfonos"), QStringLiteral("Olvidar"))).has_value(); }, 20000));
        QVERIFY(click(forget->box.center()));
        const QString asking = waitForWindowText(QStringLiteral("5-forgetting"), {QStringLiteral("Olvidar «Pixel de Ana»"), QStringLiteral("emparejarse otra vez")});
        QVERIFY2(reads(asking, QStringLiteral("Olvidar «Pixel de Ana»? Tendrá que emparejarse otra vez con el código.")), qPrintable(asking));
        QVERIFY(!m_companion->output().contains(QStringLiteral("Forgot ")));
        std::optional<Word> confirm;
        QVERIFY(QTest::qWaitFor([&] { return (confirm = wordBelow(windowWords(), QStringLiteral("emparejarse"), QStringLiteral("Olvidar"))).has_value(); }, 20000));
        QVERIFY(click(confirm->box.center()));
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Forgot Pixel de Ana: it must pair again with the code$")), qPrintable(diagnostics()));
        QVERIFY(QTest::qWaitFor([&] { return pixel.closed; }, 15000));
        QVERIFY(!onCode.closed);
        QVERIFY(!portal::companion::PairedPhones(portal::companion::PairedPhones::defaultPath()).find(m_pixel.id));
    }

    // A name a peer made of markup reads as typed: in "Recibidos" a rich-text label drew it as a
    // bold "informe.pdf", hiding that the file kept (and opened by "Abrir") ends in ".exe".
    void markupNamesShowAsText()
    {
        QString current;
        const QRegularExpression codeLine(QStringLiteral("^Code: (\\d{6})$"), QRegularExpression::MultilineOption);
        for (auto match = codeLine.globalMatch(m_companion->output()); match.hasNext();)
            current = match.next().captured(1);
        QVERIFY(!current.isEmpty());
        PhoneClient phone(m_companion->port(), current);
        QVERIFY2(phone.waitReady(), qPrintable(diagnostics()));
        const QString name = QStringLiteral("<b>informe.pdf<!--.exe");
        const PortalProtocol::Header header{QUuid::createUuid(), name, 2048, 1.0};
        phone.sendTransfer(header, QByteArray(2048, 'x'));
        const std::optional<PortalProtocol::Ack> ack = phone.waitAck(header.id);
        QVERIFY2(ack && ack->ok && ack->savedAs == name, qPrintable(diagnostics()));

        const QString text = waitForWindowText(QStringLiteral("6-markup-name"), {QStringLiteral("informe.pdf<!--.exe")});
        QVERIFY2(reads(text, QStringLiteral("informe.pdf<!--.exe")), qPrintable(text));
        QVERIFY(QTest::qWaitFor([&] { return m_notifications.received.constLast().body.contains(QStringLiteral("informe")); }, 10000));
        const QString body = m_notifications.received.constLast().body;
        QVERIFY2(body.startsWith(QStringLiteral("&lt;b&gt;informe.pdf&lt;!--.exe (")), qPrintable(body));
    }

    void sendSaysWhatWentWrong_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("a missing file") << QStringLiteral("no-such-file.txt") << QStringLiteral("no such file");
        QTest::newRow("a folder") << QStringLiteral(".") << QStringLiteral("not a regular file");
        QTest::newRow("no file named") << QString() << QStringLiteral("name at least one file");
        QTest::newRow("another scheme") << QStringLiteral("smb://nas/fotos/a.jpg") << QStringLiteral("only files on this computer can be sent");
        QTest::newRow("another host's file") << QStringLiteral("file://nas/fotos/a.jpg") << QStringLiteral("a file on nas, not on this computer");
        QTest::newRow("a URI of a missing file") << QStringLiteral("file:///no/such%20file.txt") << QStringLiteral("no such file");
    }
    void sendSaysWhatWentWrong()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        int status = 0;
        QString errors;
        QStringList arguments{QStringLiteral("send")};
        if (!file.isEmpty())
            arguments.append(file.contains(u':') ? file : m_files->filePath(file));
        run(companionProgram(), arguments, &status, &errors);
        QVERIFY(status != 0);
        QVERIFY2(errors.contains(message), qPrintable(errors));
    }

    // The service checks for itself what a caller other than "send" hands it: nothing is sent.
    void serviceRefusesWhatItCannotSend_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("a relative path") << QStringList{QStringLiteral("nota e2e.txt")};
        QTest::newRow("a missing file among good ones")
            << QStringList{m_files->filePath(QStringLiteral("nota e2e.txt")), m_files->filePath(QStringLiteral("no-such-file.txt"))};
        QTest::newRow("nothing") << QStringList{};
    }
    void serviceRefusesWhatItCannotSend()
    {
        QFETCH(QStringList, paths);
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("desktop"));
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.tarvok.Companion"), QStringLiteral("/org/tarvok/Companion"),
                                                           QStringLiteral("org.tarvok.Companion"), QStringLiteral("SendFiles"));
        call << paths;
        const qsizetype before = m_companion->output().count(QStringLiteral("Sending "));
        const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 10000);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QTest::qWait(200);
        QCOMPARE(m_companion->output().count(QStringLiteral("Sending ")), before);
    }

    // Whatever the window did, Qt had nothing to warn about.
    void saidNothingOnStandardError()
    {
        QVERIFY2(m_companion->errors().trimmed().isEmpty(), qPrintable(m_companion->errors()));
    }

    // Last: with the companion gone there is no one to hand files to.
    void sendWithoutACompanion()
    {
        m_companion.reset();
        int status = 0;
        QString errors;
        run(companionProgram(), {QStringLiteral("send"), m_files->filePath(QStringLiteral("nota e2e.txt"))}, &status, &errors);
        QCOMPARE(status, 1);
        QVERIFY2(errors.contains(QStringLiteral("no companion is running")), qPrintable(errors));
    }

    // Without a tray (a bus with no tray watcher, as on stock GNOME) closing the window quits.
    void closingQuitsWithoutATray()
    {
        PrivateSessionBus bare;
        const QString error = bare.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        CompanionProcess lone({QStringLiteral("--desktop"), QStringLiteral("--code"), code, QStringLiteral("--no-discovery"),
                               QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--inbox"),
                               m_files->filePath(QStringLiteral("inbox"))});
        QVERIFY2(lone.waitForLine(QStringLiteral("^Waiting for the phone")), qPrintable(lone.output()));
        QString window;
        QVERIFY(QTest::qWaitFor([&] { return !(window = visibleWindow()).isEmpty(); }, 10000));
        QVERIFY(closeWindow(window.toUInt()));
        QVERIFY2(lone.process().waitForFinished(10000), qPrintable(lone.output()));
        QCOMPARE(lone.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(lone.process().exitCode(), 0);
    }

    // Started from the menu while another program holds its port, it used to print a line nobody
    // saw and exit. The window opens and says why, the tray's tooltip too, and "Reintentar"
    // listens once the port is free.
    void portTakenStillOpens()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(holder.serverPort());
        PrivateSessionBus own;
        const QString error = own.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        TrayWatcher tray;
        QDBusConnection bus = QDBusConnection::connectToBus(own.address, QStringLiteral("port-taken"));
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &tray,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        CompanionProcess lone({QStringLiteral("--desktop"), QStringLiteral("--code"), code, QStringLiteral("--no-discovery"),
                               QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), port,
                               QStringLiteral("--inbox"), m_files->filePath(QStringLiteral("inbox"))}, true);
        QVERIFY2(lone.waitForLine(QStringLiteral("^Cannot listen on port ") + port), qPrintable(lone.output()));
        QVERIFY2(QTest::qWaitFor([&] { return !(m_window = visibleWindow()).isEmpty(); }, 10000), qPrintable(lone.output()));
        const QString said = QStringLiteral("Otro programa usa el puerto %1").arg(port);
        const QString text = waitForWindowText(QStringLiteral("7-port-taken"), {said, QStringLiteral("Reintentar")});
        QVERIFY2(reads(text, said) && reads(text, QStringLiteral("Reintentar")), qPrintable(text));
        QVERIFY(lone.running());

        QVERIFY2(QTest::qWaitFor([&] { return !tray.registered.isEmpty(); }, 10000), qPrintable(lone.output()));
        int status = -1;
        QString errors;
        const QString tooltip = run(QStringLiteral("dbus-send"), {QStringLiteral("--bus=") + own.address, QStringLiteral("--print-reply"),
                                                                  QStringLiteral("--dest=") + tray.registered.constFirst(), QStringLiteral("/StatusNotifierItem"),
                                                                  QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                                                  QStringLiteral("string:org.kde.StatusNotifierItem"), QStringLiteral("string:ToolTip")},
                                    &status, &errors);
        QVERIFY2(status == 0, qPrintable(errors));
        QVERIFY2(tooltip.contains(QStringLiteral("Tarvok: otro programa usa el puerto %1").arg(port)), qPrintable(tooltip));

        holder.close();
        std::optional<Word> retry;
        // The button, the lowest "Reintentar": the text above it names it too.
        QVERIFY(QTest::qWaitFor([&] {
            for (const Word &word : windowWords())
                if (letters(word.text) == QStringLiteral("Reintentar") && (!retry || word.box.top() > retry->box.top()))
                    retry = word;
            return retry.has_value();
        }, 20000));
        QVERIFY(click(retry->box.center()));
        QVERIFY2(lone.waitForLine(QStringLiteral("^Listening on port ") + port + u'$'), qPrintable(lone.output()));
        const QString after = waitForWindowText(QStringLiteral("8-port-free"), {QStringLiteral("Esperando al teléfono")});
        QVERIFY2(reads(after, QStringLiteral("Esperando al teléfono")) && !reads(after, QStringLiteral("Reintentar")), qPrintable(after));
        PhoneClient phone(quint16(port.toUInt()), code);
        QVERIFY2(phone.waitReady(), qPrintable(lone.output()));
        QVERIFY2(lone.errors().trimmed().isEmpty(), qPrintable(lone.errors()));
    }

    // No companion running: the bus starts one from the packaged activation file, in the tray, and
    // the file "send" handed over while it was starting is the one the phone gets.
    void sendStartsTheCompanion()
    {
        QFile packaged(qEnvironmentVariable("PORTAL_COMPANION_SERVICE"));
        QVERIFY2(packaged.open(QIODevice::ReadOnly), qPrintable(packaged.fileName()));
        QStringList lines = QString::fromUtf8(packaged.readAll()).split(u'\n');
        QCOMPARE(lines.value(0), QStringLiteral("[D-BUS Service]"));
        QVERIFY(lines.contains(QStringLiteral("Name=org.tarvok.Companion")));
        // The installed program's path, made the built one's; its arguments as packaged.
        bool execFound = false;
        for (QString &line : lines) {
            if (!line.startsWith(QStringLiteral("Exec=")))
                continue;
            QStringList command = QProcess::splitCommand(line.mid(5));
            QVERIFY(QFileInfo(command.value(0)).isAbsolute());
            QCOMPARE(QFileInfo(command.value(0)).fileName(), QStringLiteral("tarvok-companion"));
            QCOMPARE(command.mid(1), (QStringList{QStringLiteral("--desktop"), QStringLiteral("--hidden")}));
            line = QStringLiteral("Exec=") + companionProgram() + u' ' + command.mid(1).join(u' ');
            execFound = true;
        }
        QVERIFY(execFound);
        const QString offered = m_files->filePath(QStringLiteral("org.tarvok.Companion.service"));
        {
            QFile file(offered);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(lines.join(u'\n').toUtf8());
        }
        // The code it will read, so the phone here knows it.
        QVERIFY(portal::companion::keepCode(portal::companion::codeFilePath(), code).isEmpty());

        PrivateSessionBus activating;
        const QString error = activating.start({offered});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        NotificationServer notifications;
        TrayWatcher tray;
        QDBusConnection bus = QDBusConnection::connectToBus(activating.address, QStringLiteral("activating"));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &tray,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        QVERIFY(!bus.interface()->isServiceRegistered(QStringLiteral("org.tarvok.Companion")).value());

        // Three files in one send: one job, so one notification when they are all there.
        const QString name = QStringLiteral("nota al arrancar.txt");
        const QStringList names{name, QStringLiteral("segunda.txt"), QStringLiteral("tercera.txt")};
        QStringList paths;
        for (const QString &each : names) {
            paths.append(m_files->filePath(each));
            QFile file(paths.constLast());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArrayLiteral("Enviado mientras arrancaba\n").repeated(300));
        }
        // Not run(): this test's stand-ins on the bus must answer the companion while it starts.
        QProcess send;
        send.start(companionProgram(), QStringList{QStringLiteral("send")} + paths);
        QVERIFY(QTest::qWaitFor([&] { return send.state() == QProcess::NotRunning; }, 40000));
        const QString said = QString::fromUtf8(send.readAllStandardOutput() + send.readAllStandardError());
        QVERIFY2(send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0, qPrintable(said));
        const QDBusReply<uint> pid = bus.interface()->servicePid(QStringLiteral("org.tarvok.Companion"));
        QVERIFY(pid.isValid());
        // Started by the bus, not by this test's QProcess: stopped here by its process id.
        const auto stopIt = qScopeGuard([&] { ::kill(pid_t(pid.value()), SIGTERM); });

        // In the tray, with no window (only then is it told): a notification says the file waits
        // for a phone.
        QVERIFY2(QTest::qWaitFor([&] { return !notifications.received.isEmpty(); }, 15000), qPrintable(said));
        QCOMPARE(notifications.received.constFirst().summary, QStringLiteral("En espera del teléfono"));
        QVERIFY2(notifications.received.constFirst().body.startsWith(QStringLiteral("3 archivos")), qPrintable(notifications.received.constFirst().body));

        PhoneClient phone(TARVOK_COMPANION_PORT, code);
        QVERIFY(phone.waitReady());
        // The phone keeps each file as its header comes.
        QSet<QUuid> answered;
        QVERIFY(QTest::qWaitFor([&] {
            for (const auto &[kind, payload] : std::as_const(phone.messages)) {
                const auto header = kind == PortalProtocol::Kind::header ? PortalProtocol::Header::decode(payload) : std::nullopt;
                if (header && !answered.contains(header->id)) {
                    answered.insert(header->id);
                    phone.send(PortalProtocol::frame(PortalProtocol::Kind::ack, PortalProtocol::Ack{header->id, true, header->name}.encode()));
                }
            }
            return answered.size() == names.size();
        }, 20000));
        QCOMPARE(headers(phone), names);
        QVERIFY(QTest::qWaitFor([&] { return notifications.received.size() == 2; }, 15000));
        QCOMPARE(notifications.received.constLast().summary, QStringLiteral("Llegó al teléfono"));
        QCOMPARE(notifications.received.constLast().body, QStringLiteral("3 archivos enviados al teléfono"));
        // And no other: not one per file.
        QTest::qWait(1000);
        QCOMPARE(notifications.received.size(), 2);
    }

    void cleanupTestCase()
    {
        PrivateSessionBus::stop(m_app);
        m_companion.reset();
    }
};

PORTAL_GUI_TEST_MAIN(TestCompanionDesktop)
#include "tst_companion_desktop_e2e.moc"
