// SPDX-License-Identifier: GPL-3.0-or-later
#include "DiagnosisView.h"

#include "DesktopCompanion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>

namespace portal::companion {

namespace {

// Names and addresses come from the network: plain text, never markup.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // Wrapping is also what fitText() goes by: it sizes only labels with word wrap on, so each
    // label made here takes part.
    label->setWordWrap(true);
    return label;
}

} // namespace

// Building the view runs no check; start() does that. Qt::Window gives it a window of its own
// although the parent still owns it. The target is moved into m_diagnosis once, so later runs
// check the same name and port.
DiagnosisView::DiagnosisView(DiagnosisTarget target, QWidget *parent, Scheduler &scheduler)
    : QWidget(parent, Qt::Window)
    , m_diagnosis(std::move(target), scheduler)
{
    setWindowTitle(QStringLiteral("Diagnóstico"));
    setObjectName(QStringLiteral("diagnosis"));
    setMinimumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);
    auto *heading = plainLabel(QStringLiteral("¿Por qué el teléfono no encuentra este ordenador?"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    m_summary = plainLabel(QString(), this);
    m_summary->setObjectName(QStringLiteral("summary"));
    layout->addWidget(m_summary);
    // The steps have their own layout so that start() can empty it without touching the heading,
    // the summary or the button.
    m_steps = new QVBoxLayout;
    m_steps->setSpacing(2);
    layout->addLayout(m_steps);
    layout->addStretch(1);
    m_again = new QPushButton(QStringLiteral("Repetir"), this);
    m_again->setObjectName(QStringLiteral("again"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_again);
    layout->addLayout(buttons);

    connect(m_again, &QPushButton::clicked, this, &DiagnosisView::start);
    connect(&m_diagnosis, &Diagnosis::stepDone, this, &DiagnosisView::addStep);
    connect(&m_diagnosis, &Diagnosis::finished, this, &DiagnosisView::showFinished);
}

// Called by the opener and by the button. While a run is under way it changes nothing, so opening
// the view again neither clears the steps already listed nor starts a second run.
void DiagnosisView::start()
{
    if (m_diagnosis.running())
        return;
    // takeAt() hands over the item and returns null once the list is empty. Deleting a layout item
    // does not delete its label, so the label goes separately; the spacings from addStep() have no
    // widget.
    while (QLayoutItem *item = m_steps->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    m_summary->setText(QStringLiteral("Comprobando…"));
    m_again->setEnabled(false);
    // Runs last, so that steps are added to a list already emptied of the previous run's.
    m_diagnosis.run();
}

void DiagnosisView::addStep(const DiagnosisResult &result)
{
    // Labels straight in the list rather than in a widget per step: the window then grows with
    // their wrapped height.
    const QString step = QStringLiteral("step%1").arg(int(result.step));
    auto *title = plainLabel(QStringLiteral("%1  %2").arg(result.ok ? QStringLiteral("✓") : QStringLiteral("✗"), DiagnosisResult::title(result.step)), this);
    // The step's number keeps the object names apart: a step of value 2 gives "step2Title",
    // "step2Explanation" and, if there is advice, "step2Advice".
    title->setObjectName(step + QStringLiteral("Title"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    m_steps->addSpacing(6);
    m_steps->addWidget(title);
    auto *explanation = plainLabel(result.explanation, this);
    explanation->setObjectName(step + QStringLiteral("Explanation"));
    explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_steps->addWidget(explanation);
    if (!result.advice.isEmpty()) {
        // The commands in it are for copying into a terminal.
        auto *advice = plainLabel(QStringLiteral("Qué hacer: %1").arg(result.advice), this);
        advice->setObjectName(step + QStringLiteral("Advice"));
        advice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_steps->addWidget(advice);
    }
    fitText();
}

void DiagnosisView::fitText()
{
    // A top-level window does not grow by its wrapped labels' height for its width: each label
    // is held to the height its text takes at the window's width, and the window to their sum.
    const QMargins margins = layout()->contentsMargins();
    // At the minimum width of 520, with margins of 20 on each side, the text has 480 to wrap in.
    const int textWidth = width() - margins.left() - margins.right();
    for (QLabel *label : findChildren<QLabel *>())
        if (label->wordWrap())
            label->setMinimumHeight(label->heightForWidth(textWidth));
    // Applies the new label heights at once; otherwise the size hint read next could still be the
    // old one.
    layout()->activate();
    const int needed = minimumSizeHint().height();
    // The window only grows here, so a height the person has enlarged is kept.
    if (needed > height())
        resize(width(), needed);
}

void DiagnosisView::showFinished()
{
    m_summary->setText(Diagnosis::summary(m_diagnosis.results()));
    m_again->setEnabled(true);
    // The summary just set may wrap to more lines than the text it replaces.
    fitText();
}

int runDiagnose(int argc, char **argv, quint16 defaultPort)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvok-companion"));
    QCommandLineParser parser;
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Name the companion announces (default: the desktop companion's)."), QStringLiteral("NAME"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Its TCP port (default: %1).").arg(defaultPort), QStringLiteral("N"));
    parser.addOptions({name, port});
    QStringList arguments = QCoreApplication::arguments();
    // parse() skips only the program's name, so a "diagnose" left in would count as a positional
    // argument and be refused below. The caller must have found it at index 1.
    arguments.removeAt(1); // "diagnose"
    QTextStream err(stderr);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        // The parser has no error text when the only trouble is a stray positional argument, hence
        // the wording of our own.
        err << "tarvok-companion diagnose: " << (parser.errorText().isEmpty() ? QStringLiteral("takes only --name and --port") : parser.errorText()) << Qt::endl;
        return 2;
    }
    DiagnosisTarget target;
    target.name = parser.isSet(name) ? parser.value(name) : DesktopSettings::load(QString(), QHostInfo::localHostName()).name;
    target.port = defaultPort;
    if (parser.isSet(port)) {
        bool ok = false;
        const uint value = parser.value(port).toUInt(&ok);
        // Checked before narrowing to 16 bits, where 70000 would turn into 4464.
        if (!ok || value < 1 || value > 65535) {
            err << "tarvok-companion diagnose: --port needs a number from 1 to 65535" << Qt::endl;
            return 2;
        }
        target.port = quint16(value);
    }
    // The target is not moved, as the report below reads it again.
    Diagnosis diagnosis(target);
    QObject::connect(&diagnosis, &Diagnosis::finished, &app, &QCoreApplication::quit);
    diagnosis.run();
    QCoreApplication::exec();
    QTextStream(stdout) << Diagnosis::report(target, diagnosis.results());
    return Diagnosis::firstFailure(diagnosis.results()) ? 1 : 0;
}

} // namespace portal::companion
