// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// A headless Wayland compositor of the test's own (sway, phoc or KWin), run as the unprivileged
// "nobody" (sway refuses root), with the tools a test drives it with: grim grabs the screen, wtype
// types through the compositor's virtual keyboard (on KWin, kwin-type through its fake input), and
// TuioTouch touches the application through Qt's tuiotouch plugin (TUIO over UDP on loopback,
// which is the test's own in its network namespace). Everything goes when the object does.
#include "PrivateSessionBus.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace portal::test {

class WaylandSession {
public:
    enum class Compositor { sway, phoc, kwin };

    explicit WaylandSession(Compositor compositor, QSize output)
        : m_compositor(compositor)
        , m_output(output)
    {
    }
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;
    ~WaylandSession()
    {
        for (QProcess *helper : std::as_const(m_helpers)) {
            stop(*helper);
            delete helper;
        }
        stop(m_compositorProcess);
        stop(m_sessionBus);
    }

    // The programs a compositor needs; empty when all are installed.
    static QString missingTool(Compositor compositor)
    {
        QStringList tools{QStringLiteral("setpriv")};
        if (compositor != Compositor::kwin)
            tools << QStringLiteral("grim") << QStringLiteral("wtype");
        tools << (compositor == Compositor::sway   ? QStringLiteral("sway")
                  : compositor == Compositor::phoc ? QStringLiteral("phoc")
                                                   : QStringLiteral("kwin_wayland"));
        if (compositor == Compositor::kwin)
            tools << QStringLiteral("dbus-daemon") << qEnvironmentVariable("PORTAL_KWIN_TYPE", QStringLiteral("kwin-type"));
        for (const QString &tool : std::as_const(tools))
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return tool;
        return {};
    }

    // Empty once the compositor takes clients; otherwise what went wrong.
    QString start()
    {
        if (!m_runtime.isValid())
            return QStringLiteral("no temporary folder");
        // The compositor's user owns its runtime folder; root, the test, reaches it all the same.
        const QByteArray runtime = QFile::encodeName(m_runtime.path());
        if (::chown(runtime.constData(), nobody, nobody) != 0 || ::chmod(runtime.constData(), 0700) != 0)
            return QStringLiteral("cannot hand the runtime folder to nobody");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("HOME"), m_runtime.path());
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QStringList command;
        const QString size = QStringLiteral("%1x%2").arg(m_output.width()).arg(m_output.height());
        switch (m_compositor) {
        case Compositor::sway:
            if (!writeFile(QStringLiteral("sway.cfg"), QStringLiteral("output HEADLESS-1 resolution %1\n"
                                                                      "default_border none\n"
                                                                      "xwayland disable\n").arg(size)))
                return QStringLiteral("cannot write the sway configuration");
            environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
            environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
            environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
            command = {QStringLiteral("sway"), QStringLiteral("-c"), filePath(QStringLiteral("sway.cfg"))};
            break;
        case Compositor::phoc:
            if (!writeFile(QStringLiteral("phoc.ini"), QStringLiteral("[output:HEADLESS-1]\nmode = %1\nscale = 1\n").arg(size)))
                return QStringLiteral("cannot write the phoc configuration");
            environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
            environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
            command = {QStringLiteral("phoc"), QStringLiteral("-C"), filePath(QStringLiteral("phoc.ini"))};
            break;
        case Compositor::kwin: {
            // The installed program carries a file capability that a container cannot grant at
            // exec; a copy has none, and the permission checks that would want it are off.
            const QString copy = filePath(QStringLiteral("kwin_wayland"));
            if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")), copy))
                return QStringLiteral("cannot copy kwin_wayland");
            environment.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
            // KWin hands its fake input only to a client whose program it can read through /proc,
            // so kwin-type runs as KWin's own user, from a copy that user can read.
            if (!QFile::copy(qEnvironmentVariable("PORTAL_KWIN_TYPE"), filePath(QStringLiteral("kwin-type"))))
                return QStringLiteral("cannot copy kwin-type");
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            // A session bus of its own, run as its user: KWin wants one, and the test's private
            // bus lets only root in. Started and stopped here, so nothing of it outlives the run.
            const QString bus = filePath(QStringLiteral("bus"));
            m_sessionBus.setProcessEnvironment(environment);
            m_sessionBus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_sessionBus.start(QStringLiteral("setpriv"), asNobody() + QStringList{QStringLiteral("dbus-daemon"), QStringLiteral("--session"),
                                                                               QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                                                               QStringLiteral("--address=unix:path=") + bus});
            if (!m_sessionBus.waitForStarted(10000) || !QTest::qWaitFor([&] { return QFile::exists(bus); }, 10000))
                return QStringLiteral("KWin's session bus did not start");
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bus);
            command = {copy, QStringLiteral("--virtual"),
                       QStringLiteral("--width"), QString::number(m_output.width()), QStringLiteral("--height"),
                       QString::number(m_output.height()), QStringLiteral("--socket"), QStringLiteral("wayland-0"),
                       QStringLiteral("--no-lockscreen"), QStringLiteral("--no-global-shortcuts")};
            break;
        }
        }
        m_compositorProcess.setProcessEnvironment(environment);
        m_compositorProcess.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_compositorProcess, &QProcess::readyRead,
                         [this] { m_log += QString::fromUtf8(m_compositorProcess.readAll()); });
        m_compositorProcess.start(QStringLiteral("setpriv"), asNobody() + command);
        if (!m_compositorProcess.waitForStarted(10000))
            return QStringLiteral("the compositor did not start");
        // The first free "wayland-N" (sway starts counting at 1).
        const QRegularExpression named(QStringLiteral("^wayland-\\d+$"));
        (void)QTest::qWaitFor([&] {
            for (const QString &entry : QDir(m_runtime.path()).entryList(QDir::System | QDir::Files))
                if (named.match(entry).hasMatch())
                    m_socket = filePath(entry);
            return !m_socket.isEmpty() || m_compositorProcess.state() == QProcess::NotRunning;
        }, 20000);
        if (m_socket.isEmpty() || m_compositorProcess.state() == QProcess::NotRunning)
            return QStringLiteral("the compositor offered no socket:\n") + m_log;
        return {};
    }

    // What a client of this compositor needs in its environment: the socket by its whole path,
    // and a runtime folder of root's own (Qt refuses one that another user owns).
    void addTo(QProcessEnvironment &environment) const
    {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_clientRuntime.path());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        environment.remove(QStringLiteral("DISPLAY"));
    }

    // A client that runs beside the test until the session goes (a seat's device, say).
    void startHelper(const QString &program, const QStringList &arguments)
    {
        auto *helper = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        addTo(environment);
        helper->setProcessEnvironment(environment);
        helper->setProcessChannelMode(QProcess::ForwardedChannels);
        helper->start(program, arguments);
        m_helpers.append(helper);
    }

    // A client run to its end; its exit status (-1 when it crashed or hung).
    int runClient(const QString &program, const QStringList &arguments, int timeoutMs = 20000) const
    {
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        addTo(environment);
        client.setProcessEnvironment(environment);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(program, arguments);
        if (!client.waitForFinished(timeoutMs)) {
            stop(client);
            return -1;
        }
        return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    }

    // The whole output as the compositor composes it (wlr-screencopy); null where it cannot.
    QImage grab() const
    {
        const QString file = filePath(QStringLiteral("grab.png"));
        QFile::remove(file);
        if (runClient(QStringLiteral("grim"), {file}) != 0)
            return {};
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    // Typed on the compositor's virtual keyboard, into whatever has the focus. KWin has none for
    // ordinary clients; kwin-type (PORTAL_KWIN_TYPE) presses the keys through its fake input.
    bool type(const QString &text) const
    {
        if (m_compositor == Compositor::kwin)
            return runClient(QStringLiteral("setpriv"), asNobody() + QStringList{filePath(QStringLiteral("kwin-type")), text}) == 0;
        return runClient(QStringLiteral("wtype"), {QStringLiteral("-d"), QStringLiteral("60"), text}) == 0;
    }

    // The phone turned on its side: the output takes the new size, and a shell that fills it with
    // its one window resizes the window to match. Sway only, through its IPC socket.
    bool turns() const { return m_compositor == Compositor::sway; }
    bool turn(QSize output)
    {
        const QStringList sockets = QDir(m_runtime.path()).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        if (m_compositor != Compositor::sway || sockets.isEmpty())
            return false;
        m_output = output;
        return runClient(QStringLiteral("swaymsg"),
                         {QStringLiteral("-s"), filePath(sockets.constFirst()), QStringLiteral("output HEADLESS-1 resolution %1x%2")
                                                                                    .arg(output.width())
                                                                                    .arg(output.height())}) == 0;
    }

    // KWin 5.27 offers ordinary clients no wlr-screencopy (grim); the wlroots compositors do.
    bool grabs() const { return m_compositor != Compositor::kwin; }

    QString filePath(const QString &name) const { return m_runtime.filePath(name); }
    QString log() const { return m_log; }

    static void stop(QProcess &process) { PrivateSessionBus::stop(process); }

private:
    // setpriv's arguments that run what follows them as nobody, with no groups.
    static QStringList asNobody()
    {
        return {QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                QStringLiteral("--clear-groups"), QStringLiteral("--")};
    }

    bool writeFile(const QString &name, const QString &text)
    {
        QFile file(filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0;
    }

    static constexpr uid_t nobody = 65534;

    Compositor m_compositor;
    QSize m_output;
    QTemporaryDir m_runtime{QDir::tempPath() + QStringLiteral("/portal-wayland-XXXXXX")};
    QTemporaryDir m_clientRuntime{QDir::tempPath() + QStringLiteral("/portal-wayland-client-XXXXXX")};
    QString m_socket;
    QProcess m_sessionBus;
    QProcess m_compositorProcess;
    QList<QProcess *> m_helpers;
    QString m_log;
};

// Touch for a Qt program started with QT_QPA_GENERIC_PLUGINS=tuiotouch: TUIO 1.1 cursor messages,
// OSC bundles over UDP to the plugin's port on 127.0.0.1. The plugin scales the normalised
// positions to its focused window, so positions here are in that window's points.
class TuioTouch {
public:
    explicit TuioTouch(QSize window, quint16 port = 3333)
        : m_window(window)
        , m_port(port)
    {
    }

    void setWindow(QSize window) { m_window = window; }

    void tap(QPoint at)
    {
        send({{1, at}});
        QTest::qWait(80);
        send({{1, at}});
        QTest::qWait(50);
        send({});
    }
    // Held still long enough to lift the card, dragged `by` in eight steps, let go.
    void holdAndDrag(QPoint from, QPoint by, int holdMs = 450)
    {
        send({{2, from}});
        for (int waited = 0; waited < holdMs; waited += 70) {
            QTest::qWait(70);
            send({{2, from}});
        }
        for (int step = 1; step <= 8; ++step) {
            QTest::qWait(16);
            send({{2, from + by * step / 8}});
        }
        QTest::qWait(16);
        send({});
    }

private:
    static QByteArray padded(QByteArray bytes)
    {
        bytes.append(QByteArray(4 - bytes.size() % 4, '\0'));
        return bytes;
    }
    static void append(QByteArray &out, qint32 value)
    {
        char bytes[4];
        qToBigEndian(value, bytes);
        out.append(bytes, 4);
    }
    static void append(QByteArray &out, float value)
    {
        quint32 bits;
        std::memcpy(&bits, &value, 4);
        append(out, qint32(bits));
    }
    // One OSC message: its address, the type tags and the arguments, each padded to four bytes.
    static QByteArray message(const QByteArray &types, const QByteArray &command, const QList<qint32> &ints,
                              const QList<float> &floats = {})
    {
        QByteArray out = padded("/tuio/2Dcur") + padded("," + types) + padded(command);
        for (qint32 value : ints)
            append(out, value);
        for (float value : floats)
            append(out, value);
        return out;
    }
    // The points down now: "alive" with their ids, a "set" for each, and the frame's number.
    void send(const QList<QPair<qint32, QPoint>> &points)
    {
        QList<qint32> ids;
        for (const auto &point : points)
            ids.append(point.first);
        QList<QByteArray> messages{message("s" + QByteArray(ids.size(), 'i'), "alive", ids)};
        for (const auto &[id, at] : points)
            messages.append(message("sifffff", "set", {id},
                                    {float(at.x()) / float(m_window.width()), float(at.y()) / float(m_window.height()),
                                     0.f, 0.f, 0.f}));
        messages.append(message("si", "fseq", {++m_frame}));
        QByteArray bundle = padded("#bundle");
        append(bundle, qint32(0));
        append(bundle, qint32(1)); // "now"
        for (const QByteArray &one : std::as_const(messages)) {
            append(bundle, qint32(one.size()));
            bundle.append(one);
        }
        m_socket.writeDatagram(bundle, QHostAddress::LocalHost, m_port);
    }

    QSize m_window;
    quint16 m_port;
    qint32 m_frame = 1;
    QUdpSocket m_socket;
};

} // namespace portal::test
