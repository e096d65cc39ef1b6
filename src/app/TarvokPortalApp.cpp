#include "TarvokPortalApp.h"

#include "Desktop.h"
#include "FramePacer.h"
#include "DocumentList.h"
#include "PhotoLibrary.h"
#include "PortalClient.h"
#include "PortalHomeModel.h"
#include "PortalImageProvider.h"
#include "PortalLog.h"
#include "PortalTheme.h"
#include "Scheduler.h"
#include "ScreenRecorder.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QTextStream>
#include <QTranslator>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace TarvokPortalApp {

QTranslator *installQtTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_es"), folder) || !QCoreApplication::installTranslator(translator)) {
        plog("[Portal] sin traducciones de Qt en", folder);
        delete translator;
        return nullptr;
    }
    return translator;
}

int pair(QTextStream &input, QTextStream &errors)
{
    const QString typed = input.readLine();
    if (!PortalClient::pairingDigits(typed)) {
        errors << "tarvok-portal pair: the code must be six digits" << Qt::endl;
        return 2;
    }
    // The client's own filter and storage: the secure store (or its private-file fallback), and
    // no plain copy left in the settings.
    PortalClient &client = PortalClient::shared();
    int status = 1;
    QObject::connect(&client, &PortalClient::codeSaved, QCoreApplication::instance(), [&status](bool kept) {
        status = kept ? 0 : 1;
        QCoreApplication::quit();
    });
    client.setCode(typed);
    QCoreApplication::exec();
    if (status != 0)
        errors << "tarvok-portal pair: the code could not be stored" << Qt::endl;
    return status;
}

QString usage()
{
    return QStringLiteral(
        "Usage: tarvok-portal [--autosend] [--autotap] [--reduce-motion] [--screenshots DIR]\n"
        "       tarvok-portal pair < code.txt\n"
        "\n"
        "Shows the portal window; finds the paired computer and keeps the link up.\n"
        "  --autosend         send the first sample photo once, when the link first connects\n"
        "  --autotap          throw the first item 1 s after every connection\n"
        "  --reduce-motion    keep the grid still while a card is thrown\n"
        "  --screenshots DIR  save pictures of the window at rest, during a throw and after it\n"
        "  --help, --version  this text, the version\n"
        "  pair               store the six-digit code read from standard input, then exit\n");
}

int run(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--help") == 0 || qstrcmp(argv[i], "-h") == 0) {
            QTextStream(stdout) << usage();
            return 0;
        }
        if (qstrcmp(argv[i], "--version") == 0) {
            QTextStream(stdout) << "tarvok-portal " << TARVOK_PORTAL_VERSION << Qt::endl;
            return 0;
        }
    }
    if (argc > 1 && qstrcmp(argv[1], "pair") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("tarvok-portal"));
        QTextStream input(stdin);
        QTextStream errors(stderr);
        return pair(input, errors);
    }

    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvok-portal"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarvok Portal"));
    // Lets the desktop match the window to the installed entry and metainfo (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarvok.Portal"));
    installQtTranslations(app);
    PortalTheme::installFont();

    // The shared client reads the stored code and starts looking for the Mac.
    PortalClient &client = PortalClient::shared();

    // The home screen's state, made before the engine so it outlives every view of it.
    const QStringList arguments = QCoreApplication::arguments();
    portal::PortalHomeModel::Options options;
    options.autotap = arguments.contains(QStringLiteral("--autotap"));
    options.reduceMotion = arguments.contains(QStringLiteral("--reduce-motion")) ||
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
                      portal::PortalImageProvider::items(&library, {home.samples(), home.docs()}));
    engine.addImageProvider(QString::fromLatin1(portal::PortalImageProvider::name), images);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    // The window receives the home screen's model and the client as its required properties.
    engine.setInitialProperties(
        {{QStringLiteral("home"), QVariant::fromValue(&home)}, {QStringLiteral("client"), QVariant::fromValue(&client)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/TarvokPortal/TarvokPortalApp.qml")));

    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (window) {
        // Drawing is what can wait when the processor is short; the link and the saving cannot.
        QObject::connect(window, &QQuickWindow::sceneGraphInitialized, window,
                         [] { portal::desktop::yieldDrawingThreads(); }, Qt::DirectConnection);
        portal::visuals::FramePacer::instance().watch(window);
    }
    std::unique_ptr<portal::ScreenRecorder> recorder;
    const qsizetype shots = arguments.indexOf(QStringLiteral("--screenshots"));
    if (shots > 0 && shots + 1 < arguments.size() && window)
        recorder = std::make_unique<portal::ScreenRecorder>(*window, home, QDir(arguments.at(shots + 1)));
    return QGuiApplication::exec();
}

} // namespace TarvokPortalApp
