// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopCompanion.h"

#include "CompanionService.h"
#include "PathLabel.h"
#include "CompanionWindow.h"
#include "CompanionWindowModel.h"
#include "Desktop.h"
#include "DiagnosisView.h"
#include "SessionBus.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnectionInterface>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QUrl>

namespace portal::companion {

QString DesktopSettings::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tarvok-companion/desktop.ini");
}

DesktopSettings DesktopSettings::load(const QString &defaultInbox, const QString &defaultName)
{
    const QSettings file(filePath(), QSettings::IniFormat);
    DesktopSettings settings;
    settings.inbox = file.value(QStringLiteral("inbox"), defaultInbox).toString();
    settings.name = file.value(QStringLiteral("name"), defaultName).toString();
    settings.style = file.value(QStringLiteral("style")).toString();
    // The entry on disk is the truth: the person may have removed it by hand.
    settings.startWithSession = QFileInfo::exists(autostartPath());
    return settings;
}

void DesktopSettings::save() const
{
    QSettings file(filePath(), QSettings::IniFormat);
    file.setValue(QStringLiteral("inbox"), inbox);
    file.setValue(QStringLiteral("name"), name);
    file.setValue(QStringLiteral("style"), style);
}

QString autostartPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/org.tarvok.Companion.desktop");
}

QString execArgument(const QString &argument)
{
    // The Exec line's own quoting: always in double quotes, with the four characters that stay
    // special inside them escaped ("'", ";" and spaces are then plain).
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // Then the entry's string escapes, which readers undo first: each backslash doubled (so a
    // backslash in the path is four in the file), line breaks and tabs written as escapes, and
    // "%" doubled, as field codes begin with it.
    QString value;
    value.reserve(quoted.size() + 8);
    for (const QChar c : std::as_const(quoted)) {
        switch (c.unicode()) {
        case u'\\':
            value += QStringLiteral("\\\\");
            break;
        case u'\n':
            value += QStringLiteral("\\n");
            break;
        case u'\r':
            value += QStringLiteral("\\r");
            break;
        case u'\t':
            value += QStringLiteral("\\t");
            break;
        case u'%':
            value += QStringLiteral("%%");
            break;
        default:
            value += c;
        }
    }
    return value;
}

QString autostartEntry(const QString &program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tarvok\n"
                          "Comment=Recibe y envía archivos con Tarvok Portal en tu teléfono\n"
                          "Exec=%1 --desktop --hidden\n"
                          "Icon=org.tarvok.Companion\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program));
}

QString setStartWithSession(bool on, const QString &program)
{
    const QString path = autostartPath();
    if (!on) {
        QFile file(path);
        if (file.exists() && !file.remove())
            return file.errorString();
        return {};
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot make %1").arg(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(autostartEntry(program).toUtf8());
    return file.commit() ? QString() : file.errorString();
}

namespace {

QIcon companionIcon()
{
    return QIcon::fromTheme(QStringLiteral("org.tarvok.Companion"), QIcon(QStringLiteral(":/companion/org.tarvok.Companion.svg")));
}

// Re-picks the tray's drawing when the application's palette changes (Qt 6 tells it only as an event
// to the application; its paletteChanged signal is deprecated); dies with the tray.
class PaletteFollower : public QObject {
public:
    PaletteFollower(QSystemTrayIcon &tray, bool hostDraws)
        : QObject(&tray)
        , m_tray(tray)
        , m_hostDraws(hostDraws)
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            m_tray.setIcon(trayIcon(QGuiApplication::palette(), m_hostDraws));
        return false;
    }

private:
    QSystemTrayIcon &m_tray;
    const bool m_hostDraws;
};

// A StatusNotifier host is on the session bus: Qt then hands the tray icon to it over D-Bus
// rather than drawing it in an XEmbed tray.
bool trayHostDrawsIcon(const QDBusConnection &bus)
{
    return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

// The program to start with the session: this one, where it was started from.
QString thisProgram()
{
    return QCoreApplication::applicationFilePath();
}

// The settings kept across starts, under the rest of the window.
QWidget *settingsPanel(DesktopSettings &settings, Companion &companion)
{
    // Under a heading like the window's other sections (the window adds it), not a titled box.
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("settings"));
    auto *form = new QFormLayout(box);
    form->setContentsMargins(0, 0, 0, 0);

    auto *folderRow = new QHBoxLayout;
    auto *folder = new PathLabel(QDir::toNativeSeparators(settings.inbox), box);
    folder->setObjectName(QStringLiteral("inbox"));
    auto *change = new QPushButton(QStringLiteral("Cambiar…"), box);
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(change);
    form->addRow(QStringLiteral("Carpeta de recibidos"), folderRow);
    QObject::connect(change, &QPushButton::clicked, box, [box, folder, &settings, &companion] {
        auto *dialog = new QFileDialog(box->window(), QStringLiteral("Carpeta para los archivos recibidos"), settings.inbox);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::fileSelected, box, [folder, &settings, &companion](const QString &chosen) {
            settings.inbox = chosen;
            settings.save();
            companion.setInbox(chosen);
            folder->setPath(QDir::toNativeSeparators(chosen));
        });
        dialog->open();
    });

    auto *name = new QLineEdit(settings.name, box);
    name->setObjectName(QStringLiteral("name"));
    form->addRow(QStringLiteral("Nombre en el teléfono"), name);
    auto *nameNote = new QLabel(QStringLiteral("Se usa al volver a abrir Tarvok."), box);
    nameNote->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(QString(), nameNote);
    QObject::connect(name, &QLineEdit::editingFinished, box, [name, &settings] {
        const QString chosen = name->text().trimmed();
        if (chosen.isEmpty() || chosen == settings.name)
            return;
        settings.name = chosen;
        settings.save();
    });

    auto *autostart = new QCheckBox(QStringLiteral("Iniciar con la sesión"), box);
    autostart->setObjectName(QStringLiteral("startWithSession"));
    autostart->setChecked(settings.startWithSession);
    form->addRow(autostart);
    QObject::connect(autostart, &QCheckBox::toggled, box, [autostart, &settings, &companion](bool on) {
        const QString error = setStartWithSession(on, thisProgram());
        if (!error.isEmpty()) {
            companion.say(QStringLiteral("Cannot %1 %2: %3").arg(on ? QStringLiteral("write") : QStringLiteral("remove"), autostartPath(), error));
            const QSignalBlocker quiet(autostart);
            autostart->setChecked(!on);
            return;
        }
        settings.startWithSession = on;
        companion.say(on ? QStringLiteral("Starts with the session: %1").arg(autostartPath()) : QStringLiteral("No longer starts with the session"));
    });
    return box;
}

} // namespace

QIcon trayIcon(const QPalette &palette, bool hostDraws)
{
    const bool darkPanel = palette.color(QPalette::Window).lightness() < 128;
    QIcon drawn(darkPanel ? QStringLiteral(":/companion/org.tarvok.Companion-symbolic-light.svg")
                          : QStringLiteral(":/companion/org.tarvok.Companion-symbolic.svg"));
    return hostDraws ? QIcon::fromTheme(QStringLiteral("org.tarvok.Companion-symbolic"), drawn) : drawn;
}

void followPalette(QSystemTrayIcon &tray, bool hostDraws)
{
    tray.setIcon(trayIcon(QGuiApplication::palette(), hostDraws));
    new PaletteFollower(tray, hostDraws);
}

int runDesktop(CompanionOptions options, const DesktopArgs &args)
{
    QTextStream out(stdout);
    QApplication::setApplicationDisplayName(QStringLiteral("Tarvok"));
    QApplication::setDesktopFileName(QStringLiteral("org.tarvok.Companion"));
    QApplication::setWindowIcon(companionIcon());

    DesktopSettings settings = DesktopSettings::load(options.inbox, options.name);
    if (args.inboxGiven)
        settings.inbox = options.inbox;
    if (args.nameGiven)
        settings.name = options.name;
    if (args.styleGiven)
        settings.style = options.style;
    options.inbox = settings.inbox;
    options.name = settings.name;
    options.style = settings.style;

    // Files named with --send go the way every other send does, through the window's list.
    const QStringList initialFiles = std::exchange(options.sendFiles, {});
    QDBusConnection bus = QDBusConnection::sessionBus();
    Companion companion(options, out);
    Notifications notifications(bus);
    notifications.setApplicationName(QStringLiteral("Tarvok"));

    CompanionWindowModel::Actions actions;
    actions.open = [](const QString &path) { UrlOpener::instance().open(QUrl::fromLocalFile(path)); };
    actions.showInFolder = [bus](const QString &path) { sessionbus::showInFolder(path, bus); };
    CompanionWindowModel model(companion, actions);
    CompanionWindow view(model);
    view.addSettings(settingsPanel(settings, companion));
    // The model sends; what is chosen is kept for the next start too.
    QObject::connect(&model, &CompanionWindowModel::styleChanged, &model, [&] {
        settings.style = model.style();
        settings.save();
    });
    const auto bringForward = [&view] {
        view.show();
        view.raise();
        view.activateWindow();
    };
    // Everything handed over from outside ("tarvok-companion send", the file managers, --send)
    // goes through the window's list like its own sends, so each has its row. When it must ask
    // which phone, the window comes forward to ask; one held for a phone is told by a
    // notification while the window is hidden.
    const auto sendFromOutside = [&](const QStringList &paths) {
        const int before = model.sends()->count();
        model.sendFiles(paths);
        if (model.choosing()) {
            bringForward();
            return;
        }
        QStringList held;
        for (int row = before; row < model.sends()->count(); ++row)
            if (model.sends()->at(row).status == SendList::Status::waiting && model.sends()->at(row).session == 0)
                held.append(model.sends()->at(row).name);
        if (held.isEmpty() || view.isVisible())
            return;
        notifications.notify(QStringLiteral("En espera del teléfono"),
                             held.size() == 1 ? QStringLiteral("%1 se enviará al primer teléfono que se conecte").arg(held.constFirst())
                                              : QStringLiteral("%1 archivos se enviarán al primer teléfono que se conecte").arg(held.size()),
                             {{QStringLiteral("show"), QStringLiteral("Mostrar la ventana"), bringForward}}, QStringLiteral("org.tarvok.Companion"));
    };

    // One companion per user: the name on the bus is taken before the port, so a second start
    // only brings the first one's window forward.
    CompanionService service(sendFromOutside, bringForward);
    QString busError;
    if (!service.registerOn(bus, &busError)) {
        if (bus.isConnected() && activateRunning(bus)) {
            companion.say(QStringLiteral("Tarvok is already running: its window was brought forward"));
            return 0;
        }
        companion.say(QStringLiteral("Not on the session bus (%1): \"tarvok-companion send\" cannot reach this companion").arg(busError));
    }

    // Started from a menu, a failure to listen printed nowhere anyone looks: the window opens
    // (tray or not) and says why and what to do, and "Reintentar" listens again.
    const bool listening = companion.start();

    // Each received file and each failed transfer is told, for when the window is not in front.
    QObject::connect(&companion, &Companion::incomingKept, &notifications,
                     [&](const QUuid &, const QString &name, const QString &path, qint64 size) {
                         notifications.notify(
                             QStringLiteral("Recibido del teléfono"),
                             QStringLiteral("%1 (%2)").arg(name, ArrivalList::sizeText(size)),
                             {{QStringLiteral("open"), QStringLiteral("Abrir"), [actions, path] { actions.open(path); }},
                              {QStringLiteral("show"), QStringLiteral("Mostrar en carpeta"), [actions, path] { actions.showInFolder(path); }}},
                             QStringLiteral("org.tarvok.Companion"));
                     });
    QObject::connect(&companion, &Companion::incomingFailed, &notifications,
                     [&](const QUuid &, const QString &name, const QString &reason) {
                         notifications.notify(QStringLiteral("No llegó un archivo del teléfono"),
                                              QStringLiteral("%1: %2").arg(name, reason), {}, QStringLiteral("dialog-warning"));
                     });
    QObject::connect(&companion, &Companion::outgoingFinished, &notifications,
                     [&](const QString &path, bool kept, const QString &detail, const ConnectedPhone &to) {
                         const QString name = to.session == 0 ? QFileInfo(path).fileName()
                                                              : QStringLiteral("%1, %2").arg(QFileInfo(path).fileName(), CompanionWindowModel::destinationText(to));
                         // With the window hidden (a send from a file manager) nothing else says it arrived.
                         if (kept) {
                             if (!view.isVisible())
                                 notifications.notify(QStringLiteral("Llegó al teléfono"), name, {}, QStringLiteral("org.tarvok.Companion"));
                             return;
                         }
                         notifications.notify(QStringLiteral("No se pudo enviar un archivo al teléfono"),
                                              QStringLiteral("%1: %2").arg(name, detail), {}, QStringLiteral("dialog-warning"));
                     });

    // Stock GNOME has no tray: there the window and the notifications stand alone, and closing
    // the window quits.
    std::unique_ptr<QSystemTrayIcon> tray;
    QMenu menu;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = std::make_unique<QSystemTrayIcon>();
        followPalette(*tray, trayHostDrawsIcon(bus));
        // Where a tray holds the program, its tooltip is where a hidden window's problem shows.
        tray->setToolTip(model.trayText());
        QObject::connect(&model, &CompanionWindowModel::listeningChanged, tray.get(),
                         [&model, icon = tray.get()] { icon->setToolTip(model.trayText()); });
        QAction *code = menu.addAction(QString());
        code->setEnabled(false);
        QAction *state = menu.addAction(QString());
        state->setEnabled(false);
        const auto showState = [&model, code, state] {
            code->setText(QStringLiteral("Código: %1").arg(model.codeText()));
            // Phone names keep their "&", which a menu would take for a shortcut mark.
            QString text = model.connected() ? QStringLiteral("%1: %2").arg(model.stateText(), model.phonesText()) : model.stateText();
            state->setText(text.replace(u'&', QStringLiteral("&&")));
        };
        showState();
        QObject::connect(&model, &CompanionWindowModel::codeChanged, &menu, showState);
        QObject::connect(&model, &CompanionWindowModel::linkChanged, &menu, showState);
        menu.addSeparator();
        QObject::connect(menu.addAction(QStringLiteral("Mostrar la ventana")), &QAction::triggered, &view, [&view] {
            view.show();
            view.raise();
            view.activateWindow();
        });
        QObject::connect(menu.addAction(QStringLiteral("Enviar archivos…")), &QAction::triggered, &view, [&view] {
            view.show();
            view.chooseFiles();
        });
        QMenu *styles = menu.addMenu(QStringLiteral("Estilo de llegada"));
        auto *group = new QActionGroup(styles);
        for (const QString &name : CompanionWindowModel::styles()) {
            QAction *action = styles->addAction(name);
            action->setCheckable(true);
            action->setChecked(name == model.style());
            group->addAction(action);
            QObject::connect(action, &QAction::triggered, &model, [&model, name] { model.setStyle(name); });
            QObject::connect(&model, &CompanionWindowModel::styleChanged, action, [&model, action, name] { action->setChecked(name == model.style()); });
        }
        QObject::connect(menu.addAction(QStringLiteral("Abrir la carpeta de recibidos")), &QAction::triggered, &menu,
                         [&companion] { UrlOpener::instance().open(QUrl::fromLocalFile(companion.options().inbox)); });
        menu.addSeparator();
        QObject::connect(menu.addAction(QStringLiteral("Salir")), &QAction::triggered, qApp, &QCoreApplication::quit);
        tray->setContextMenu(&menu);
        QObject::connect(tray.get(), &QSystemTrayIcon::activated, &view, [&view](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                view.setVisible(!view.isVisible());
        });
        tray->show();
        view.setHidesOnClose(true);
    }
    QObject::connect(&view, &CompanionWindow::diagnosisRequested, &view, [&view, &companion] {
        // One view, checked again each time it is opened.
        auto *diagnosis = view.findChild<DiagnosisView *>();
        if (!diagnosis)
            diagnosis = new DiagnosisView({companion.options().name, companion.port(), companion.options().phonesFile}, &view);
        diagnosis->show();
        diagnosis->raise();
        diagnosis->start();
    });
    QObject::connect(&view, &CompanionWindow::closedForGood, qApp, &QCoreApplication::quit);
    // With a tray, a hidden window is no reason to quit.
    QApplication::setQuitOnLastWindowClosed(!tray);

    if (!args.hidden || !tray || !listening)
        view.show();
    if (!initialFiles.isEmpty())
        sendFromOutside(initialFiles);
    return QApplication::exec();
}

} // namespace portal::companion
