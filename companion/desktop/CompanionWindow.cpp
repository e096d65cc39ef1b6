// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompanionWindow.h"

#include "CompanionWindowModel.h"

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
#include <QStandardPaths>
#include <QVBoxLayout>

namespace portal::companion {

namespace {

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

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Secondary text in the palette's placeholder colour, which each palette keeps readable.
QLabel *quiet(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

CompanionWindow::CompanionWindow(CompanionWindowModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setWindowTitle(QStringLiteral("Tarvok"));
    setObjectName(QStringLiteral("companionWindow"));
    setAcceptDrops(true);
    setMinimumWidth(380);

    auto *layout = new QVBoxLayout(this);
    m_layout = layout;
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);

    layout->addWidget(heading(QStringLiteral("Código para el teléfono"), this));
    m_code = new QLabel(this);
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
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

    // Asked inline rather than in a modal dialog: phones must pair again afterwards.
    m_confirm = new QFrame(this);
    m_confirm->setObjectName(QStringLiteral("confirmNewCode"));
    m_confirm->setFrameShape(QFrame::StyledPanel);
    auto *confirmLayout = new QVBoxLayout(m_confirm);
    confirmLayout->addWidget(new QLabel(QStringLiteral("¿Hacer un código nuevo? Los teléfonos emparejados tendrán que escribirlo otra vez."), m_confirm));
    auto *confirmButtons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), m_confirm);
    auto *accept = new QPushButton(QStringLiteral("Hacer un código nuevo"), m_confirm);
    accept->setObjectName(QStringLiteral("confirmNewCodeAccept"));
    confirmButtons->addStretch();
    confirmButtons->addWidget(cancel);
    confirmButtons->addWidget(accept);
    confirmLayout->addLayout(confirmButtons);
    qobject_cast<QLabel *>(confirmLayout->itemAt(0)->widget())->setWordWrap(true);
    layout->addWidget(m_confirm);

    layout->addSpacing(4);
    m_state = heading(QString(), this);
    m_state->setObjectName(QStringLiteral("state"));
    m_phone = new QLabel(this);
    m_phone->setObjectName(QStringLiteral("phone"));
    auto *stateRow = new QHBoxLayout;
    stateRow->addWidget(m_state);
    stateRow->addWidget(m_phone, 1);
    layout->addLayout(stateRow);
    m_addresses = quiet(QString(), this);
    m_addresses->setObjectName(QStringLiteral("addresses"));
    m_addresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_addresses);

    auto *styleRow = new QHBoxLayout;
    styleRow->addWidget(new QLabel(QStringLiteral("Estilo de llegada en el teléfono"), this), 1);
    m_style = new QComboBox(this);
    m_style->setObjectName(QStringLiteral("style"));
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
    connect(send, &QPushButton::clicked, this, &CompanionWindow::chooseFiles);
    connect(m_style, &QComboBox::currentTextChanged, &m_model, &CompanionWindowModel::setStyle);

    connect(&m_model, &CompanionWindowModel::codeChanged, this, &CompanionWindow::showCode);
    connect(&m_model, &CompanionWindowModel::confirmingNewCodeChanged, this, &CompanionWindow::showCode);
    connect(&m_model, &CompanionWindowModel::linkChanged, this, &CompanionWindow::showLink);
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

    m_style->setCurrentText(m_model.style());
    showCode();
    showLink();
    showAddresses();
    rebuildSends();
    rebuildArrivals();
}

void CompanionWindow::addSettings(QWidget *settings)
{
    settings->setParent(this);
    m_layout->addSpacing(4);
    m_layout->addWidget(settings);
}

void CompanionWindow::chooseFiles()
{
    // Not exec(): the window and the link go on while the dialog is open.
    auto *dialog = new QFileDialog(this, QStringLiteral("Enviar archivos al teléfono"),
                                   QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Enviar"));
    connect(dialog, &QFileDialog::filesSelected, &m_model, &CompanionWindowModel::sendFiles);
    dialog->open();
}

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
    m_model.sendFiles(paths);
}

void CompanionWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (!m_hidesOnClose)
        Q_EMIT closedForGood();
}

void CompanionWindow::showCode()
{
    m_code->setText(m_model.codeText());
    m_confirm->setVisible(m_model.confirmingNewCode());
    m_newCode->setEnabled(!m_model.confirmingNewCode());
}

void CompanionWindow::showLink()
{
    m_state->setText(m_model.stateText());
    m_phone->setText(m_model.connected() ? QStringLiteral("desde %1").arg(m_model.phoneAddress()) : QString());
}

void CompanionWindow::showAddresses()
{
    const QStringList addresses = m_model.addresses();
    m_addresses->setText(addresses.isEmpty() ? QStringLiteral("Sin dirección en la red")
                                             : QStringLiteral("Se puede llegar en %1").arg(addresses.join(QStringLiteral(", "))));
}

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
        auto *name = new QLabel(line);
        name->setObjectName(QStringLiteral("name"));
        auto *status = quiet(QString(), line);
        status->setObjectName(QStringLiteral("status"));
        status->setWordWrap(false);
        top->addWidget(name, 1);
        top->addWidget(status);
        grid->addLayout(top);
        auto *bar = new QProgressBar(line);
        bar->setObjectName(QStringLiteral("progress"));
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setMaximumHeight(6);
        grid->addWidget(bar);
        m_sendRows->addWidget(line);
        updateSend(row);
    }
}

void CompanionWindow::updateSend(int row)
{
    QLayoutItem *item = m_sendRows->itemAt(row);
    if (!item || !item->widget())
        return;
    QWidget *line = item->widget();
    const QModelIndex index = m_model.sends()->index(row, 0);
    line->findChild<QLabel *>(QStringLiteral("name"))->setText(index.data(SendList::nameRole).toString());
    line->findChild<QLabel *>(QStringLiteral("status"))->setText(index.data(SendList::statusRole).toString());
    line->findChild<QProgressBar *>(QStringLiteral("progress"))->setValue(int(index.data(SendList::progressRole).toDouble() * 1000));
}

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
        auto *name = new QLabel(index.data(ArrivalList::nameRole).toString(), line);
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
        connect(open, &QPushButton::clicked, &m_model, [this, row] { m_model.openArrival(row); });
        connect(show, &QPushButton::clicked, &m_model, [this, row] { m_model.showArrivalInFolder(row); });
        m_arrivalRows->addWidget(line);
    }
}

} // namespace portal::companion
