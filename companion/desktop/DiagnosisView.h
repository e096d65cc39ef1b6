// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Diagnosis.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace portal::companion {

// "Diagnóstico": why a phone cannot find this computer, step by step, with what to do. Runs the
// checks when shown and again on "Repetir".
class DiagnosisView final : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosisView(DiagnosisTarget target, QWidget *parent = nullptr, Scheduler &scheduler = Scheduler::instance());

    void start();

private:
    void addStep(const DiagnosisResult &result);
    void showFinished();
    void fitText();

    Diagnosis m_diagnosis;
    QLabel *m_summary = nullptr;
    QVBoxLayout *m_steps = nullptr;
    QPushButton *m_again = nullptr;
};

// "tarvok-companion diagnose [--name NAME] [--port N]": the same checks for the terminal, against
// the desktop companion's kept name and the default port unless told others. The exit status is 0
// when every step passes.
int runDiagnose(int argc, char **argv, quint16 defaultPort);

} // namespace portal::companion
