// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "Scheduler.h"
#include "SecureStore.h"

#include <functional>
#include <memory>
#include <optional>

namespace portal {

// A store that does not wait for ever. The desktop's credential service may stop to ask the user
// something (unlock a keyring) with nobody at the screen; a command run from a terminal must then
// say so, and after a bounded wait keep the value in the private file instead, for that call and
// every later one. Reads and writes that answer in time are the inner store's own.
class PatientStore final : public SecureStore {
public:
    struct Patience {
        double sayAfter = 2.0;  // seconds without an answer before waiting() is called, once
        double giveUpAfter = 60.0; // after the first call began, for all calls together
        std::function<void()> waiting;
    };

    PatientStore(SecureStore &inner, SecretFiles files, Scheduler &scheduler, Patience patience);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;

    // Whether some call was given up on and answered from the file.
    bool gaveUp() const { return m_gaveUp; }

private:
    template <typename T>
    QCoro::Task<std::optional<T>> inTime(QCoro::Task<T> task);

    SecureStore &m_inner;
    SecretFiles m_files;
    Scheduler &m_scheduler;
    Patience m_patience;
    bool m_said = false;
    bool m_gaveUp = false;
    std::optional<double> m_deadline;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace portal
