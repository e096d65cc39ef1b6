// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The application as a screen reader and a keyboard user meet it: the real tarvok-portal on its
// own X display, paired with the real companion in the private network namespace, its
// accessibility tree read over the accessibility bus (a private session bus that starts the
// accessibility bus on demand, read with tests/support/atspi-tree.py). The names, roles and
// actions of the home screen and the pairing sheet are what a screen reader would say; the
// screen reader's "Enviar al Mac" and the keyboard alone (Tab to the grid, an arrow, Enter) each
// send a photo the companion keeps.
//
// Run as: run-in-netns.sh on-xvfb.sh tst_access_e2e
#include "CompanionProcess.h"
#include "PortalLogFile.h"
#include "PrivateSessionBus.h"
#include "Required.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace portal::test;

namespace {

const QString code = QStringLiteral("535353");
const QString macName = QStringLiteral("Estudio accesible");

struct Node {
    int depth = 0;
    QString role;
    QString name;
    QString description;
    QStringList states;
    QStringList actions;
    bool has(const QString &state) const { return states.contains(state); }
};

QString describe(const QList<Node> &tree)
{
    QString out;
    for (const Node &n : tree)
        out += QString(2 * n.depth, u' ') + n.role + QStringLiteral(" '") + n.name + QStringLiteral("' [") +
               n.states.join(u',') + QStringLiteral("] {") + n.actions.join(u',') + QStringLiteral("}\n");
    return out;
}

std::optional<Node> find(const QList<Node> &tree, const QString &role, const QString &name)
{
    for (const Node &n : tree)
        if (n.role == role && n.name == name)
            return n;
    return std::nullopt;
}

// The nodes directly below the first node of this role and name.
QList<Node> childrenOf(const QList<Node> &tree, const QString &role, const QString &name)
{
    QList<Node> children;
    for (qsizetype i = 0; i < tree.size(); ++i) {
        if (tree[i].role != role || tree[i].name != name)
            continue;
        for (qsizetype j = i + 1; j < tree.size() && tree[j].depth > tree[i].depth; ++j)
            if (tree[j].depth == tree[i].depth + 1)
                children.append(tree[j]);
        break;
    }
    return children;
}

} // namespace

class TestAccessEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<CompanionProcess> m_companion;
    PrivateSessionBus m_bus;
    QProcess m_app;
    QString m_appOutput;
    QString m_window;
    QProcessEnvironment m_environment;

    QString run(const QString &program, const QStringList &arguments, int *status = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        process.waitForFinished(30000);
        if (status)
            *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    void keys(const QStringList &names)
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window});
        for (const QString &name : names)
            run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"), name});
    }
    // The tree as the screen reader reads it now; with `action`, after performing it on `name`.
    QList<Node> tree(const QString &name = {}, const QString &action = {})
    {
        QStringList arguments{qEnvironmentVariable("PORTAL_ATSPI_TREE")};
        if (!action.isEmpty())
            arguments << QStringLiteral("--do") << name << action;
        arguments << QStringLiteral("tarvok-portal");
        int status = -1;
        const QString out = run(QStringLiteral("/usr/bin/python3"), arguments, &status);
        QList<Node> nodes;
        if (status != 0)
            return nodes;
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            Node n;
            n.depth = o.value(QLatin1String("depth")).toInt();
            n.role = o.value(QLatin1String("role")).toString();
            n.name = o.value(QLatin1String("name")).toString();
            n.description = o.value(QLatin1String("description")).toString();
            for (const auto &s : o.value(QLatin1String("states")).toArray())
                n.states << s.toString();
            for (const auto &a : o.value(QLatin1String("actions")).toArray())
                n.actions << a.toString();
            nodes.append(n);
        }
        return nodes;
    }
    // Reads the tree until it passes the check (or the time is up); the last reading is returned.
    QList<Node> treeUntil(const std::function<bool(const QList<Node> &)> &check, int timeoutMs = 10000)
    {
        QList<Node> last;
        (void)QTest::qWaitFor([&] {
            last = tree();
            return check(last);
        }, timeoutMs);
        return last;
    }
    QString diagnostics() const
    {
        return QStringLiteral("\n--- application\n") + m_appOutput + QStringLiteral("\n--- companion\n") +
               m_companion->output();
    }
    void appAlive()
    {
        QVERIFY2(m_app.state() == QProcess::Running, qPrintable(QStringLiteral("the application ended") + diagnostics()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            PORTAL_SKIP_UNLESS_REQUIRED("needs a display: run-in-netns.sh on-xvfb.sh");
        int pyatspi = -1;
        run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pyatspi")}, &pyatspi);
        if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")) || pyatspi != 0)
            PORTAL_SKIP_UNLESS_REQUIRED("needs at-spi2-core and python3-pyatspi (scripts/deps.sh)");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_files = std::make_unique<QTemporaryDir>();
        QVERIFY(m_files->isValid());
        QDir(m_files->path()).mkpath(QStringLiteral("inbox"));

        // A session bus of our own that can start only the accessibility bus: nothing else of the
        // desktop (a keyring) is started behind the test's back.
        const QString busError = m_bus.start({QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service")});
        QVERIFY2(busError.isEmpty(), qPrintable(busError));

        m_environment = QProcessEnvironment::systemEnvironment(); // the bus's address included
        m_environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_environment.insert(QStringLiteral("TARVOK_PORTAL_FATAL_WARNINGS"), QStringLiteral("1"));

        m_companion = std::make_unique<CompanionProcess>(QStringList{
            QStringLiteral("--code"), code, QStringLiteral("--name"), macName, QStringLiteral("--inbox"),
            m_files->filePath(QStringLiteral("inbox"))});
        QVERIFY(m_companion->waitForLine(QStringLiteral("^Advertised as")));

        QProcess pairing;
        pairing.setProcessEnvironment(m_environment);
        pairing.start(qEnvironmentVariable("PORTAL_APP"), {QStringLiteral("pair")});
        pairing.write(code.toUtf8() + '\n');
        pairing.closeWriteChannel();
        QVERIFY(pairing.waitForFinished(20000));
        QCOMPARE(pairing.exitCode(), 0);

        m_app.setProcessEnvironment(m_environment);
        m_app.setProgram(qEnvironmentVariable("PORTAL_APP"));
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        connect(&m_app, &QProcess::readyRead, this, [this] { m_appOutput += QString::fromUtf8(m_app.readAll()); });
        m_app.start();
        QVERIFY(m_app.waitForStarted());
        m_window = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral("^Tarvok Portal$")})
                       .section(u'\n', 0, 0);
        QVERIFY2(!m_window.isEmpty(), qPrintable(diagnostics()));
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Phone connected"), nullptr, 30000), qPrintable(diagnostics()));
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] conexión: ready")), 10000);
    }

    // The home screen read aloud: the title, the pill as a button that says where it leads, the
    // two tabs, the hint and a list of the twelve samples, each a button named after its label
    // whose one action is "Enviar al Mac". Nothing hidden is offered and no control lacks a name.
    void homeScreenAsAScreenReaderSeesIt()
    {
        appAlive();
        const auto ready = [](const QList<Node> &t) {
            return find(t, QStringLiteral("push button"), QStringLiteral("Conectado a ") + macName).has_value() &&
                   childrenOf(t, QStringLiteral("list"), QStringLiteral("Fotos")).size() == 12;
        };
        const QList<Node> home = treeUntil(ready);
        QVERIFY2(ready(home), qPrintable(describe(home)));

        QVERIFY(find(home, QStringLiteral("heading"), QStringLiteral("Tarvok Portal")));
        const Node pill = *find(home, QStringLiteral("push button"), QStringLiteral("Conectado a ") + macName);
        QCOMPARE(pill.description, QStringLiteral("Abre el emparejamiento con el Mac"));
        QVERIFY(pill.actions.contains(QStringLiteral("Press")));
        QVERIFY(pill.has(QStringLiteral("focusable")));
        for (const QString &tab : {QStringLiteral("Fotos"), QStringLiteral("Documentos")}) {
            const auto node = find(home, QStringLiteral("page tab"), tab);
            QVERIFY2(node, qPrintable(tab));
            QVERIFY(node->actions.contains(QStringLiteral("Press")));
            QCOMPARE(node->has(QStringLiteral("checked")), tab == QLatin1String("Fotos"));
        }
        QVERIFY(find(home, QStringLiteral("label"), QStringLiteral("Toca una foto o video, o mantenlo y lánzalo hacia la izquierda")));
        const QList<Node> cells = childrenOf(home, QStringLiteral("list"), QStringLiteral("Fotos"));
        for (int i = 0; i < cells.size(); ++i) {
            QCOMPARE(cells[i].role, QStringLiteral("push button"));
            QCOMPARE(cells[i].name, QStringLiteral("Foto de muestra %1").arg(i + 1));
            QCOMPARE(cells[i].actions, QStringList{QStringLiteral("Enviar al Mac")});
        }
        for (const Node &n : home) {
            QVERIFY2(n.depth == 0 || n.has(QStringLiteral("showing")), qPrintable(QStringLiteral("hidden but offered: ") + n.role + u' ' + n.name));
            if (n.role == QLatin1String("push button") || n.role == QLatin1String("page tab"))
                QVERIFY2(!n.name.trimmed().isEmpty() && n.name.trimmed() != QLatin1String("."), qPrintable(describe(home)));
        }
        QVERIFY(!find(home, QStringLiteral("push button"), QStringLiteral("Agregar de Archivos")));
    }

    // The screen reader's action sends the photo as a tap would; the companion keeps it.
    void enviarAlMacSends()
    {
        appAlive();
        const QList<Node> after = tree(QStringLiteral("Foto de muestra 3"), QStringLiteral("Enviar al Mac"));
        QVERIFY2(!after.isEmpty(), "the action was performed");
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Saved Foto de muestra 3\\.jpg as "), nullptr, 20000), qPrintable(diagnostics()));
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] resultado envío: Foto de muestra 3.jpg")), 10000);
        // The toast says so to the screen reader too, as an alert.
        const auto told = [](const QList<Node> &t) {
            return find(t, QStringLiteral("alert"), QStringLiteral("Llegó a tu Mac: Foto de muestra 3.jpg")).has_value();
        };
        QVERIFY2(told(treeUntil(told)), "the toast is read");
        // And it is no longer offered once it has gone.
        const QList<Node> later = treeUntil([](const QList<Node> &t) {
            return !t.isEmpty() && std::none_of(t.begin(), t.end(), [](const Node &n) { return n.role == QLatin1String("alert"); });
        });
        QVERIFY2(!told(later), qPrintable(describe(later)));
    }

    // Documentos through the tab's own action: its list starts with the one add button.
    void documentosAsAScreenReaderSeesIt()
    {
        appAlive();
        (void)tree(QStringLiteral("Documentos"), QStringLiteral("Press"));
        const auto shown = [](const QList<Node> &t) {
            const auto tab = find(t, QStringLiteral("page tab"), QStringLiteral("Documentos"));
            return tab && tab->has(QStringLiteral("checked")) && !childrenOf(t, QStringLiteral("list"), QStringLiteral("Documentos")).isEmpty();
        };
        const QList<Node> docs = treeUntil(shown);
        QVERIFY2(shown(docs), qPrintable(describe(docs)));
        const QList<Node> cells = childrenOf(docs, QStringLiteral("list"), QStringLiteral("Documentos"));
        QCOMPARE(cells.first().name, QStringLiteral("Agregar de Archivos"));
        QVERIFY(cells.first().actions.contains(QStringLiteral("Press")));
        int adds = 0;
        for (const Node &n : docs)
            adds += n.name == QLatin1String("Agregar de Archivos") ? 1 : 0;
        QCOMPARE(adds, 1);
        for (const Node &cell : cells.mid(1)) {
            QVERIFY2(!cell.name.isEmpty(), qPrintable(describe(docs)));
            QCOMPARE(cell.actions, QStringList{QStringLiteral("Enviar al Mac")});
        }
        (void)tree(QStringLiteral("Fotos"), QStringLiteral("Press"));
        const QList<Node> back = treeUntil([](const QList<Node> &t) { return childrenOf(t, QStringLiteral("list"), QStringLiteral("Fotos")).size() == 12; });
        QCOMPARE(childrenOf(back, QStringLiteral("list"), QStringLiteral("Fotos")).size(), 12);
    }

    // The pill's action opens the sheet: a dialog with its heading, "Cerrar", "Guardar", the code
    // field with its name (holding the keyboard) and the link's state. Escape closes it.
    void sheetAsAScreenReaderSeesIt()
    {
        appAlive();
        (void)tree(QStringLiteral("Conectado a ") + macName, QStringLiteral("Press"));
        const auto open = [](const QList<Node> &t) { return find(t, QStringLiteral("push button"), QStringLiteral("Cerrar")).has_value(); };
        const QList<Node> sheet = treeUntil(open);
        if (!open(sheet))
            qWarning().noquote() << describe(sheet);
        QVERIFY(open(sheet));
        const QList<Node> dialog = childrenOf(sheet, QStringLiteral("dialog"), QStringLiteral("Emparejar con el Mac"));
        QStringList inside;
        for (const Node &n : dialog)
            inside << n.role + u' ' + n.name;
        for (const QString &expected : {QStringLiteral("heading Emparejar con el Mac"), QStringLiteral("push button Cerrar"),
                                        QStringLiteral("push button Guardar"), QStringLiteral("text Código de 6 cifras"),
                                        QStringLiteral("label En el Mac, abre el menú de Tarvok en la barra de arriba y escribe aquí su código."),
                                        QStringLiteral("label Conectado a ") + macName})
            QVERIFY2(inside.contains(expected), qPrintable(expected + QStringLiteral(" in the dialog: ") + inside.join(QStringLiteral("; "))));
        QVERIFY(find(sheet, QStringLiteral("push button"), QStringLiteral("Cerrar"))->actions.contains(QStringLiteral("Press")));
        QVERIFY(find(sheet, QStringLiteral("text"), QStringLiteral("Código de 6 cifras"))->has(QStringLiteral("focused")));

        keys({QStringLiteral("Escape")});
        const QList<Node> closed = treeUntil([&open](const QList<Node> &t) { return !t.isEmpty() && !open(t); });
        QVERIFY2(!open(closed), qPrintable(describe(closed)));
    }

    // No pointer at all: Tab until the grid has the keyboard, one step right, Enter. The
    // companion keeps the second sample.
    void keyboardOnlySend()
    {
        appAlive();
        const auto gridFocused = [](const QList<Node> &t) {
            const auto list = find(t, QStringLiteral("list"), QStringLiteral("Fotos"));
            return list && list->has(QStringLiteral("focused"));
        };
        QList<Node> now = tree();
        for (int presses = 0; presses < 8 && !gridFocused(now); ++presses) {
            keys({QStringLiteral("Tab")});
            now = tree();
        }
        QVERIFY2(gridFocused(now), qPrintable(describe(now)));
        keys({QStringLiteral("Right")});
        // The screen reader follows the ring: the second cell has the focus now.
        const auto secondFocused = [](const QList<Node> &t) {
            const auto cell = find(t, QStringLiteral("push button"), QStringLiteral("Foto de muestra 2"));
            return cell && cell->has(QStringLiteral("focused")) &&
                   !find(t, QStringLiteral("push button"), QStringLiteral("Foto de muestra 1"))->has(QStringLiteral("focused"));
        };
        const QList<Node> moved = treeUntil(secondFocused);
        QVERIFY2(secondFocused(moved), qPrintable(describe(moved)));
        const QString shots = qEnvironmentVariable("PORTAL_E2E_SHOTS");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            QTest::qWait(300); // the grab is for a picture only; the test does not depend on it
            QGuiApplication::primaryScreen()->grabWindow(m_window.toULongLong()).save(QDir(shots).filePath(QStringLiteral("focus-ring.png")));
        }
        keys({QStringLiteral("Return")});
        QVERIFY2(m_companion->waitForLine(QStringLiteral("^Saved Foto de muestra 2\\.jpg as "), nullptr, 20000), qPrintable(diagnostics()));
        QTRY_VERIFY_WITH_TIMEOUT(portalLogText().contains(QStringLiteral("[Portal] resultado envío: Foto de muestra 2.jpg")), 10000);
        const QImage kept(m_files->filePath(QStringLiteral("inbox/Foto de muestra 2.jpg")));
        QVERIFY(!kept.isNull());
        appAlive();
    }

    // A photo from the companion (last: from then on the library is no longer empty, so the grid
    // shows it instead of the samples): the banner that follows is a button named for the file,
    // saying where it went.
    void receivedBannerAsAScreenReaderSeesIt()
    {
        appAlive();
        const QString path = m_files->filePath(QStringLiteral("Playa.jpg"));
        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(QColor(40, 160, 220));
        QVERIFY(picture.save(path, "JPEG", 90));
        m_companion->write("send " + path.toUtf8() + '\n');
        const QString title = QStringLiteral("Llegó del Mac: Playa.jpg");
        const auto bannerShown = [&title](const QList<Node> &t) { return find(t, QStringLiteral("push button"), title).has_value(); };
        const QList<Node> withBanner = treeUntil(bannerShown, 20000);
        QVERIFY2(bannerShown(withBanner), qPrintable(describe(withBanner)));
        const Node banner = *find(withBanner, QStringLiteral("push button"), title);
        QCOMPARE(banner.description, QStringLiteral("Guardado en Fotos · toca para verlo"));
        QVERIFY(banner.actions.contains(QStringLiteral("Press")));
        QVERIFY(banner.has(QStringLiteral("focusable")));
    }

    void cleanupTestCase()
    {
        if (m_app.state() == QProcess::Running) {
            m_app.terminate();
            if (!m_app.waitForFinished(5000))
                m_app.kill();
            m_app.waitForFinished(5000);
        }
        QVERIFY2(!m_appOutput.contains(QStringLiteral("QML warning treated as fatal")), qPrintable(m_appOutput));
        m_companion.reset();
    }
};

PORTAL_GUI_TEST_MAIN(TestAccessEndToEnd)
#include "tst_access_e2e.moc"
