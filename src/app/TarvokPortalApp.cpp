// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "TarvokPortalApp.h"

#include "Desktop.h"
#include "FeedbackHaptics.h"
#include "KeepAwake.h"
#include "FramePacer.h"
#include "DocumentList.h"
#include "PhotoLibrary.h"
#include "LinkSeams.h"
#include "MacChoice.h"
#include "PatientStore.h"
#include "PortalClient.h"
#include "PortalHomeModel.h"
#include "PortalImageProvider.h"
#include "PortalLog.h"
#include "PortalTheme.h"
#include "Scheduler.h"
#include "SecureStore.h"
#include "ScreenRecorder.h"
#include "Translations.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QScreen>
#include <QScopeGuard>
#include <QTextStream>
#include <QTranslator>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace TarvokPortalApp {

QTranslator *installQtTranslations(QCoreApplication &app)
{
    QTranslator *translator = portal::installSpanishQtTranslations(app);
    if (!translator)
        plog("[Portal] sin traducciones de Qt en", QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return translator;
}

int pair(QTextStream &input, QTextStream &errors)
{
    const QString typed = input.readLine();
    const std::optional<QString> digits = PortalClient::pairingDigits(typed);
    if (!digits) {
        errors << "tarvok-portal pair: the code must be six digits" << Qt::endl;
        return 2;
    }
    // Stored the way the window stores a typed code, but with no client: nothing is browsed,
    // connected or received. A keyring that stops to ask its user is said so on the terminal,
    // and after a minute the code goes to the private file instead.
    portal::KeychainStore &keychain = portal::LinkSeams::systemSecrets();
    const QString fallback = keychain.fallbackPath(QStringLiteral("portalCode"));
    portal::PatientStore store(keychain, portal::SecretFiles(), portal::Scheduler::instance(),
                               {2.0, 60.0, [&errors, fallback] {
                                    errors << "tarvok-portal pair: the desktop's keyring is waiting for an answer "
                                              "(is it asking to be unlocked?); after a minute the code goes to "
                                           << fallback << " instead" << Qt::endl;
                                }});
    const QString settingsFile = portal::LinkSeams::defaultSettingsFile();
    portal::KnownMac::forget(settingsFile);
    int status = 1;
    auto keeping = [](portal::SecureStore &secrets, QString file, QString code, int &out) -> QCoro::Task<> {
        auto kept = PortalClient::keepNewCode(secrets, std::move(file), std::move(code));
        out = co_await std::move(kept) ? 0 : 1;
        QCoreApplication::quit();
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { keeping(store, settingsFile, *digits, status); },
                              Qt::QueuedConnection);
    QCoreApplication::exec();
    if (status != 0)
        errors << "tarvok-portal pair: the code could not be stored" << Qt::endl;
    else if (store.gaveUp())
        errors << "tarvok-portal pair: the code was stored in " << fallback << Qt::endl;
    return status;
}

namespace {

// What the command line asks for. The test switches are accepted but left out of --help.
struct Arguments {
    bool help = false;
    bool version = false;
    bool pair = false;
    bool autosend = false;
    bool autotap = false;
    bool contractOnly = false;
    bool reduceMotion = false;
    QString screenshots; // empty: none
    QString error;       // what was wrong with the line; empty when nothing
};

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Shows the portal window; finds the paired computer and keeps the link up."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This text.")});
    parser.addOption({QStringLiteral("version"), QStringLiteral("The version.")});
    parser.addOption({QStringLiteral("reduce-motion"), QStringLiteral("Keep the grid still while a card is thrown.")});
    QCommandLineOption autosend(QStringLiteral("autosend"), QStringLiteral("Send the first sample photo once, when the link first connects."));
    QCommandLineOption autotap(QStringLiteral("autotap"), QStringLiteral("Throw the first item 1 s after every connection."));
    QCommandLineOption contractOnly(QStringLiteral("contract-only"), QStringLiteral("Speak only the plain code link: never ask the computer for a key of its own."));
    QCommandLineOption screenshots(QStringLiteral("screenshots"),
                                   QStringLiteral("Save pictures of the window at rest, during a throw and after it."),
                                   QStringLiteral("DIR"));
    for (QCommandLineOption *option : {&autosend, &autotap, &contractOnly, &screenshots}) {
        option->setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(*option);
    }
    parser.addPositionalArgument(QStringLiteral("pair"),
                                 QStringLiteral("Store the six-digit code read from standard input, then exit."),
                                 QStringLiteral("[pair]"));
}

Arguments parse(const QStringList &line)
{
    QCommandLineParser parser;
    describe(parser);
    Arguments out;
    if (!parser.parse(line))
        out.error = parser.errorText();
    out.help = parser.isSet(QStringLiteral("help"));
    out.version = parser.isSet(QStringLiteral("version"));
    const QStringList commands = parser.positionalArguments();
    out.pair = commands.value(0) == QStringLiteral("pair");
    if (out.error.isEmpty() && (commands.size() > 1 || (!commands.isEmpty() && !out.pair)))
        out.error = QStringLiteral("Unknown command: ") + commands.join(QLatin1Char(' '));
    out.autosend = parser.isSet(QStringLiteral("autosend"));
    out.autotap = parser.isSet(QStringLiteral("autotap"));
    out.contractOnly = parser.isSet(QStringLiteral("contract-only"));
    out.reduceMotion = parser.isSet(QStringLiteral("reduce-motion"));
    out.screenshots = parser.value(QStringLiteral("screenshots"));
    return out;
}

// The line without the options the window's application takes for itself (with one or two
// dashes, their value in the next word or after "="), so the rest can be checked before any
// display is needed.
QStringList withoutQtOptions(const QStringList &line)
{
    static const QStringList withValue = {
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"), QStringLiteral("display"), QStringLiteral("qwindowgeometry"),
        QStringLiteral("geometry"), QStringLiteral("qwindowtitle"), QStringLiteral("title"),
        QStringLiteral("qwindowicon"), QStringLiteral("icon"), QStringLiteral("session"), QStringLiteral("name"),
        QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("qmljsdebugger")};
    static const QStringList alone = {QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"),
                                      QStringLiteral("sync"), QStringLiteral("widgetcount")};
    QStringList out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QString &word = line.at(i);
        if (i == 0 || !word.startsWith(QLatin1Char('-')) || word == QStringLiteral("--")) {
            out.append(word);
            continue;
        }
        QString name = word.mid(word.startsWith(QStringLiteral("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const bool valueAttached = equals >= 0;
        if (valueAttached)
            name.truncate(equals);
        if (withValue.contains(name)) {
            if (!valueAttached)
                ++i; // its value
            continue;
        }
        if (alone.contains(name) && !valueAttached)
            continue;
        out.append(word);
    }
    return out;
}

// Qt's Wayland plugin draws a desktop title bar of its own (minimise, maximise, close) where the
// compositor does not decorate, as phone shells do not. The plugin reads this switch once, when
// its first window is made, and nothing else reads it; a value the user set stays. Returns
// whether it was set here, so it can be taken back before any child inherits it.
bool withoutClientDecorations()
{
    static const char name[] = "QT_WAYLAND_DISABLE_WINDOWDECORATION";
    if (qEnvironmentVariableIsSet(name))
        return false;
    qputenv(name, "1");
    return true;
}

} // namespace

QString usage()
{
    QCommandLineParser parser;
    describe(parser);
    return parser.helpText();
}

int run(int argc, char **argv)
{
    QStringList line;
    for (int i = 0; i < argc; ++i)
        line.append(QString::fromLocal8Bit(argv[i]));
    // Read before any application exists, so --help, --version and pair need no display. Qt's
    // own options (-platform and the like) are not known here; the window's application takes
    // them out, and what it leaves is read again below.
    const Arguments early = parse(withoutQtOptions(line));
    if (!early.error.isEmpty() && !early.help) {
        // Said before any window's application exists: without a display it could not even start.
        QTextStream(stderr) << "tarvok-portal: " << early.error << "\nTry 'tarvok-portal --help'." << Qt::endl;
        return 2;
    }
    if (early.help || early.version || early.pair) {
        // The usage line names the program as installed, wherever it was started from.
        char name[] = "tarvok-portal";
        char *named[] = {name, nullptr};
        int count = 1;
        QCoreApplication app(count, named);
        QCoreApplication::setApplicationName(QStringLiteral("tarvok-portal"));
        if (early.help) {
            QTextStream(stdout) << usage();
            return 0;
        }
        if (early.version) {
            QTextStream(stdout) << "tarvok-portal " << TARVOK_PORTAL_VERSION << Qt::endl;
            return 0;
        }
        QTextStream input(stdin);
        QTextStream errors(stderr);
        return pair(input, errors);
    }

    const bool decorationsOff = withoutClientDecorations();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvok-portal"));
    const Arguments arguments = parse(QCoreApplication::arguments());
    if (!arguments.error.isEmpty()) {
        QTextStream(stderr) << "tarvok-portal: " << arguments.error << Qt::endl;
        return 2;
    }
    if (arguments.pair) { // after Qt's own options, which only the window's application knows
        QTextStream input(stdin);
        QTextStream errors(stderr);
        return pair(input, errors);
    }
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarvok Portal"));
    // Lets the desktop match the window to the installed entry and metainfo (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarvok.Portal"));
    installQtTranslations(app);
    PortalTheme::installFont();

    // A file moving keeps the phone awake; a lift and a success are felt where feedbackd runs.
    // Installed before the client and the views, which use them, and gone after them.
    const std::unique_ptr<portal::KeepAwake> awake =
        portal::LinkSeams::makeKeepAwake(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
    portal::KeepAwake::setInstance(awake.get());
    portal::FeedbackHaptics haptics(QDBusConnection::sessionBus(), QStringLiteral("org.tarvok.Portal"));
    portal::Haptics::setInstance(&haptics);
    const auto uninstall = qScopeGuard([] { portal::Haptics::setInstance(nullptr); });

    // The shared client reads the stored code and starts looking for the Mac.
    PortalClient &client = PortalClient::shared();
    if (arguments.contractOnly)
        client.requestContractOnly();
    if (arguments.autosend)
        client.requestAutoSend();

    // The home screen's state, made before the engine so it outlives every view of it.
    portal::PortalHomeModel::Options options;
    options.autotap = arguments.autotap;
    options.reduceMotion = arguments.reduceMotion ||
                           portal::desktop::reduceMotionSetting().value_or(false);
    PhotoLibrary library;
    portal::DocumentList documents;
    portal::PortalHomeModel home(client, library, documents, portal::Scheduler::instance(), options);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &home, [&home](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            home.windowActivated();
    });

    QQmlApplicationEngine engine;
    // Test runs of the whole program: a QML warning is a part of the screen that does not work,
    // so it ends the run (the engine has printed it).
    if (qEnvironmentVariableIntValue("TARVOK_PORTAL_FATAL_WARNINGS") == 1) {
        QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                std::fprintf(stderr, "QML warning treated as fatal: %s\n", qPrintable(warning.toString()));
            std::fflush(stderr);
            std::_Exit(3);
        });
    }
    // Where qt_add_qml_module puts module resources (not a default import path before Qt 6.5).
    engine.addImportPath(QStringLiteral(":/qt/qml"));
    auto *images = new portal::PortalImageProvider; // the engine owns it
    images->setLookup(QStringLiteral("item"),
                      portal::PortalImageProvider::items(&library, {home.grid()->samples(), home.grid()->docs()}));
    engine.addImageProvider(QString::fromLatin1(portal::PortalImageProvider::name), images);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    // The window receives the home screen's model and the client as its required properties.
    engine.setInitialProperties(
        {{QStringLiteral("home"), QVariant::fromValue(&home)}, {QStringLiteral("client"), QVariant::fromValue(&client)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/TarvokPortal/TarvokPortalApp.qml")));
    // The window is made: what the desktop opens from here on keeps its own title bars.
    if (decorationsOff)
        qunsetenv("QT_WAYLAND_DISABLE_WINDOWDECORATION");

    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (window) {
        // Drawing is what can wait when the processor is short; the link and the saving cannot.
        QObject::connect(window, &QQuickWindow::sceneGraphInitialized, window,
                         [] { portal::desktop::yieldDrawingThreads(); }, Qt::DirectConnection);
        portal::visuals::FramePacer::instance().watch(window);
        // A phone's size, or the screen's where it is smaller: where the shell leaves the size to
        // the window (X11, XWayland) a larger one is cut off at the right and bottom. Once, before
        // the window is first drawn, so the sizes the shell gives later stand.
        if (QScreen *screen = window->screen(); screen && !screen->availableSize().isEmpty())
            window->resize(window->size().boundedTo(screen->availableSize()));
    }
    std::unique_ptr<portal::ScreenRecorder> recorder;
    if (!arguments.screenshots.isEmpty() && window)
        recorder = std::make_unique<portal::ScreenRecorder>(*window, home, QDir(arguments.screenshots));
    return QGuiApplication::exec();
}

} // namespace TarvokPortalApp
