// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeepAwake.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QRandomGenerator>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

#include <utility>

namespace portal {

namespace {

// Keeps a count of live holds and turns it into one inhibitor obtained over D-Bus. The first claim
// starts a coroutine that asks the portal, then the screen saver, then logind, and stops at the
// first usable reply. What that reply carried (a request path, a cookie or a descriptor) is
// stored, because giving the inhibitor back needs it. Claims and the coroutine share the count,
// the asking flag and the current means, so a claim that comes or goes while a call is in flight
// changes only the count, and the coroutine settles the result when it ends.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");

// The portal's flags: 4 keeps the system from suspending, 8 the session from going idle.
constexpr uint suspendAndIdle = 4 | 8;

// A plain pointer that owns nothing; the destructor clears it if it still names the object being
// destroyed.
KeepAwake *installed = nullptr;

} // namespace

// The claim changes hands without touching the count: the source is left null, so its destructor
// gives nothing back.
KeepAwake::Hold::Hold(Hold &&other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
{
}

KeepAwake::Hold &KeepAwake::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        // The new claim is counted before the old one goes, so replacing a hold never lets go.
        QPointer<KeepAwake> previous = std::exchange(m_owner, std::exchange(other.m_owner, nullptr));
        // If both holds belong to the same KeepAwake, the count goes from 2 to 1 here and the
        // inhibitor stays in place.
        if (previous)
            previous->give();
    }
    return *this;
}

void KeepAwake::Hold::reset()
{
    // The pointer is emptied before the claim is given back, so a second reset, or the destructor
    // after a reset, finds null and cannot lower the count twice.
    if (QPointer<KeepAwake> owner = std::exchange(m_owner, nullptr))
        owner->give();
}

KeepAwake::KeepAwake(QString appId, QString reason, QDBusConnection session, QDBusConnection system, QObject *parent)
    : QObject(parent)
    , m_appId(std::move(appId))
    , m_reason(std::move(reason))
    , m_session(std::move(session))
    , m_system(std::move(system))
{
}

KeepAwake::~KeepAwake()
{
    *m_alive = false;
    if (installed == this)
        installed = nullptr;
    // The flag set false above outlives this object, so an acquire still waiting for a reply stops
    // when it resumes instead of touching freed members.
    releaseHeld();
}

KeepAwake *KeepAwake::instance()
{
    return installed;
}

void KeepAwake::setInstance(KeepAwake *awake)
{
    installed = awake;
}

KeepAwake::Hold KeepAwake::holdInstalled()
{
    return installed ? installed->hold() : Hold();
}

KeepAwake::Hold KeepAwake::hold()
{
    take();
    // The constructor only stores the owner; the claim it stands for must already have been
    // counted by take().
    return Hold(this);
}

void KeepAwake::take()
{
    // Only a step from 0 to 1 can start a request. If the last hold goes and a new one comes while
    // a service is being asked, the count runs 1, 0, 1, and the asking flag prevents a second
    // request; the running one serves the new hold.
    if (m_holders++ == 0 && !m_asking && m_means == Means::none)
        acquire();
}

void KeepAwake::give()
{
    // The test for zero comes first so that the count can never become negative.
    if (m_holders == 0 || --m_holders > 0)
        return;
    // While a service is still being asked, its answer is given back as soon as it comes.
    releaseHeld();
}

QCoro::Task<> KeepAwake::acquire()
{
    // A copy of the shared flag lives in the coroutine's frame, so it can still be read after the
    // object is gone.
    const std::shared_ptr<bool> alive = m_alive;
    m_asking = true;
    // Each answer is read only once the object is known to be still here.
    const QDBusMessage fromPortal = co_await ask(m_session, portalInhibit());
    if (!*alive)
        co_return;
    bool held = takePortal(fromPortal);
    if (!held) {
        const QDBusMessage fromScreenSaver = co_await ask(m_session, screenSaverInhibit());
        if (!*alive)
            co_return;
        held = takeScreenSaver(fromScreenSaver);
    }
    if (!held) {
        const QDBusMessage fromLogind = co_await ask(m_system, logindInhibit());
        if (!*alive)
            co_return;
        held = takeLogind(fromLogind);
    }
    m_asking = false;
    // The exchange runs only when nothing was obtained; it marks the first failure, and later ones
    // find the flag already true and stay silent.
    if (!held && !std::exchange(m_noticeGiven, true) && m_notice)
        m_notice();
    // Every hold went while the answers were on their way.
    if (m_holders == 0)
        releaseHeld();
}

QCoro::Task<QDBusMessage> KeepAwake::ask(QDBusConnection bus, QDBusMessage call)
{
    // A missing bus is turned into an ordinary error reply, so the caller rejects it by type and
    // moves on to the next service.
    if (!bus.isConnected())
        co_return call.createErrorReply(QDBusError::Disconnected, QStringLiteral("no bus"));
    const QDBusMessage reply = co_await QDBusPendingCall(bus.asyncCall(call));
    co_return reply;
}

QDBusMessage KeepAwake::portalInhibit() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       QStringLiteral("org.freedesktop.portal.Inhibit"),
                                                       QStringLiteral("Inhibit"));
    QVariantMap options;
    options.insert(QStringLiteral("reason"), m_reason);
    // The portal builds the request's object path from this token, so a random number keeps one
    // request apart from another.
    options.insert(QStringLiteral("handle_token"), QStringLiteral("awake%1").arg(QRandomGenerator::global()->generate()));
    // No window of ours to name: the inhibitor belongs to the program.
    call << QString() << suspendAndIdle << options;
    return call;
}

QDBusMessage KeepAwake::screenSaverInhibit() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverService,
                                                       QStringLiteral("Inhibit"));
    call << m_appId << m_reason;
    return call;
}

QDBusMessage KeepAwake::logindInhibit() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath,
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    // One inhibitor covers both sleep and idle, and "block" holds them off for as long as it
    // exists, where "delay" would only postpone them briefly.
    call << QStringLiteral("sleep:idle") << m_appId << m_reason << QStringLiteral("block");
    return call;
}

bool KeepAwake::takePortal(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // A reply of another type casts to an empty path, which counts as a refusal and lets the next
    // service be tried.
    m_request = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst());
    if (m_request.path().isEmpty())
        return false;
    setMeans(Means::portal);
    return true;
}

bool KeepAwake::takeScreenSaver(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    m_cookie = reply.arguments().constFirst().toUInt();
    setMeans(Means::screenSaver);
    return true;
}

bool KeepAwake::takeLogind(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The member shares the reply's descriptor and keeps it open after the reply itself is
    // destroyed.
    m_fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!m_fd.isValid())
        return false;
    setMeans(Means::logind);
    return true;
}

void KeepAwake::setMeans(Means means)
{
    if (m_means == means)
        return;
    m_means = means;
    Q_EMIT meansChanged();
}

void KeepAwake::releaseHeld()
{
    switch (m_means) {
    case Means::none:
        return;
    case Means::portal: {
        // Answered or not, the request is closed on the portal's side; nothing waits for it.
        const QDBusMessage close = QDBusMessage::createMethodCall(portalService, m_request.path(),
                                                                  QStringLiteral("org.freedesktop.portal.Request"),
                                                                  QStringLiteral("Close"));
        m_session.asyncCall(close);
        m_request = {};
        break;
    }
    case Means::screenSaver: {
        QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverService,
                                                           QStringLiteral("UnInhibit"));
        call << m_cookie;
        m_session.asyncCall(call);
        m_cookie = 0;
        break;
    }
    case Means::logind:
        // Closing our copy of the descriptor ends logind's inhibitor.
        m_fd = {};
        break;
    }
    // During destruction the means is reset without the signal, so no slot is called on a
    // half-destroyed object.
    if (*m_alive)
        setMeans(Means::none);
    else
        m_means = Means::none;
}

} // namespace portal
