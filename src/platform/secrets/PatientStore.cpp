// SPDX-License-Identifier: GPL-3.0-or-later
#include "PatientStore.h"

#include <coroutine>
#include <memory>

namespace portal {

namespace {

// The first of two outcomes: the inner task's value, or nothing when the time ran out. Whichever
// comes second finds the race decided and does nothing; the inner task runs on to its end.
template <typename T>
struct Race {
    bool decided = false;
    std::optional<T> value;
    std::coroutine_handle<> waiter;
    DelayedCall say;
    DelayedCall giveUp;

    void decide(std::optional<T> outcome)
    {
        if (decided)
            return;
        decided = true;
        value = std::move(outcome);
        say.cancel();
        giveUp.cancel();
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race)
{
    T value = co_await std::move(task);
    race->decide(std::move(value));
}

template <typename T>
struct Decided {
    std::shared_ptr<Race<T>> race;
    bool await_ready() const noexcept { return race->decided; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    std::optional<T> await_resume() const { return race->value; }
};

} // namespace

PatientStore::PatientStore(SecureStore &inner, SecretFiles files, Scheduler &scheduler, Patience patience)
    : m_inner(inner), m_files(std::move(files)), m_scheduler(scheduler), m_patience(std::move(patience))
{
}

template <typename T>
QCoro::Task<std::optional<T>> PatientStore::inTime(QCoro::Task<T> task)
{
    auto race = std::make_shared<Race<T>>();
    race->say = m_scheduler.after(m_patience.sayAfter, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock() && !std::exchange(m_said, true) && m_patience.waiting)
            m_patience.waiting();
    });
    // One budget for all calls together, so a keyring that answers each call late cannot add
    // its waits up.
    if (!m_deadline)
        m_deadline = m_scheduler.now() + m_patience.giveUpAfter;
    race->giveUp = m_scheduler.after(*m_deadline - m_scheduler.now(), [weak = std::weak_ptr<Race<T>>(race)] {
        if (auto decided = weak.lock())
            decided->decide(std::nullopt);
    });
    runInto(std::move(task), race);
    // Awaited by name: GCC 12 mishandles temporaries inside a co_await expression.
    Decided<T> decided{race};
    co_return co_await decided;
}

QCoro::Task<std::optional<QString>> PatientStore::read(QString key)
{
    // Once the keyring has kept us waiting past the limit, it is not asked again.
    if (m_gaveUp)
        co_return m_files.read(key);
    auto reading = inTime(m_inner.read(key));
    const std::optional<std::optional<QString>> answer = co_await std::move(reading);
    if (answer)
        co_return *answer;
    m_gaveUp = true;
    co_return m_files.read(key);
}

QCoro::Task<bool> PatientStore::write(QString key, QString value)
{
    if (m_gaveUp)
        co_return m_files.write(key, value);
    auto writing = inTime(m_inner.write(key, value));
    const std::optional<bool> answer = co_await std::move(writing);
    if (answer)
        co_return *answer;
    m_gaveUp = true;
    co_return m_files.write(key, value);
}

} // namespace portal
