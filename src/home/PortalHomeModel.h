// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include "AccessBanner.h"
#include "FloatingCard.h"
#include "HomeGrid.h"
#include "HomeNotices.h"
#include "ItemSender.h"
#include "PhotoLibrary.h"
#include "PortalItem.h"
#include "Scheduler.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class PortalClient;

namespace portal {

class DocumentList;

// The home screen's backend: the gestures' decisions, the launch and its send, and the portal's
// response. The grid (grid), the lifted card (card), the toast and banner (notices) and the
// access banner are objects of their own, and what an item sends is the ItemSender's. QML draws
// it and forwards the gestures; every timing runs on the scheduler given at construction, and
// every animated value is computed for the scheduler's now, so tests drive the whole screen on
// virtual time without QML. Main thread only.
class PortalHomeModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the home screen's model")

    // The grid: its lists, the tab shown, the cell side and the cells' frames.
    Q_PROPERTY(portal::HomeGrid *grid READ grid CONSTANT)
    Q_PROPERTY(bool showPairing READ showPairing WRITE setShowPairing NOTIFY showPairingChanged)
    Q_PROPERTY(bool showFiles READ showFiles WRITE setShowFiles NOTIFY showFilesChanged)
    // The banner asking for the photo library.
    Q_PROPERTY(portal::AccessBanner *accessBanner READ accessBanner CONSTANT)

    // The lifted card and its animated values at the scheduler's now.
    Q_PROPERTY(portal::FloatingCard *card READ card CONSTANT)
    // The card's left edge while dragged (a number), or null.
    Q_PROPERTY(QVariant dragX READ dragXValue NOTIFY dragXChanged)
    Q_PROPERTY(bool launching READ launching NOTIFY launchingChanged)
    Q_PROPERTY(int liftTick READ liftTick NOTIFY liftTickChanged)
    Q_PROPERTY(int sentTick READ sentTick NOTIFY sentTickChanged)

    // The portal's response at the scheduler's now.
    Q_PROPERTY(double portalOpenness READ portalOpenness NOTIFY portalOpennessChanged)
    Q_PROPERTY(double contentPress READ contentPress NOTIFY contentPressChanged)
    Q_PROPERTY(double blurRadius READ blurRadius NOTIFY contentPressChanged)
    Q_PROPERTY(double contentScale READ contentScale NOTIFY contentPressChanged)
    // True exactly while a launch is in flight, a card is dragged or a card value still moves:
    // only then does the view need frames (and call tick() on each).
    Q_PROPERTY(bool timelineRunning READ timelineRunning NOTIFY timelineRunningChanged)

    // The toast and the received banner.
    Q_PROPERTY(portal::HomeNotices *notices READ notices CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)

public:
    struct Options {
        bool autotap = false;      // "--autotap": throw the first item 1 s after every connection
        bool reduceMotion = false; // the grid neither blurs nor scales
    };

    static constexpr double autotapDelay = 1;

    // The client, library, documents and scheduler must outlive the model.
    PortalHomeModel(PortalClient &client, PhotoLibrary &library, DocumentList &documents,
                    Scheduler &scheduler, Options options, QObject *parent = nullptr);
    ~PortalHomeModel() override;

    HomeGrid *grid() { return &m_grid; }
    bool showPairing() const { return m_showPairing; }
    void setShowPairing(bool value);
    bool showFiles() const { return m_showFiles; }
    void setShowFiles(bool value);
    AccessBanner *accessBanner() { return &m_accessBanner; }

    FloatingCard *card() { return &m_card; }
    const FloatingCard &card() const { return m_card; }
    std::optional<double> dragX() const { return m_dragX; }
    QVariant dragXValue() const { return m_dragX ? QVariant(*m_dragX) : QVariant(); }
    std::optional<double> launchStart() const { return m_launchStart; }
    bool launching() const { return m_launchStart.has_value(); }
    int liftTick() const { return m_liftTick; }
    int sentTick() const { return m_sentTick; }

    double portalOpenness() const { return m_shown.openness; }
    double contentPress() const { return m_shown.press; }
    double blurRadius() const;
    double contentScale() const;
    bool timelineRunning() const { return m_shown.running; }

    HomeNotices *notices() { return &m_notices; }
    bool reduceMotion() const { return m_options.reduceMotion; }

    // The cell wiring (a cell reports its frame to the grid): the tap, the accessibility action
    // (no guard) and the hold gesture's three callbacks with their guards.
    Q_INVOKABLE void tap(const QString &id);
    Q_INVOKABLE void sendToMac(const QString &id);
    Q_INVOKABLE void holdBegan(const QString &id);
    Q_INVOKABLE void holdChanged(const QString &id, const QSizeF &translation);
    Q_INVOKABLE void holdEnded(const QString &id, const QSizeF &translation, const QVariant &velocity);

    // The gesture and launch operations.
    Q_INVOKABLE void lift(const QString &id);
    void lift(const PortalItem &item);
    Q_INVOKABLE void follow(const QSizeF &translation);
    Q_INVOKABLE void release(const QSizeF &translation, const QSizeF &velocity);
    Q_INVOKABLE void settleBack();
    Q_INVOKABLE void launch(const QSizeF &velocity);

    // Recomputes the animated and derived values for the scheduler's now.
    Q_INVOKABLE void tick();

    // Lifecycle hooks of the screen.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void windowActivated();
    Q_INVOKABLE void importFiles(const QList<QUrl> &urls);

Q_SIGNALS:
    void showPairingChanged();
    void showFilesChanged();
    void dragXChanged();
    void launchingChanged();
    void liftTickChanged();
    void sentTickChanged();
    void portalOpennessChanged();
    void contentPressChanged();
    void timelineRunningChanged();

private:
    // What the properties last reported, so a change is announced once.
    struct Shown {
        double openness = 0;
        double press = 0;
        bool running = false;
    };

    void refresh();
    void setDragX(std::optional<double> dragX);
    void setLaunchStart(std::optional<double> start);
    void linkStateChanged();
    void lastSavedChanged();
    QCoro::Task<> sendTask(PortalItem item, QImage cardImage);
    QCoro::Task<> loadDocs();

    PortalClient &m_client;
    PhotoLibrary &m_library;
    DocumentList &m_documents;
    Scheduler &m_scheduler;
    Options m_options;
    ItemSender m_sender;
    HomeNotices m_notices;
    AccessBanner m_accessBanner;
    HomeGrid m_grid;

    bool m_showPairing = false;
    bool m_showFiles = false;

    FloatingCard m_card;
    std::optional<double> m_dragX;
    std::optional<double> m_launchStart;
    int m_liftTick = 0;
    int m_sentTick = 0;
    Shown m_shown;

    QString m_lastSavedId;
    bool m_wasConnected = false;

    DelayedCall m_settleDone;
    DelayedCall m_cleanup;
    DelayedCall m_autotap;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace portal
