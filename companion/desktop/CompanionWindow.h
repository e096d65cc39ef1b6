// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace portal::companion {

class CompanionWindowModel;

// The window "Tarvok": a view of CompanionWindowModel in the platform's widgets and palette.
class CompanionWindow final : public QWidget {
    Q_OBJECT
public:
    explicit CompanionWindow(CompanionWindowModel &model, QWidget *parent = nullptr);

    // Opens the file dialog (several files); what is chosen is sent.
    void chooseFiles();
    // Whether closing the window only hides it (a tray holds the program).
    void setHidesOnClose(bool hides) { m_hidesOnClose = hides; }
    // The settings, below the rest under their heading; the window takes it.
    void addSettings(QWidget *settings);

Q_SIGNALS:
    void closedForGood();
    void diagnosisRequested();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void showCode();
    void showLink();
    void showProblem();
    void fitHeight();
    void showAddresses();
    void rebuildPhones();
    void updatePhone(int row);
    void showForgetting();
    void showChoice();
    void rebuildSends();
    void updateSend(int row);
    void rebuildArrivals();

    CompanionWindowModel &m_model;
    QLabel *m_code = nullptr;
    QPushButton *m_newCode = nullptr;
    QFrame *m_confirm = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_phone = nullptr;
    QLabel *m_addresses = nullptr;
    QFrame *m_problem = nullptr;
    QLabel *m_problemText = nullptr;
    QLabel *m_noPhones = nullptr;
    QVBoxLayout *m_phoneRows = nullptr;
    QComboBox *m_style = nullptr;
    QFrame *m_chooser = nullptr;
    QLabel *m_choiceText = nullptr;
    QVBoxLayout *m_choiceRows = nullptr;
    QButtonGroup *m_choiceGroup = nullptr;
    QPushButton *m_sendChosen = nullptr;
    QVBoxLayout *m_sendRows = nullptr;
    QLabel *m_noArrivals = nullptr;
    QVBoxLayout *m_arrivalRows = nullptr;
    QVBoxLayout *m_layout = nullptr;
    bool m_hidesOnClose = false;
    int m_contentHeight = 0; // what the content needed when the window was last fitted to it
};

} // namespace portal::companion
