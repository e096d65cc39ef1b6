// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace portal {

// Keeps the device from suspending (and its session from going idle) while at least one Hold
// lives. The first hold asks the desktop for an inhibitor, the last one to go gives it back; holds
// taken meanwhile share it. Every D-Bus call is asynchronous: a hold is taken and dropped at once,
// and the inhibitor follows when the bus answers. Main thread only.
//
// Asked of, in order: the desktop portal (the only one a sandboxed program may use), the screen
// saver service (the session's own idle inhibitor, which also keeps idle-driven suspend away),
// logind on the system bus. Where none answers, the device may sleep; the notice says so once.
class KeepAwake final : public QObject {
    Q_OBJECT
public:
    enum class Means { none, portal, screenSaver, logind };
    Q_ENUM(Means)

    // One claim on the inhibitor, given back when it goes (or reset). Empty when default-made or
    // moved from; outliving its KeepAwake is harmless.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold() { reset(); }

        void reset();
        bool holds() const { return !m_owner.isNull(); }

    private:
        friend class KeepAwake;
        explicit Hold(KeepAwake *owner) : m_owner(owner) {}
        QPointer<KeepAwake> m_owner;
    };

    // `appId` names the program to the services that ask (the screen saver, logind); `reason` is
    // what the desktop may show a person about the inhibitor.
    KeepAwake(QString appId, QString reason, QDBusConnection session, QDBusConnection system, QObject *parent = nullptr);
    ~KeepAwake() override;

    [[nodiscard]] Hold hold();
    int holders() const { return m_holders; }
    // What keeps the device awake now; none while nothing is held, or being asked for.
    Means means() const { return m_means; }
    // Called the first time no service could be asked (never again for this object).
    void setUnavailableNotice(std::function<void()> notice) { m_notice = std::move(notice); }

    // The process-wide one the application installs; null until then (and in tests that do not).
    static KeepAwake *instance();
    static void setInstance(KeepAwake *awake);
    // A hold on the installed one, or an empty hold where none is installed.
    static Hold holdInstalled();

Q_SIGNALS:
    void meansChanged();

private:
    void take();
    void give();
    QCoro::Task<> acquire();
    static QCoro::Task<QDBusMessage> ask(QDBusConnection bus, QDBusMessage call);
    QDBusMessage portalInhibit() const;
    QDBusMessage screenSaverInhibit() const;
    QDBusMessage logindInhibit() const;
    bool takePortal(const QDBusMessage &reply);
    bool takeScreenSaver(const QDBusMessage &reply);
    bool takeLogind(const QDBusMessage &reply);
    void setMeans(Means means);
    void releaseHeld();

    QString m_appId;
    QString m_reason;
    QDBusConnection m_session;
    QDBusConnection m_system;
    std::function<void()> m_notice;
    bool m_noticeGiven = false;

    int m_holders = 0;
    bool m_asking = false;
    Means m_means = Means::none;
    QDBusObjectPath m_request;          // the portal's handle
    uint m_cookie = 0;                  // the screen saver's
    QDBusUnixFileDescriptor m_fd;       // logind's: the inhibitor lasts while it is open
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace portal
