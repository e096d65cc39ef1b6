// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompanionWindow.h"

#include "CompanionWindowModel.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace portal::companion {

namespace {

// Collects the paths of the local files in a drag. A null mime object, a drag without URLs and one
// holding just remote URLs give an empty list; a mixed drag keeps its local files and drops the
// rest without a word. dragEnterEvent and dropEvent both ask here, so what is accepted on entering
// and what is sent on dropping follow the same rule.
QStringList localFiles(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

// Every label here may hold a peer's words (file and phone names): plain text, never markup, so a
// name like "<b>informe.pdf<!--.exe" reads as itself and not as a bold "informe.pdf".
QLabel *plain(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A button's text turns "&" into a shortcut mark; a name keeps its "&".
QString buttonText(QString text)
{
    // "Ana & Luis" becomes "Ana && Luis", which a button shows as "Ana & Luis". The text comes in
    // by value, so the caller's name is left alone.
    return text.replace(u'&', QStringLiteral("&&"));
}

// Bolds a copy of the label's own font, so a heading keeps the family and size of the text around
// it.
QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = plain(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Secondary text in the palette's placeholder colour, which each palette keeps readable.
QLabel *quiet(const QString &text, QWidget *parent)
{
    auto *label = plain(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    // Wrapping is on by default here; a caller that needs a single line, as the rows in
    // rebuildSends do, switches it off again.
    label->setWordWrap(true);
    return label;
}

// A question asked inline, under what it is about: its text, then "Cancelar" and the answer.
QFrame *question(const QString &text, const QString &answer, QWidget *parent, QPushButton **cancel, QPushButton **accept)
{
    // Both buttons come back through the out parameters, unconnected, because each question
    // answers to different model calls. The frame is not hidden here: whoever builds one must also
    // run the show method that decides whether it is visible.
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(frame);
    auto *label = plain(text, frame);
    // The constructor finds this label again by its name, to fill in the phone chooser's text
    // later.
    label->setObjectName(QStringLiteral("question"));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *buttons = new QHBoxLayout;
    *cancel = new QPushButton(QStringLiteral("Cancelar"), frame);
    *accept = new QPushButton(answer, frame);
    buttons->addStretch();
    buttons->addWidget(*cancel);
    buttons->addWidget(*accept);
    layout->addLayout(buttons);
    return frame;
}

// Empties a layout whose items are widgets. Deleting a layout item does not delete its widget, so
// the two go separately. The widget goes through deleteLater because a rebuild can be set off by a
// click on a button inside the very row being removed, which must outlive its own signal. Until
// the event loop runs, the old widgets are still children of their parent. A nested layout placed
// here directly would leave its widgets behind, so callers wrap each row in one widget.
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

// Builds the fixed widgets from top to bottom, connects them to the model in both directions, then
// fills everything in once. The window keeps no state of its own about phones, sends or arrivals:
// clicks go to the model, and the model's signals bring back what to draw. The model is held by
// reference, so it must outlive the window.
CompanionWindow::CompanionWindow(CompanionWindowModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setWindowTitle(QStringLiteral("Tarvok"));
    setObjectName(QStringLiteral("companionWindow"));
    setAcceptDrops(true);
    setMinimumWidth(380);

    auto *layout = new QVBoxLayout(this);
    // Kept because addSettings appends to this layout later and fitHeight asks it how much height
    // the content needs.
    m_layout = layout;
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);

    layout->addWidget(heading(QStringLiteral("Código para el teléfono"), this));
    m_code = plain(QString(), this);
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The code is 3.6 times the system's fixed font, counted from at least 10 points: 9 points
    // gives 36, 12 gives 43.2. The floor also covers a font sized in pixels, whose point size Qt
    // reports as -1.
    codeFont.setPointSizeF(std::max(codeFont.pointSizeF(), 10.0) * 3.6);
    codeFont.setBold(true);
    m_code->setFont(codeFont);
    m_code->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_code);

    m_newCode = new QPushButton(QStringLiteral("Nuevo código"), this);
    m_newCode->setObjectName(QStringLiteral("newCode"));
    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(quiet(QStringLiteral("Escríbelo en Tarvok Portal para emparejar."), this), 1);
    codeRow->addWidget(m_newCode);
    layout->addLayout(codeRow);

    // Asked inline rather than in a modal dialog: phones on the code must pair again afterwards.
    QPushButton *cancel = nullptr;
    QPushButton *accept = nullptr;
    // Built once and kept; showCode shows or hides it as the model says.
    m_confirm = question(QStringLiteral("¿Hacer un código nuevo? Los teléfonos que se conectan con el código tendrán que escribirlo otra vez."),
                         QStringLiteral("Hacer un código nuevo"), this, &cancel, &accept);
    m_confirm->setObjectName(QStringLiteral("confirmNewCode"));
    accept->setObjectName(QStringLiteral("confirmNewCodeAccept"));
    layout->addWidget(m_confirm);

    layout->addSpacing(4);
    m_state = heading(QString(), this);
    m_state->setObjectName(QStringLiteral("state"));
    m_phone = plain(QString(), this);
    m_phone->setObjectName(QStringLiteral("phone"));
    m_phone->setWordWrap(true);
    auto *stateRow = new QHBoxLayout;
    stateRow->addWidget(m_state);
    stateRow->addWidget(m_phone, 1);
    layout->addLayout(stateRow);
    m_addresses = quiet(QString(), this);
    m_addresses->setObjectName(QStringLiteral("addresses"));
    m_addresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *diagnose = new QPushButton(QStringLiteral("Diagnóstico…"), this);
    diagnose->setObjectName(QStringLiteral("diagnose"));
    diagnose->setToolTip(QStringLiteral("Por qué el teléfono no encuentra este ordenador"));
    auto *addressRow = new QHBoxLayout;
    addressRow->addWidget(m_addresses, 1);
    addressRow->addWidget(diagnose, 0, Qt::AlignTop);
    layout->addLayout(addressRow);
    connect(diagnose, &QPushButton::clicked, this, &CompanionWindow::diagnosisRequested);
    // Why no phone can connect (the port taken), with the way out.
    m_problem = new QFrame(this);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setFrameShape(QFrame::StyledPanel);
    auto *problemLayout = new QVBoxLayout(m_problem);
    m_problemText = plain(QString(), m_problem);
    m_problemText->setObjectName(QStringLiteral("problemText"));
    m_problemText->setWordWrap(true);
    problemLayout->addWidget(m_problemText);
    auto *retry = new QPushButton(QStringLiteral("Reintentar"), m_problem);
    retry->setObjectName(QStringLiteral("retry"));
    problemLayout->addWidget(retry, 0, Qt::AlignRight);
    layout->addWidget(m_problem);

    layout->addSpacing(4);
    layout->addWidget(heading(QStringLiteral("Teléfonos"), this));
    // Stands in for the list while it is empty; rebuildPhones switches it.
    m_noPhones = quiet(QStringLiteral("Ninguno emparejado todavía"), this);
    layout->addWidget(m_noPhones);
    m_phoneRows = new QVBoxLayout;
    m_phoneRows->setSpacing(6);
    layout->addLayout(m_phoneRows);

    auto *styleRow = new QHBoxLayout;
    styleRow->addWidget(plain(QStringLiteral("Estilo de llegada en el teléfono"), this), 1);
    m_style = new QComboBox(this);
    m_style->setObjectName(QStringLiteral("style"));
    // Filled before currentTextChanged is connected further down. Adding items to an empty combo
    // box selects the first one, and with the connection already made that would be stored in the
    // model as if the person had chosen it.
    m_style->addItems(CompanionWindowModel::styles());
    styleRow->addWidget(m_style);
    layout->addLayout(styleRow);

    layout->addSpacing(4);
    auto *sendRow = new QHBoxLayout;
    auto *send = new QPushButton(QStringLiteral("Enviar archivos…"), this);
    send->setObjectName(QStringLiteral("sendFiles"));
    sendRow->addWidget(send);
    sendRow->addWidget(quiet(QStringLiteral("o suelta archivos en esta ventana"), this), 1);
    layout->addLayout(sendRow);

    // Which phone, when several are connected: asked inline, and nothing is chosen for the person.
    QPushButton *cancelChoice = nullptr;
    // The text is empty for now: showChoice writes it each time the question is open. The
    // accepting button goes straight into m_sendChosen, since it has to be enabled and disabled as
    // phones are picked.
    m_chooser = question(QString(), QStringLiteral("Enviar"), this, &cancelChoice, &m_sendChosen);
    m_chooser->setObjectName(QStringLiteral("choosePhone"));
    m_sendChosen->setObjectName(QStringLiteral("sendChosen"));
    m_choiceText = m_chooser->findChild<QLabel *>(QStringLiteral("question"));
    m_choiceRows = new QVBoxLayout;
    m_choiceRows->setContentsMargins(8, 0, 0, 0);
    // The question's layout holds the text at 0 and the buttons at 1, so inserting at 1 puts the
    // phones between them. A change to the order in question() has to be matched here.
    qobject_cast<QVBoxLayout *>(m_chooser->layout())->insertLayout(1, m_choiceRows);
    m_choiceGroup = new QButtonGroup(this);
    layout->addWidget(m_chooser);
    m_sendRows = new QVBoxLayout;
    m_sendRows->setSpacing(6);
    layout->addLayout(m_sendRows);

    layout->addSpacing(4);
    layout->addWidget(heading(QStringLiteral("Recibidos"), this));
    m_noArrivals = quiet(QStringLiteral("Nada todavía"), this);
    layout->addWidget(m_noArrivals);
    m_arrivalRows = new QVBoxLayout;
    m_arrivalRows->setSpacing(6);
    layout->addLayout(m_arrivalRows);
    layout->addStretch(1);

    connect(m_newCode, &QPushButton::clicked, &m_model, &CompanionWindowModel::requestNewCode);
    connect(cancel, &QPushButton::clicked, &m_model, &CompanionWindowModel::cancelNewCode);
    connect(accept, &QPushButton::clicked, &m_model, &CompanionWindowModel::confirmNewCode);
    connect(retry, &QPushButton::clicked, &m_model, &CompanionWindowModel::retryListening);
    connect(send, &QPushButton::clicked, this, &CompanionWindow::chooseFiles);
    connect(m_style, &QComboBox::currentTextChanged, &m_model, &CompanionWindowModel::setStyle);
    connect(cancelChoice, &QPushButton::clicked, &m_model, &CompanionWindowModel::cancelChoice);
    // The session travels as a property on the radio button that showChoice made. With nothing
    // picked there is no checked button and nothing is sent.
    connect(m_sendChosen, &QPushButton::clicked, this, [this] {
        if (QAbstractButton *chosen = m_choiceGroup->checkedButton())
            m_model.sendTo(chosen->property("session").toULongLong());
    });
    // Follows picks made by the person; showChoice sets the same state itself after it has
    // replaced the buttons.
    connect(m_choiceGroup, &QButtonGroup::buttonToggled, this, [this] { m_sendChosen->setEnabled(m_choiceGroup->checkedButton() != nullptr); });

    connect(&m_model, &CompanionWindowModel::codeChanged, this, &CompanionWindow::showCode);
    connect(&m_model, &CompanionWindowModel::confirmingNewCodeChanged, this, &CompanionWindow::showCode);
    connect(&m_model, &CompanionWindowModel::linkChanged, this, &CompanionWindow::showLink);
    connect(&m_model, &CompanionWindowModel::listeningChanged, this, &CompanionWindow::showProblem);
    // Phones can connect or leave while the question is open, so a change of link redraws the
    // choices as well as the state line.
    connect(&m_model, &CompanionWindowModel::linkChanged, this, &CompanionWindow::showChoice);
    connect(&m_model, &CompanionWindowModel::choosingChanged, this, &CompanionWindow::showChoice);
    connect(&m_model, &CompanionWindowModel::forgettingChanged, this, &CompanionWindow::showForgetting);
    QAbstractItemModel *phones = m_model.phones();
    // A row that comes or goes rebuilds the whole list, while changed data just rewrites the texts
    // of its rows. That way an update does not destroy the buttons or an open question under the
    // pointer.
    connect(phones, &QAbstractItemModel::rowsInserted, this, &CompanionWindow::rebuildPhones);
    connect(phones, &QAbstractItemModel::rowsRemoved, this, &CompanionWindow::rebuildPhones);
    connect(phones, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        // Both ends of the range are included: a change from row 2 to row 4 updates rows 2, 3 and
        // 4.
        for (int row = from.row(); row <= to.row(); ++row)
            updatePhone(row);
    });
    connect(&m_model, &CompanionWindowModel::addressesChanged, this, &CompanionWindow::showAddresses);
    connect(&m_model, &CompanionWindowModel::styleChanged, this, [this] { m_style->setCurrentText(m_model.style()); });
    QAbstractItemModel *sends = m_model.sends();
    connect(sends, &QAbstractItemModel::rowsInserted, this, &CompanionWindow::rebuildSends);
    connect(sends, &QAbstractItemModel::rowsRemoved, this, &CompanionWindow::rebuildSends);
    connect(sends, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        for (int row = from.row(); row <= to.row(); ++row)
            updateSend(row);
    });
    QAbstractItemModel *arrivals = m_model.arrivals();
    connect(arrivals, &QAbstractItemModel::rowsInserted, this, &CompanionWindow::rebuildArrivals);
    connect(arrivals, &QAbstractItemModel::rowsRemoved, this, &CompanionWindow::rebuildArrivals);

    // The model's signals report later changes only, so the present state is drawn once here. The
    // new rows and questions also get their right visibility in these calls; without them the
    // inline questions would be visible from the start.
    m_style->setCurrentText(m_model.style());
    showCode();
    showLink();
    showAddresses();
    showProblem();
    rebuildPhones();
    showChoice();
    rebuildSends();
    rebuildArrivals();
}

// Adds a section with its own heading at the very end, below the stretch that closes the
// constructor's layout. The widget becomes a child of this window, which then deletes it. Calling
// this twice adds two sections.
void CompanionWindow::addSettings(QWidget *settings)
{
    settings->setParent(this);
    m_layout->addSpacing(4);
    m_layout->addWidget(heading(QStringLiteral("Ajustes"), this));
    m_layout->addWidget(settings);
}

// The base class handles the event first, so the height is measured afterwards. A hidden window is
// skipped here, and showEvent does the fitting when it appears.
bool CompanionWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The layout has just taken in what changed (a question shown or gone, a row come or left).
    if (event->type() == QEvent::LayoutRequest && isVisible())
        fitHeight();
    return handled;
}

void CompanionWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitHeight();
}

void CompanionWindow::fitHeight()
{
    // The window takes the height its content needs whenever that changes: left as it was, a
    // question shown squeezed the fields below it, and once gone left a gap.
    const int needed = m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(width()) : m_layout->totalSizeHint().height();
    // Nothing to do when the content needs what it needed last time and fits. This leaves alone a
    // window the person has made taller: with 600 needed and 800 given it stays at 800, until the
    // need itself changes. A window now shorter than its content is fitted again even though the
    // need is the same.
    if (needed == m_contentHeight && height() >= needed)
        return;
    // The need is stored before the screen limits it, so the next comparison is between two needs
    // and not between a need and a shortened height.
    m_contentHeight = needed;
    // Never past the screen's bottom edge, where rows could be neither seen nor reached.
    const QRect room = screen() ? screen()->availableGeometry() : QRect();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a work area from 0
    // to 1039 and the window's top at 200, there is room for 1040 - 200 = 840, so a need of 900
    // becomes 840. A window whose top lies above the area is measured from the area's top. Without
    // a screen the rectangle is invalid and the need is taken as it is.
    resize(width(), room.isValid() ? std::min(needed, room.bottom() + 1 - std::max(room.top(), geometry().top())) : needed);
}

void CompanionWindow::chooseFiles()
{
    // Not exec(): the window and the link go on while the dialog is open.
    auto *dialog = new QFileDialog(this, QStringLiteral("Enviar archivos al teléfono"),
                                   QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Each click makes a new dialog and open() returns at once, so the dialog has to delete
    // itself; otherwise they would pile up as children of the window.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Enviar"));
    // filesSelected comes only when the dialog is accepted, so cancelling it sends nothing.
    connect(dialog, &QFileDialog::filesSelected, &m_model, &CompanionWindowModel::sendFiles);
    dialog->open();
}

// One local file among the URLs is enough to accept. A drag left unaccepted here shows as refused
// and brings no drop.
void CompanionWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CompanionWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // Goes the same way as files picked in the dialog, so it is the model that settles which phone
    // gets them.
    m_model.sendFiles(paths);
}

// The close is accepted in both cases. When m_hidesOnClose is set the window just goes out of
// sight; otherwise closedForGood tells the listener that this close was meant as the end.
void CompanionWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (!m_hidesOnClose)
        Q_EMIT closedForGood();
}

// Draws the code and its question together, for either signal. The button is disabled while the
// question is open, so it cannot be asked again before it is answered.
void CompanionWindow::showCode()
{
    m_code->setText(m_model.codeText());
    m_confirm->setVisible(m_model.confirmingNewCode());
    m_newCode->setEnabled(!m_model.confirmingNewCode());
}

void CompanionWindow::showLink()
{
    m_state->setText(m_model.stateText());
    m_phone->setText(m_model.phonesText());
}

// The problem frame and the addresses are never shown together: one depends on listening being
// false, the other on it being true. showAddresses sets just the text and leaves visibility to
// this method.
void CompanionWindow::showProblem()
{
    m_problem->setVisible(!m_model.listening());
    m_problemText->setText(m_model.problemText());
    // No addresses to give while nothing listens.
    m_addresses->setVisible(m_model.listening());
}

// Throws the rows away and makes one widget per phone, in model order, so that a row's place in
// m_phoneRows equals its row in the model. updatePhone relies on that match.
void CompanionWindow::rebuildPhones()
{
    clear(m_phoneRows);
    const QAbstractItemModel *phones = m_model.phones();
    m_noPhones->setVisible(phones->rowCount() == 0);
    for (int row = 0; row < phones->rowCount(); ++row) {
        const QModelIndex index = phones->index(row, 0);
        const QString id = index.data(PhoneList::idRole).toString();
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("phone%1").arg(row));
        // Lets showForgetting tell which row the model is asking about without counting on row
        // numbers.
        line->setProperty("pairingId", id);
        auto *column = new QVBoxLayout(line);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *top = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = plain(QString(), line);
        name->setObjectName(QStringLiteral("name"));
        texts->addWidget(name);
        auto *detail = quiet(QString(), line);
        detail->setObjectName(QStringLiteral("detail"));
        texts->addWidget(detail);
        top->addLayout(texts, 1);
        column->addLayout(top);
        // A phone that cannot be forgotten gets neither the button nor the question, and
        // showForgetting passes over such a row.
        if (index.data(PhoneList::forgettableRole).toBool()) {
            auto *forget = new QPushButton(QStringLiteral("Olvidar"), line);
            forget->setObjectName(QStringLiteral("forget"));
            top->addWidget(forget, 0, Qt::AlignVCenter);
            // Captures the id and not the row, so the request names the same phone whatever
            // happens to the order of the list.
            connect(forget, &QPushButton::clicked, &m_model, [this, id] { m_model.requestForget(id); });
            // Asked inline, under the phone it is about: it must pair again with the code.
            QPushButton *cancel = nullptr;
            QPushButton *accept = nullptr;
            QFrame *confirm = question(QStringLiteral("¿Olvidar «%1»? Tendrá que emparejarse otra vez con el código.")
                                           .arg(index.data(PhoneList::nameRole).toString()),
                                       QStringLiteral("Olvidar"), line, &cancel, &accept);
            confirm->setObjectName(QStringLiteral("confirmForget"));
            accept->setObjectName(QStringLiteral("confirmForgetAccept"));
            column->addWidget(confirm);
            connect(cancel, &QPushButton::clicked, &m_model, &CompanionWindowModel::cancelForget);
            connect(accept, &QPushButton::clicked, &m_model, &CompanionWindowModel::confirmForget);
        }
        m_phoneRows->addWidget(line);
        // After addWidget, because updatePhone finds the line through the layout; called earlier
        // it would find nothing and the labels would stay empty.
        updatePhone(row);
    }
    // The new question frames have not been hidden yet. This hides those that are not being asked
    // and brings back the one that was open before the rebuild.
    showForgetting();
}

// Rewrites the two texts of a row in place. A row not in the layout is ignored. The labels are
// found by the names rebuildPhones gives them and used without a null check, so the names must
// change in both places. The search starts at the line taken from the layout, since rows waiting
// for deletion can bear the same names.
void CompanionWindow::updatePhone(int row)
{
    QLayoutItem *item = m_phoneRows->itemAt(row);
    if (!item || !item->widget())
        return;
    QWidget *line = item->widget();
    const QModelIndex index = m_model.phones()->index(row, 0);
    line->findChild<QLabel *>(QStringLiteral("name"))->setText(index.data(PhoneList::nameRole).toString());
    line->findChild<QLabel *>(QStringLiteral("detail"))->setText(index.data(PhoneList::detailRole).toString());
}

void CompanionWindow::showForgetting()
{
    for (int row = 0; row < m_phoneRows->count(); ++row) {
        QWidget *line = m_phoneRows->itemAt(row)->widget();
        auto *confirm = line ? line->findChild<QFrame *>(QStringLiteral("confirmForget")) : nullptr;
        if (!confirm)
            continue;
        // One id is compared with each row, so opening a question on another phone closes the
        // earlier one in the same pass, and frees its button.
        const bool asking = line->property("pairingId").toString() == m_model.forgetting();
        confirm->setVisible(asking);
        line->findChild<QPushButton *>(QStringLiteral("forget"))->setEnabled(!asking);
    }
}

void CompanionWindow::showChoice()
{
    m_chooser->setVisible(m_model.choosing());
    if (!m_model.choosing())
        return;
    m_choiceText->setText(m_model.choiceText());
    // The phones there now; one already picked stays picked while it is there.
    const QAbstractButton *picked = m_choiceGroup->checkedButton();
    // 0 means nothing was picked, which works as long as no connected phone has session 0. The
    // number is read before the buttons are removed, because the button it comes from is about to
    // go.
    const quint64 kept = picked ? picked->property("session").toULongLong() : 0;
    // The old buttons live on until the event loop deletes them, so they leave the group now;
    // otherwise checkedButton() could still answer with one of them.
    for (QAbstractButton *button : m_choiceGroup->buttons())
        m_choiceGroup->removeButton(button);
    clear(m_choiceRows);
    for (const ConnectedPhone &phone : m_model.choices()) {
        auto *option = new QRadioButton(buttonText(CompanionWindowModel::phoneLabel(phone)), m_chooser);
        option->setObjectName(QStringLiteral("choice%1").arg(phone.session));
        option->setProperty("session", QVariant::fromValue(phone.session));
        // Set before the button joins the group, so the group sends no buttonToggled for it. A
        // kept phone that has left matches no option, and then nothing is picked.
        option->setChecked(phone.session == kept);
        m_choiceGroup->addButton(option);
        m_choiceRows->addWidget(option);
    }
    // Needed because the kept pick was restored without a signal, and because a pick that is gone
    // must disable the button again.
    m_sendChosen->setEnabled(m_choiceGroup->checkedButton() != nullptr);
}

void CompanionWindow::showAddresses()
{
    const QStringList addresses = m_model.addresses();
    m_addresses->setText(addresses.isEmpty() ? QStringLiteral("Sin dirección en la red")
                                             : QStringLiteral("Se puede llegar en %1").arg(addresses.join(QStringLiteral(", "))));
}

// Works as rebuildPhones does: lines in model order, made with empty texts, then filled by
// updateSend once they are in the layout.
void CompanionWindow::rebuildSends()
{
    clear(m_sendRows);
    const QAbstractItemModel *sends = m_model.sends();
    for (int row = 0; row < sends->rowCount(); ++row) {
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("send%1").arg(row));
        auto *grid = new QVBoxLayout(line);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(2);
        auto *top = new QHBoxLayout;
        auto *name = plain(QString(), line);
        name->setObjectName(QStringLiteral("name"));
        auto *phone = quiet(QString(), line);
        phone->setObjectName(QStringLiteral("phone"));
        phone->setWordWrap(false);
        auto *status = quiet(QString(), line);
        status->setObjectName(QStringLiteral("status"));
        status->setWordWrap(false);
        top->addWidget(name);
        top->addWidget(phone, 1);
        top->addWidget(status);
        grid->addLayout(top);
        auto *bar = new QProgressBar(line);
        bar->setObjectName(QStringLiteral("progress"));
        // The bar counts in thousandths, so that it moves smoothly; updateSend scales the model's
        // fraction to match, and the two figures must agree.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setMaximumHeight(6);
        grid->addWidget(bar);
        m_sendRows->addWidget(line);
        updateSend(row);
    }
}

// Like updatePhone, ignores a row that has no line yet and depends on the object names given in
// rebuildSends.
void CompanionWindow::updateSend(int row)
{
    QLayoutItem *item = m_sendRows->itemAt(row);
    if (!item || !item->widget())
        return;
    QWidget *line = item->widget();
    const QModelIndex index = m_model.sends()->index(row, 0);
    line->findChild<QLabel *>(QStringLiteral("name"))->setText(index.data(SendList::nameRole).toString());
    line->findChild<QLabel *>(QStringLiteral("phone"))->setText(index.data(SendList::phoneRole).toString());
    line->findChild<QLabel *>(QStringLiteral("status"))->setText(index.data(SendList::statusRole).toString());
    // The fraction is cut, not rounded: 0.4256 gives 425, and 0.9999 gives 999, so the bar is not
    // full until the model says 1.
    line->findChild<QProgressBar *>(QStringLiteral("progress"))->setValue(int(index.data(SendList::progressRole).toDouble() * 1000));
}

// Arrivals get their texts while the line is built, so there is no update method beside this one:
// a row is drawn again when rows come or go.
void CompanionWindow::rebuildArrivals()
{
    clear(m_arrivalRows);
    const QAbstractItemModel *arrivals = m_model.arrivals();
    m_noArrivals->setVisible(arrivals->rowCount() == 0);
    for (int row = 0; row < arrivals->rowCount(); ++row) {
        const QModelIndex index = arrivals->index(row, 0);
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("arrival%1").arg(row));
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = plain(index.data(ArrivalList::nameRole).toString(), line);
        name->setObjectName(QStringLiteral("name"));
        texts->addWidget(name);
        auto *detail = quiet(QStringLiteral("%1 · %2").arg(index.data(ArrivalList::sizeRole).toString(),
                                                           index.data(ArrivalList::timeRole).toString()), line);
        detail->setObjectName(QStringLiteral("detail"));
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        auto *open = new QPushButton(QStringLiteral("Abrir"), line);
        auto *show = new QPushButton(QStringLiteral("Mostrar en carpeta"), line);
        layout->addWidget(open);
        layout->addWidget(show);
        // Capturing the row number works here because each insertion or removal rebuilds the list,
        // giving the buttons fresh numbers. If rows were ever kept across such a change, a button
        // would open another file than the one it stands beside.
        connect(open, &QPushButton::clicked, &m_model, [this, row] { m_model.openArrival(row); });
        connect(show, &QPushButton::clicked, &m_model, [this, row] { m_model.showArrivalInFolder(row); });
        m_arrivalRows->addWidget(line);
    }
}

} // namespace portal::companion
