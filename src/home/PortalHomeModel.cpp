// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PortalHomeModel.h"

#include "Desktop.h"
#include "DocumentList.h"
#include "Haptics.h"
#include "Paths.h"
#include "PortalClient.h"
#include "PortalLog.h"
#include "PortalResponse.h"
#include "PlainText.h"
#include "PortalTheme.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QVariantMap>

#include <algorithm>

namespace portal {

namespace {

using visuals::Motion;

// Turns gestures on a cell into a card that is lifted, dragged and then either thrown at the
// portal or sprung back. lift() needs the cell's reported frame to make the card; follow(),
// release() and launch() do nothing without one. launch() plays its animation whether or not the
// Mac is connected and starts the send only when it is, so animation and send end independently.
// Delayed calls drop the card afterwards, and a new lift or launch first cancels a pending settle.
// Each step ends in refresh(), which recomputes what the view reads for the scheduler's now.
Motion springFast()
{
    return Motion::springy(PortalTheme::springFast().spring());
}

} // namespace

// The notices take the client's inbox by reference, so the client must already have one. The link
// state and the last saved id are read as baselines: a link already up is no new connection, and a
// file already kept loads no documents.
PortalHomeModel::PortalHomeModel(PortalClient &client, PhotoLibrary &library, DocumentList &documents,
                                 Scheduler &scheduler, Options options, QObject *parent)
    : QObject(parent), m_client(client), m_library(library), m_documents(documents), m_scheduler(scheduler),
      m_options(options), m_sender(client, &library), m_notices(*client.inbox(), scheduler),
      m_accessBanner(library), m_grid(library, documents)
{
    // The drag's pull on the portal is measured against the screen's width.
    connect(&m_grid, &HomeGrid::widthChanged, this, &PortalHomeModel::refresh);
    connect(&m_documents, &DocumentList::toast, &m_notices, &HomeNotices::show);
    connect(&m_client, &PortalClient::stateChanged, this, &PortalHomeModel::linkStateChanged);
    connect(m_client.inbox(), &PortalInbox::lastSavedChanged, this, &PortalHomeModel::lastSavedChanged);
    m_wasConnected = m_client.state().isConnected();
    if (const auto &saved = m_client.inbox()->lastSaved())
        m_lastSavedId = saved->idText();
    refresh();
}

// A sendTask() still waiting holds its own copy of the flag, which outlives the model and tells it
// to stop before it touches a member.
PortalHomeModel::~PortalHomeModel()
{
    *m_alive = false;
}

void PortalHomeModel::setShowPairing(bool value)
{
    if (m_showPairing == value)
        return;
    m_showPairing = value;
    Q_EMIT showPairingChanged();
}

void PortalHomeModel::setShowFiles(bool value)
{
    if (m_showFiles == value)
        return;
    m_showFiles = value;
    Q_EMIT showFilesChanged();
}

double PortalHomeModel::blurRadius() const
{
    return home::blurRadius(m_shown.press);
}

double PortalHomeModel::contentScale() const
{
    return home::contentScale(m_shown.press);
}

// The cell wiring.

void PortalHomeModel::tap(const QString &id)
{
    // A tap during a launch or while a card is up is dropped. If the cell has no known frame,
    // lift() makes no card and launch() returns without sending.
    if (m_launchStart || m_card.lifted())
        return;
    lift(id);
    launch(QSizeF(0, 0));
}

void PortalHomeModel::sendToMac(const QString &id)
{
    lift(id);
    launch(QSizeF(0, 0));
}

void PortalHomeModel::holdBegan(const QString &id)
{
    if (m_launchStart || m_card.lifted())
        return;
    lift(id);
}

void PortalHomeModel::holdChanged(const QString &, const QSizeF &translation)
{
    // Late moves of the gesture must not set dragX again once the launch has cleared it, or the
    // drag's pull would mix with the launch pulse.
    if (m_launchStart)
        return;
    follow(translation);
}

void PortalHomeModel::holdEnded(const QString &id, const QSizeF &translation, const QVariant &velocity)
{
    // Only the hold whose cell owns the lifted card may end it; the end of a hold on another cell
    // changes nothing.
    if (m_launchStart || m_card.itemId() != id || !m_card.lifted())
        return;
    // Without a velocity there is no throw to judge, so the card goes home wherever it was let go.
    if (velocity.isNull() || !velocity.isValid()) {
        settleBack();
        return;
    }
    QSizeF v;
    if (velocity.metaType() == QMetaType::fromType<QSizeF>()) {
        v = velocity.toSizeF();
    } else {
        // A plain script object {width, height}.
        const QVariantMap map = velocity.toMap();
        // A missing width or height reads as 0.
        v = QSizeF(map.value(QStringLiteral("width")).toDouble(), map.value(QStringLiteral("height")).toDouble());
    }
    release(translation, v);
}

// The gesture.

void PortalHomeModel::lift(const QString &id)
{
    if (const auto found = m_grid.item(id)) {
        lift(*found);
        return;
    }
    plog("[Portal] levantar, marco conocido:", m_grid.frames().contains(id));
}

void PortalHomeModel::lift(const PortalItem &item)
{
    const auto frame = m_grid.frames().constFind(item.id);
    plog("[Portal] levantar, marco conocido:", frame != m_grid.frames().constEnd());
    if (frame == m_grid.frames().constEnd())
        return;
    // A new card replaces one still springing home; that one's completion must not clear it.
    m_settleDone.cancel();
    m_card.lift({item, m_grid.thumb(item), *frame}, m_scheduler.now());
    ++m_liftTick;
    Q_EMIT liftTickChanged();
    Haptics::instance().lift();
    refresh();
}

void PortalHomeModel::follow(const QSizeF &translation)
{
    if (!m_card.lifted())
        return;
    m_card.follow(translation, m_scheduler.now());
    // A cell whose left edge is at 133, dragged by -100, gives a dragX of 33.
    setDragX(m_card.frame().left() + translation.width());
    refresh();
}

void PortalHomeModel::release(const QSizeF &translation, const QSizeF &velocity)
{
    if (!m_card.lifted())
        return;
    const double edgeX = m_card.frame().left() + translation.width();
    const double right = m_grid.right();
    plog("[Portal] soltar x:", edgeX, "vel:", velocity.width(), "ancho:", right);
    // With the edge at 33 and the grid's right at 390, the limit is 0.3 × 390 = 117, so even a
    // slow release launches; at 150 it takes a fast flick to the left.
    if (home::isThrow(edgeX, velocity.width(), right))
        launch(velocity);
    else
        settleBack();
}

void PortalHomeModel::settleBack()
{
    setDragX(std::nullopt);
    m_card.settle(m_scheduler.now());
    // The card is dropped only when the spring has ended; dropping it at once would cut its way
    // home short. The portal's pull does not wait, as dragX is already cleared.
    m_settleDone = m_scheduler.after(springFast().endTime(), [this] {
        m_card.drop();
        refresh();
    });
    refresh();
}

void PortalHomeModel::launch(const QSizeF &velocity)
{
    const bool connected = m_client.state().isConnected();
    plog("[Portal] lanzar, conectado:", connected);
    if (!m_card.lifted())
        return;
    setDragX(std::nullopt);
    // One reading serves both the pulse and the card's flight, so they start at the same instant.
    const double now = m_scheduler.now();
    setLaunchStart(now);
    // The launch owns the card from here; a settle still running must not clear it.
    m_settleDone.cancel();
    m_card.fly(home::launchOffset(m_card.frame(), m_card.targetY(), velocity), now);
    m_cleanup = m_scheduler.after(home::launchCleanup, [this] {
        m_card.drop();
        setLaunchStart(std::nullopt);
        refresh();
    });
    // Refreshing before the connection check turns timelineRunning on, so the view animates even
    // when nothing is sent.
    refresh();

    if (!connected) {
        m_notices.show(m_client.code() ? QStringLiteral("Buscando tu Mac… (solo animación)")
                             : QStringLiteral("Empareja tu Mac para enviar de verdad"));
        return;
    }
    // The item and picture go by value: the cleanup drops the card after 0.8 s, and the send may
    // take longer.
    sendTask(m_card.lifted()->item, m_card.image());
}

QCoro::Task<> PortalHomeModel::sendTask(PortalItem item, QImage cardImage)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Read before the item is moved into the sender, as the failure text below depends on it.
    const bool document = !item.fileURL.isEmpty();
    auto sending = m_sender.send(std::move(item), std::move(cardImage));
    const ItemSender::Result result = co_await sending;
    if (result.readable)
        plog("[Portal] resultado envío:", result.sent.value_or(QStringLiteral("falló")));
    // Up to here only locals are used after the await; everything below touches members, which are
    // gone if the model was destroyed meanwhile.
    if (!*alive)
        co_return;
    if (!result.readable) {
        m_notices.show(document ? QStringLiteral("No se pudo leer ese archivo") : QStringLiteral("No se pudo leer esa foto"));
        co_return;
    }
    if (result.sent) {
        ++m_sentTick;
        Q_EMIT sentTickChanged();
        Haptics::instance().success();
        // The name the Mac kept is its own text: nothing in it may hide or reorder what is read.
        m_notices.show(QStringLiteral("Llegó a tu Mac: ") + portal::text::withHiddenReplaced(*result.sent, QChar(u'\uFFFD')));
    } else {
        m_notices.show(QStringLiteral("No se pudo enviar. Prueba otra vez."));
    }
}

void PortalHomeModel::tick()
{
    refresh();
}

// Lifecycle hooks.

void PortalHomeModel::appeared()
{
    plog("[Portal] fotos:", m_grid.items()->count());
    loadDocs();
    if (m_library.access() == PhotoLibrary::Access::unknown)
        m_accessBanner.request();
}

void PortalHomeModel::windowActivated()
{
    m_library.reload();
}

void PortalHomeModel::importFiles(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    // The tab changes first, so Documentos is already showing when the files are added. An empty
    // list leaves the tab as it was.
    m_grid.setShowDocs(true);
    m_documents.addDocs(urls);
}

// No member is used after the await, so this needs no check of m_alive as sendTask() does.
QCoro::Task<> PortalHomeModel::loadDocs()
{
    auto loading = m_documents.loadDocs();
    co_await loading;
}

// Reactions to the models underneath.

void PortalHomeModel::linkStateChanged()
{
    const bool connected = m_client.state().isConnected();
    const bool becameConnected = connected && !m_wasConnected;
    // Stored before the early return, so a lost link is noted and the next connection counts as
    // new. State changes that stay connected start nothing.
    m_wasConnected = connected;
    if (!becameConnected || !m_options.autotap || m_grid.items()->count() == 0)
        return;
    m_autotap = m_scheduler.after(autotapDelay, [this] {
        // The list may have changed during the delay, so it is read again, and the first item is
        // copied before it is lifted.
        const QList<PortalItem> &shown = m_grid.items()->items();
        if (shown.isEmpty())
            return;
        const PortalItem first = shown.constFirst();
        lift(first);
        launch(QSizeF(0, 0));
    });
}

void PortalHomeModel::lastSavedChanged()
{
    const std::optional<SavedFile> &saved = m_client.inbox()->lastSaved();
    // The id kept here is separate from the one in the notices, so each reacts once to a new file,
    // whichever hears the signal first.
    if (!saved || saved->idText() == m_lastSavedId)
        return;
    m_lastSavedId = saved->idText();
    // A file saved into the documents folder shows up in Documentos without a refresh.
    loadDocs();
}

// State and what the view sees of it.

void PortalHomeModel::setDragX(std::optional<double> dragX)
{
    if (m_dragX == dragX)
        return;
    m_dragX = dragX;
    Q_EMIT dragXChanged();
}

void PortalHomeModel::setLaunchStart(std::optional<double> start)
{
    const bool was = m_launchStart.has_value();
    m_launchStart = start;
    // Only the step between no launch and a launch is announced; a new start time during a launch
    // changes the pulse but not launching.
    if (was != m_launchStart.has_value())
        Q_EMIT launchingChanged();
}

void PortalHomeModel::refresh()
{
    const double now = m_scheduler.now();
    // Started at 10.0 and refreshed at 10.3, t is 0.3: openness is 1 and press is 0.12, or 0 with
    // reduced motion.
    const std::optional<double> t = m_launchStart ? std::optional<double>(now - *m_launchStart) : std::nullopt;
    const double pull = home::dragPull(m_dragX, m_grid.width());

    m_card.update(now);
    Shown next;
    next.openness = std::max(home::launchPulse(t), pull);
    next.press = home::contentPress(t, pull, m_options.reduceMotion);
    next.running = m_launchStart || m_dragX || m_card.moving(now);

    // The whole set is replaced before the first signal, so a handler that reads another property
    // never sees a value from the previous refresh.
    const Shown before = std::exchange(m_shown, next);
    if (before.openness != next.openness)
        Q_EMIT portalOpennessChanged();
    if (before.press != next.press)
        Q_EMIT contentPressChanged();
    if (before.running != next.running)
        Q_EMIT timelineRunningChanged();
}

} // namespace portal
