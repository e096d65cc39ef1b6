// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// The client over the real browser and TLS connections, for tests inside the private network
// namespace: memory secrets, a fake photo store and virtual time for its retries.
#include "LinkFakes.h"
#include "ServiceDiscovery.h"
#include "VirtualScheduler.h"
#include "FakePhotoStore.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace portal::test {

class E2E {
public:
    explicit E2E(const QString &code)
    {
        settingsFile = settingsDir.filePath(QStringLiteral("settings.ini"));
        secrets.values[QStringLiteral("portalCode")] = code;
    }
    ~E2E()
    {
        client.reset();
        settle();
    }

    PortalClient &make(bool autoSend = false)
    {
        portal::LinkSeams seams = portal::LinkSeams::system();
        seams.autoSend = autoSend;
        seams.scheduler = &clock;
        seams.photos = library ? library : &photos;
        seams.secrets = &secrets;
        seams.settingsFile = settingsFile;
        client = std::make_unique<PortalClient>(seams);
        QObject::connect(client.get(), &PortalClient::stateChanged, [this] { states.append(client->state()); });
        return *client;
    }

    // Waits for the state, moving virtual time on by the retry delay whenever the link is down.
    bool reach(const LinkState &target, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] {
            if (client->state() == target)
                return true;
            if (client->state().kind() == LinkState::Case::failed)
                clock.advance(PortalClient::retryDelay);
            return false;
        }, timeoutMs);
    }

    portal::VirtualScheduler clock;
    portal::FakePhotoStore photos;
    portal::PhotoStore *library = nullptr; // when set, used instead of photos
    MemorySecureStore secrets;
    QTemporaryDir settingsDir;
    QString settingsFile;
    QList<LinkState> states;
    std::unique_ptr<PortalClient> client;
};

// Until a browse shows this companion alone, so nothing left from an earlier case is found first.
// The daemon's cache can list a companion that has just quit a moment after the live one (and
// again to a new browser) until its records are confirmed gone, so "alone" must hold for a while.
inline bool onlyServiceIs(const QString &name)
{
    constexpr int aloneMs = 2000;
    portal::ServiceBrowser browser(QStringLiteral("_tarvok._tcp"));
    browser.start();
    QElapsedTimer alone;
    return QTest::qWaitFor([&] {
        const auto results = browser.results();
        if (results.size() != 1 || results.constFirst().name != name) {
            alone.invalidate();
            return false;
        }
        if (!alone.isValid())
            alone.start();
        return alone.hasExpired(aloneMs);
    }, 30000);
}

} // namespace portal::test
