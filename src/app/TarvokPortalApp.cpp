#include "TarvokPortalApp.h"

#include "LinkSeams.h"
#include "PortalClient.h"
#include "PortalLog.h"
#include "SecureStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace TarvokPortalApp {

namespace {

QCoro::Task<int> storeTypedCode(QString typed, QTextStream &errors)
{
    const std::optional<QString> digits = PortalClient::pairingDigits(typed);
    if (!digits) {
        errors << "tarvok-portal pair: the code must be six digits" << Qt::endl;
        co_return 2;
    }
    portal::LinkSeams seams = portal::LinkSeams::system();
    auto written = seams.secrets->write(QStringLiteral("portalCode"), *digits);
    const bool ok = co_await written;
    if (!ok) {
        errors << "tarvok-portal pair: the code could not be stored" << Qt::endl;
        co_return 1;
    }
    // Once the secure store has it, an older plain copy in the settings must go.
    QSettings(seams.settingsFile, QSettings::IniFormat).remove(QStringLiteral("portalCode"));
    co_return 0;
}

} // namespace

int pair(QTextStream &input, QTextStream &errors)
{
    const QString line = input.readLine();
    int status = 1;
    bool done = false;
    auto task = storeTypedCode(line, errors);
    QCoro::connect(std::move(task), QCoreApplication::instance(), [&](int result) {
        status = result;
        done = true;
        QCoreApplication::quit();
    });
    if (!done)
        QCoreApplication::exec();
    return status;
}

int run(int argc, char **argv)
{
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

    // The shared client reads the stored code and starts looking for the Mac.
    PortalClient::shared();

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/TarvokPortal/TarvokPortalApp.qml")));
    return QGuiApplication::exec();
}

} // namespace TarvokPortalApp
