// SPDX-License-Identifier: GPL-3.0-or-later
// tarvok-companion: the computer side of the link. Shows its pairing code, advertises itself on
// the local network, receives the phone's files and can send files and arrival styles back.
#include "Companion.h"
#include "CompanionCode.h"
#include "CompanionService.h"
#include "DesktopCompanion.h"
#include "DiagnosisView.h"
#include "Paths.h"
#include "Translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM end the event loop like "quit": the companion is then destroyed as usual,
// which removes the file of a transfer still arriving. The handler only writes to a pipe.
int quitPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed, so
// quitting itself is left to the notifier in main(). That notifier reacts to the pipe becoming
// readable and never reads it, so the value of the byte does not matter.
void onQuitSignal(int)
{
    const char byte = 'q';
    // The result is taken only so that it counts as used. If the pipe is full the write fails at
    // once, which loses nothing: bytes already waiting there have made the read end readable.
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// Must succeed before main() builds its notifier on quitPipe[0]. The pipe comes first and the
// handlers second, or an early signal would write to descriptor -1. On false, errno still holds
// the reason of the call that failed, and main() prints it.
bool quitOnSignals()
{
    // O_NONBLOCK keeps the handler from ever hanging in write(); O_CLOEXEC keeps both ends out of
    // programs started from this process.
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // A read() interrupted by one of these signals is resumed instead of failing with EINTR, which
    // the stdin handler in main() would take for the end of input.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// Also the answer to a known verb that lacks its argument, such as a bare "send", since
// runCommand() falls through to it.
void printHelp(Companion &companion)
{
    companion.say(QStringLiteral("Commands: send PATH | send N PATH | phones | forget N | style NAME | code | newcode | help | quit"));
}

QString when(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// "phones": numbered as "send N" and "forget N" take them.
void printPhones(Companion &companion)
{
    // The numbers shown are positions in this list plus one, not lasting identifiers.
    // phoneNumbered() asks for the list again when a number is used, so both must keep relying on
    // the order listedPhones() gives.
    const QList<ListedPhone> phones = companion.listedPhones();
    if (phones.isEmpty()) {
        companion.say(QStringLiteral("No phone paired or connected"));
        return;
    }
    companion.say(QStringLiteral("Phones:"));
    for (qsizetype i = 0; i < phones.size(); ++i) {
        const ListedPhone &phone = phones[i];
        const QString state = phone.connection ? QStringLiteral("connected now from %1").arg(phone.connection->address)
                                               : QStringLiteral("last seen %1").arg(when(phone.lastSeen));
        // An empty pairingId marks a phone without a key of its own, so neither a name nor a
        // pairing date is shown for it. In the other branch the name, date and state go into one
        // arg() call, which fills them in together: a "%3" inside a phone's name is then not taken
        // for a placeholder.
        if (phone.pairingId.isEmpty())
            companion.say(QStringLiteral("%1. A phone on the code (no key of its own): %2").arg(i + 1).arg(state));
        else
            companion.say(QStringLiteral("%1. %2: paired %3, %4").arg(i + 1).arg(phone.name, when(phone.paired), state));
    }
}

// Phone N of "phones", or nothing (and why) when there is none.
std::optional<ListedPhone> phoneNumbered(Companion &companion, const QString &number)
{
    bool ok = false;
    const int n = number.toInt(&ok);
    const QList<ListedPhone> phones = companion.listedPhones();
    // Numbers count from 1. With two phones listed, "1" gives phones[0] and "2" gives phones[1],
    // while "0", "3" and "x" are refused here, before the index is used.
    if (!ok || n < 1 || n > phones.size()) {
        companion.say(QStringLiteral("No phone %1: \"phones\" lists them").arg(number));
        return std::nullopt;
    }
    return phones[n - 1];
}

// "send PATH", or "send N PATH" for phone N. A path that begins with a number and a space is
// taken as a path when such a file exists.
void send(Companion &companion, const QString &argument)
{
    // Splits "2 /tmp/a b.jpg" into "2" and "/tmp/a b.jpg": the digits end at the first space, and
    // the rest may hold spaces itself. Static, so the pattern is set up once and not for each
    // command.
    static const QRegularExpression numbered(QStringLiteral("^(\\d+) +(.+)$"));
    const QRegularExpressionMatch match = numbered.match(argument);
    // No phone was named, or the whole argument is an existing file: with a file called "2
    // notes.txt" in the working folder, "send 2 notes.txt" sends that file rather than "notes.txt"
    // to phone 2. The choice of phone is then left to sendFile(), and notChosen is answered with
    // the numbered list the user needs for the second try.
    if (!match.hasMatch() || QFileInfo::exists(argument)) {
        if (companion.sendFile(argument) == Companion::SendResult::notChosen) {
            companion.say(QStringLiteral("Say which with \"send N PATH\":"));
            printPhones(companion);
        }
        return;
    }
    const std::optional<ListedPhone> phone = phoneNumbered(companion, match.captured(1));
    if (!phone)
        return;
    // A listed phone may be paired but away. Naming it by number needs a live connection, as the
    // connection is what directs sendFile() to that phone.
    if (!phone->connection) {
        companion.say(QStringLiteral("Not sending %1: %2 is not connected").arg(match.captured(2), phone->name));
        return;
    }
    companion.sendFile(match.captured(2), phone->connection);
}

void forget(Companion &companion, const QString &number)
{
    const std::optional<ListedPhone> phone = phoneNumbered(companion, number);
    if (!phone)
        return;
    // Forgetting works by pairingId, so a phone on the shared code has nothing to remove. Only a
    // new code affects it, hence the hint.
    if (phone->pairingId.isEmpty()) {
        companion.say(QStringLiteral("Phone %1 has no key of its own to forget; \"newcode\" makes phones on the code pair again").arg(number));
        return;
    }
    companion.forgetPhone(phone->pairingId);
}

// Takes one line without its newline. The verb ends at the first space and the argument is trimmed
// again, so "send   2 a.txt" gives "send" and "2 a.txt". Verbs are matched exactly, upper and
// lower case included; blank lines do nothing, and whatever matches no branch gets the help.
void runCommand(Companion &companion, const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    const QString verb = space < 0 ? trimmed : trimmed.left(space);
    const QString argument = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();
    if (verb == QStringLiteral("send") && !argument.isEmpty())
        send(companion, argument);
    else if (verb == QStringLiteral("phones"))
        printPhones(companion);
    else if (verb == QStringLiteral("forget") && !argument.isEmpty())
        forget(companion, argument);
    else if (verb == QStringLiteral("style") && !argument.isEmpty())
        companion.sendStyle(argument);
    else if (verb == QStringLiteral("code"))
        companion.say(QStringLiteral("Code: %1").arg(companion.options().code));
    else if (verb == QStringLiteral("newcode"))
        companion.newCode();
    else if (verb == QStringLiteral("quit") || verb == QStringLiteral("exit"))
        QCoreApplication::quit();
    else
        printHelp(companion);
}

// "tarvok-companion send FILE...": hands the files to the running companion and ends.
int runSend(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Skips the program name and the word "send".
    QStringList files = QCoreApplication::arguments().mid(2);
    // Only one leading "--" is dropped, so "send -- --" still hands over a file named "--".
    if (!files.isEmpty() && files.constFirst() == QStringLiteral("--"))
        files.removeFirst();
    QString message;
    const int status = portal::companion::sendToRunning(files, QDBusConnection::sessionBus(), &message);
    // The status doubles as the exit code, and the message goes to stderr for any status but 0, so
    // scripts can tell the two apart.
    QTextStream(status == 0 ? stdout : stderr) << message << Qt::endl;
    return status;
}

} // namespace

// Works in a fixed order: the subcommands, the command line, the application object, the checks of
// each option's value, the signal handlers, and last the window or the console loop. Bad usage
// returns 2 and a failed start of the signal handling or the console companion returns 1; the
// subcommands and the desktop run return their own status.
int main(int argc, char **argv)
{
    // Only the first argument can be a subcommand. After an option, as in "--desktop send", the
    // word is a positional argument and is refused below as an unknown command.
    if (argc >= 2 && qstrcmp(argv[1], "send") == 0)
        return runSend(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "diagnose") == 0)
        return portal::companion::runDiagnose(argc, argv, TARVOK_COMPANION_PORT);
    // The pairing code and the keys made from it live in this process: no core file keeps them,
    // and other processes of the user cannot attach and read them.
    ::prctl(PR_SET_DUMPABLE, 0);
    // Converted by hand because QCoreApplication::arguments() needs an application object, and
    // none exists yet.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Exchanges files with Tarvok Portal on a phone: shows the pairing code, advertises itself on\n"
                                                    "the local network, keeps what the phone sends and sends files back.\n"
                                                    "\"tarvok-companion send FILE...\" hands files to the running companion; \"tarvok-companion diagnose\"\n"
                                                    "says why a phone cannot find this computer."));
    // Makes "-port 5" mean "--port 5"; by default Qt would read it as the bundled short options p,
    // o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This text."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("The version."));
    const QCommandLineOption code(QStringLiteral("code"), QStringLiteral("Pairing code (six digits) for this run only; otherwise the kept one. Other users of this computer can read it in the process list: prefer --code-file."), QStringLiteral("DDDDDD"));
    const QCommandLineOption codeFile(QStringLiteral("code-file"), QStringLiteral("Pairing code for this run only, from the first line of FILE (\"-\": standard input; the lines after it are commands)."), QStringLiteral("FILE"));
    const QCommandLineOption newCode(QStringLiteral("new-code"), QStringLiteral("Make and keep a new pairing code (phones must pair again)."));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Name the phone sees (default: host name)."), QStringLiteral("NAME"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port (default: %1, the one the firewall rules open; 0: any free port).").arg(TARVOK_COMPANION_PORT), QStringLiteral("N"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on (default: all)."), QStringLiteral("ADDRESS"));
    const QCommandLineOption inbox(QStringLiteral("inbox"), QStringLiteral("Folder for received files (default: Downloads)."), QStringLiteral("DIR"));
    const QCommandLineOption style(QStringLiteral("style"), QStringLiteral("Arrival style sent to the phone: %1.").arg(Companion::knownStyles().join(QStringLiteral(", "))), QStringLiteral("NAME"));
    const QCommandLineOption send(QStringLiteral("send"), QStringLiteral("File to send once a phone connects (repeatable)."), QStringLiteral("FILE"));
    const QCommandLineOption noDiscovery(QStringLiteral("no-discovery"), QStringLiteral("Do not advertise on the network."));
    const QCommandLineOption desktopOption(QStringLiteral("desktop"), QStringLiteral("Run with a window, a tray icon and notifications, one per user; the folder, name and style are kept as settings."));
    const QCommandLineOption hidden(QStringLiteral("hidden"), QStringLiteral("With --desktop: start in the tray, without the window (where there is a tray)."));
    // For tests and benchmarks: accepted, but not offered in --help.
    QCommandLineOption ackFail(QStringLiteral("ack-fail"), QStringLiteral("Test switch: refuse every transfer (\"ok\" false)."));
    QCommandLineOption noAck(QStringLiteral("no-ack"), QStringLiteral("Test switch: never acknowledge a transfer."));
    QCommandLineOption closeAfter(QStringLiteral("close-after"), QStringLiteral("Test switch: close the connection after N transfers."), QStringLiteral("N"));
    QCommandLineOption cutAfterChunks(QStringLiteral("cut-after-chunks"), QStringLiteral("Test switch: close the connection after sending N chunks of a file; the next connection gets the rest of it without a header."), QStringLiteral("N"));
    QCommandLineOption cutAt(QStringLiteral("cut-at"), QStringLiteral("Test switch: one number per connection, in order: cut it once that many bytes of files have left on it (\"c\" after the number: close the TLS session cleanly instead); the file goes whole on the next one."), QStringLiteral("N[c],..."));
    QCommandLineOption dropFirst(QStringLiteral("drop-first"), QStringLiteral("Test switch: close each of the first N connections as soon as it is made."), QStringLiteral("N"));
    QCommandLineOption contractOnly(QStringLiteral("contract-only"), QStringLiteral("Test switch: speak only the plain code link, as a companion without pairing keys does (every phone stays on the code)."));
    QCommandLineOption discard(QStringLiteral("discard"), QStringLiteral("Benchmark switch: receive and count, but write nothing."));
    // Has to come before addOptions(), which takes copies: a flag set afterwards would not reach
    // the parser. This is also why these options are not const.
    for (QCommandLineOption *option : {&ackFail, &noAck, &closeAfter, &cutAfterChunks, &cutAt, &dropFirst, &contractOnly, &discard})
        option->setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, code, codeFile, newCode, name, port, listen, inbox, style, send, noDiscovery, desktopOption, hidden,
                       ackFail, noAck, closeAfter, cutAfterChunks, cutAt, dropFirst, discard, contractOnly});
    // Checked before any application exists, so a wrong line is refused even where a window
    // could not open.
    QString lineError;
    // parse() only reports errors, where process() would print them and exit by itself, and would
    // need an application.
    if (!parser.parse(arguments))
        lineError = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        lineError = QStringLiteral("Unknown command: %1 (the commands are \"send FILE...\" and \"diagnose\")").arg(parser.positionalArguments().join(QLatin1Char(' ')));
    // A request for help wins over a mistake elsewhere on the line; --version does not.
    if (!lineError.isEmpty() && !parser.isSet(help)) {
        QTextStream(stderr) << "tarvok-companion: " << lineError << "\nTry 'tarvok-companion --help'." << Qt::endl;
        return 2;
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        // The usage line names the program as installed, wherever it was started from.
        char programName[] = "tarvok-companion";
        char *named[] = {programName, nullptr};
        int count = 1;
        QCoreApplication app(count, named);
        if (parser.isSet(help))
            QTextStream(stdout) << parser.helpText();
        else
            QTextStream(stdout) << "tarvok-companion " << TARVOK_PORTAL_VERSION << Qt::endl;
        return 0;
    }

    // Headless, a core application: images are only read and encoded, which needs no display.
    // With a window, the widgets application is given no arguments, since it would take
    // "--style" and others for itself; ours were parsed above.
    const bool desktop = parser.isSet(desktopOption);
    // Qt keeps a reference to the argument count for as long as the application lives, so it has
    // to be a variable that lasts. A count of 1 hides all but the program name.
    static int guiArgc = 1;
    // Declared ahead of the notifiers and the companion, so it is destroyed after them: they need
    // the application while they are taken down.
    std::unique_ptr<QCoreApplication> application;
    if (desktop) {
        application = std::make_unique<QApplication>(guiArgc, argv);
        // The window is Spanish: so are Qt's own dialogs and context menus in it, with or
        // without a desktop theme that would translate them.
        portal::installSpanishQtTranslations(*application);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("tarvok-companion"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVOK_PORTAL_VERSION));

    QTextStream err(stderr);
    CompanionOptions options;
    // Each switch counts as 0 or 1, so any two of them together give at least 2 and are refused.
    if (int(parser.isSet(code)) + int(parser.isSet(codeFile)) + int(parser.isSet(newCode)) > 1) {
        err << "--code, --code-file and --new-code exclude each other" << Qt::endl;
        return 2;
    }
    // A code given for this run leaves options.codeFile and options.codeNote unset; only the last
    // branch names a file and may write to it.
    if (parser.isSet(code)) {
        options.code = parser.value(code);
        if (!portal::companion::isCode(options.code)) {
            err << "--code needs six digits" << Qt::endl;
            return 2;
        }
    } else if (parser.isSet(codeFile)) {
        const portal::companion::GivenCode given = portal::companion::readGivenCode(parser.value(codeFile));
        if (!given.error.isEmpty()) {
            err << "--code-file: " << given.error << Qt::endl;
            return 2;
        }
        options.code = given.code;
    } else {
        // Kept across starts, so a phone pairs once.
        options.codeFile = portal::companion::codeFilePath();
        portal::companion::KeptCode kept;
        if (parser.isSet(newCode)) {
            // Fills the fields in the order code, made, error. The error of keepCode() is stored
            // beside the code rather than ending the run, so an unwritable file still leaves a
            // usable code.
            kept = {portal::companion::randomCode(portal::companion::keptCode(options.codeFile).value_or(QString())), true, {}};
            kept.error = portal::companion::keepCode(options.codeFile, kept.code);
        } else {
            kept = portal::companion::loadOrMakeCode(options.codeFile);
        }
        options.code = kept.code;
        // The error is looked at first: a code that was just made but could not be written must be
        // announced as temporary, not as kept.
        if (!kept.error.isEmpty())
            options.codeNote = QStringLiteral("The code could not be kept (%1): it holds until the companion stops").arg(kept.error);
        else if (kept.made)
            options.codeNote = QStringLiteral("New code kept in %1%2").arg(options.codeFile, parser.isSet(newCode) ? QStringLiteral("; phones must pair again") : QString());
    }
    options.name = parser.isSet(name) ? parser.value(name) : QHostInfo::localHostName();
    // A fixed port by default, so a firewall rule can name it.
    options.port = TARVOK_COMPANION_PORT;
    if (parser.isSet(port)) {
        bool ok = false;
        const uint value = parser.value(port).toUInt(&ok);
        // The range is checked while the value is still wide. Cast first, 65536 would become 0,
        // which means any free port. A negative number already fails in toUInt().
        if (!ok || value > 65535) {
            err << "--port needs a number from 0 to 65535" << Qt::endl;
            return 2;
        }
        options.port = quint16(value);
    }
    // setAddress() both checks and stores. It takes literal addresses and does no lookup, so a
    // host name is refused; without --listen the default address of the options stays.
    if (parser.isSet(listen) && !options.listenAddress.setAddress(parser.value(listen))) {
        err << "--listen needs an IP address" << Qt::endl;
        return 2;
    }
    // An empty or blank folder is refused instead of quietly becoming Downloads. Trimming is for
    // this test only: the folder is used as it was typed.
    if (parser.isSet(inbox) && parser.value(inbox).trimmed().isEmpty()) {
        err << "--inbox needs a folder" << Qt::endl;
        return 2;
    }
    options.inbox = parser.isSet(inbox) ? parser.value(inbox) : portal::Paths::downloadsDirectory();
    if (parser.isSet(style) && !Companion::knownStyles().contains(parser.value(style))) {
        err << "--style needs one of " << Companion::knownStyles().join(QStringLiteral(", ")) << Qt::endl;
        return 2;
    }
    options.style = parser.value(style);
    options.sendFiles = parser.values(send);
    options.queueFile = portal::companion::SendQueue::defaultPath();
    options.discovery = !parser.isSet(noDiscovery);
    options.ackFail = parser.isSet(ackFail);
    options.noAck = parser.isSet(noAck);
    // Kept in two places, in the options themselves and in the switches, which have to agree.
    options.switches.noAck = options.noAck;
    options.discard = parser.isSet(discard);
    options.contractOnly = parser.isSet(contractOnly);
    if (parser.isSet(closeAfter)) {
        bool ok = false;
        options.switches.closeAfter = parser.value(closeAfter).toInt(&ok);
        // toInt() gives 0 for text that is no number, so the field may hold a meaningless value
        // until this check has passed. The switches below that take a count follow the same
        // pattern.
        if (!ok || options.switches.closeAfter < 1) {
            err << "--close-after needs a positive number" << Qt::endl;
            return 2;
        }
    }

    if (parser.isSet(cutAfterChunks)) {
        bool ok = false;
        options.switches.cutAfterChunks = parser.value(cutAfterChunks).toInt(&ok);
        if (!ok || options.switches.cutAfterChunks < 1) {
            err << "--cut-after-chunks needs a positive number" << Qt::endl;
            return 2;
        }
    }

    // "1000,500c" gives two cuts in order: 1000 bytes with clean false, then 500 bytes with clean
    // true. Without the option the value is empty, SkipEmptyParts leaves no items, and the list
    // stays empty. A lone "c" has no digits left and is refused; 0 is accepted.
    for (const QString &item : parser.value(cutAt).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        portal::companion::SwitchOptions::Cut cut;
        cut.clean = item.endsWith(QLatin1Char('c'));
        bool ok = false;
        cut.bytes = (cut.clean ? item.chopped(1) : item).toLongLong(&ok);
        if (!ok || cut.bytes < 0) {
            err << "--cut-at needs numbers of bytes, each with an optional \"c\"" << Qt::endl;
            return 2;
        }
        options.switches.cutAt.append(cut);
    }
    if (parser.isSet(dropFirst)) {
        bool ok = false;
        options.switches.dropFirst = parser.value(dropFirst).toInt(&ok);
        if (!ok || options.switches.dropFirst < 1) {
            err << "--drop-first needs a positive number" << Qt::endl;
            return 2;
        }
    }

    if (!quitOnSignals()) {
        err << "cannot handle SIGINT and SIGTERM: " << qt_error_string(errno) << Qt::endl;
        return 1;
    }
    // Turns the byte from the handler into a normal quit() inside the event loop, where Qt calls
    // are allowed. Set up before the modes part, so it serves the window and the console alike.
    QSocketNotifier quitting(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitting, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    if (desktop) {
        // The options are filled in whether or not the user gave them, so these flags are the only
        // way for runDesktop() to tell a folder, name or style from the command line from a
        // default.
        portal::companion::DesktopArgs desktopArgs;
        desktopArgs.hidden = parser.isSet(hidden);
        desktopArgs.inboxGiven = parser.isSet(inbox);
        desktopArgs.nameGiven = parser.isSet(name);
        desktopArgs.styleGiven = parser.isSet(style);
        return portal::companion::runDesktop(options, desktopArgs);
    }

    // Declared before the companion that writes to it, so it is destroyed after it.
    QTextStream out(stdout);
    Companion companion(options, out);
    if (!companion.start())
        return 1;

    // Commands typed at the prompt (or piped in); end of input just stops reading.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds raw bytes until a newline arrives. A read may end in the middle of a line or of a
    // UTF-8 character, so text is decoded only from whole lines.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At end of input the descriptor stays readable, so the notifier would fire without pause
        // if it were left enabled. The companion itself keeps running.
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        qsizetype newline;
        // One read can bring several commands: "code\nphones\nse" runs two and leaves "se" for the
        // next read. "quit" only asks the event loop to end, so lines after it in the same read
        // are still run.
        while ((newline = pending.indexOf('\n')) >= 0) {
            runCommand(companion, QString::fromUtf8(pending.first(newline)));
            pending.remove(0, newline + 1);
        }
    });
    // Once the loop ends, the locals go in reverse order: the companion is destroyed while the
    // application still exists.
    return app.exec();
}
