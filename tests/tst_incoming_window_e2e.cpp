// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// A picture sent by the real companion, shown by the incoming overlay in an offscreen window:
// grabbed while it arrives (the card with its thumbnail and "Llegando del Mac: ") and once saved
// ("Guardado en Fotos"). Runs in the private network namespace.
#include "CompanionProcess.h"
#include "FrameClock.h"
#include "LinkE2E.h"
#include "PortalTheme.h"
#include "Required.h"
#include "TestMain.h"

#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TarvokPortal_InboxPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)

using namespace portal::test;

namespace {

// The card's middle in the window, and the colour there.
QColor cardCentre(QQuickItem *card, const QImage &shot)
{
    const QPointF centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
    return shot.pixelColor(centre.toPoint());
}

QString statusText(QQuickItem *root)
{
    auto *status = root->findChild<QQuickItem *>(QStringLiteral("status"));
    return status ? status->property("text").toString() : QString();
}

} // namespace

class TestIncomingWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        PORTAL_REQUIRE_NETNS();
    }

    void pictureArrivesOnScreen()
    {
        // A blue picture, so its thumbnail is easy to tell from the dimmed screen.
        QTemporaryDir files;
        const QString picture = files.filePath(QStringLiteral("Lago.jpg"));
        QImage blue(900, 600, QImage::Format_RGB32);
        blue.fill(QColor(20, 90, 230));
        QVERIFY(blue.save(picture, "JPEG", 92));

        const QString name = QStringLiteral("Pantalla %1").arg(QCoreApplication::applicationPid());
        E2E phone(QStringLiteral("373737"));
        phone.photos.setStatus(portal::PhotoStore::Status::authorized);
        portal::Scheduler::setInstance(&phone.clock);
        PortalClient &client = phone.make();

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(":/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("phoneInbox"), client.inbox());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport TarvokPortal.Inbox\n"
                          "Rectangle { color: 'black'; IncomingFromMac { anchors.fill: parent;"
                          " inbox: phoneInbox; arrivalStyle: '' } }",
                          QUrl(QStringLiteral("file:///e2e/window.qml")));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(390, 844);
        root->setSize(QSizeF(390, 844));
        root->setParentItem(window.contentItem());
        window.show();
        auto *card = root->findChild<QQuickItem *>(QStringLiteral("card"));
        QVERIFY(card);

        // Grabbed the moment the thumbnail is in, before the file is complete; the entrance is
        // played out on virtual time first.
        QImage arriving;
        QString arrivingText;
        QObject::connect(client.inbox(), &PortalInbox::currentChanged, root.get(), [&] {
            const auto &current = client.inbox()->current();
            if (!arriving.isNull() || !current || current->image.isNull() || current->done)
                return;
            phone.clock.advance(1.5);
            for (QObject *motion : root->findChildren<QObject *>())
                if (motion->metaObject()->indexOfMethod("tick()") >= 0)
                    QMetaObject::invokeMethod(motion, "tick");
            arriving = window.grabWindow();
            arrivingText = statusText(root.get());
        });

        CompanionProcess companion({QStringLiteral("--code"), QStringLiteral("373737"), QStringLiteral("--name"), name,
                                    QStringLiteral("--send"), picture});
        QVERIFY(companion.waitForLine(QStringLiteral("^Advertised as")));
        QVERIFY(onlyServiceIs(name));
        QVERIFY(phone.reach(LinkState::connected(name)));

        QTRY_VERIFY_WITH_TIMEOUT(!arriving.isNull(), 20000);
        QCOMPARE(arrivingText, QStringLiteral("Llegando del Mac: Lago.jpg"));
        const QColor atCard = cardCentre(card, arriving);
        QVERIFY2(atCard.blue() > 180 && atCard.red() < 80, qPrintable(atCard.name()));
        // Away from the card and the glow at the left edge, the screen is dimmed black.
        QVERIFY(qGray(arriving.pixel(375, 830)) < 60);
        if (!qEnvironmentVariableIsEmpty("PORTAL_GRAB_DIR"))
            arriving.save(qEnvironmentVariable("PORTAL_GRAB_DIR") + QStringLiteral("/arriving.png"));

        QTRY_VERIFY_WITH_TIMEOUT(client.inbox()->current() && client.inbox()->current()->done, 20000);
        QVERIFY(*client.inbox()->current()->done);
        QVERIFY2(companion.waitForLine(QStringLiteral("^Phone kept Lago\\.jpg")), qPrintable(companion.output()));
        const QImage saved = window.grabWindow();
        QCOMPARE(statusText(root.get()), QStringLiteral("Guardado en Fotos"));
        QVERIFY(cardCentre(card, saved).blue() > 180);

        phone.clock.advance(2.4);
        QTRY_VERIFY(!client.inbox()->current());
        QVERIFY(!root->findChild<QQuickItem *>(QStringLiteral("cardGroup"))->isVisible());
        portal::Scheduler::setInstance(nullptr);
    }
};

PORTAL_GUI_TEST_MAIN(TestIncomingWindow)
#include "tst_incoming_window_e2e.moc"
