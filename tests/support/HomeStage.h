// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// The home screen as a person sees it, for contact sheets and benchmarks (not for tests, which
// use the QML runner's driver).
#include "DocumentList.h"
#include "FrameClock.h"
#include "LinkFakes.h"
#include "PhotoImageManager.h"
#include "PhotoLibrary.h"
#include "PortalHomeModel.h"
#include "PortalImageProvider.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>
#include <memory>

namespace portal::test {

// The whole home screen in an offscreen window over a client on fakes, with virtual time: the
// sample grid while the library is empty, or the library's assets when the store lists some.
class HomeStage {
public:
    explicit HomeStage(bool connected, QList<PortalAsset> assets = {}, PhotoImageManager *images = nullptr)
    {
        portal::Scheduler::setInstance(&rig.clock);
        portal::visuals::setFrameClock([this] { return rig.clock.now(); });
        rig.photos.setStatus(portal::PhotoStore::Status::authorized);
        if (connected)
            rig.connected();
        else
            rig.make();
        rig.photos.setAssets(std::move(assets));
        library = std::make_unique<PhotoLibrary>(rig.photos, images);
        documents = std::make_unique<portal::DocumentList>();
        portal::test::settle();
        home = std::make_unique<portal::PortalHomeModel>(*rig.client, *library, *documents, rig.clock,
                                                         portal::PortalHomeModel::Options{});
        engine.addImportPath(QStringLiteral(":/qt/qml"));
        auto *provider = new portal::PortalImageProvider;
        provider->setLookup(QStringLiteral("item"), portal::PortalImageProvider::items(
                                                        library.get(), {home->grid()->samples(), home->grid()->docs()}));
        engine.addImageProvider(QStringLiteral("portal"), provider);
        engine.rootContext()->setContextProperty(QStringLiteral("stageHome"), home.get());
        engine.rootContext()->setContextProperty(QStringLiteral("stageClient"), rig.client.get());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport TarvokPortal.Home\n"
                          "PortalHomeView { home: stageHome; client: stageClient }",
                          QUrl(QStringLiteral("file:///screens/home.qml")));
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        window.resize(390, 844);
        root->setSize(QSizeF(390, 844));
        root->setParentItem(window.contentItem());
    }
    // Loads the view and shows the window; returns when the first frame is on screen.
    void show(double settleSeconds = 0.6)
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "the window was never shown\n");
        settle(settleSeconds);
    }
    ~HomeStage()
    {
        root.reset();
        home.reset();
        documents.reset();
        library.reset();
        portal::test::settle();
        portal::visuals::setFrameClock({});
        portal::Scheduler::setInstance(nullptr);
    }
    // Lets the window's own animations and image loads run, on real time.
    void settle(double seconds)
    {
        QTest::qWait(int(seconds * 1000));
    }
    void advance(double seconds)
    {
        for (double done = 0; done < seconds - 1e-9; done += 0.02) {
            rig.clock.advance(std::min(0.02, seconds - done));
            portal::test::settle();
        }
        home->tick();
    }
    QString firstId(int index = 0) const { return home->grid()->items()->items().at(index).id; }
    QImage grab()
    {
        home->tick();
        return window.grabWindow();
    }

    portal::test::LinkRig rig;
    std::unique_ptr<PhotoLibrary> library;
    std::unique_ptr<portal::DocumentList> documents;
    std::unique_ptr<portal::PortalHomeModel> home;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

} // namespace portal::test
