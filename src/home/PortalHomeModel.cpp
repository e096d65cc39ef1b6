// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortalHomeModel.h"

#include "Desktop.h"
#include "DocumentList.h"
#include "Haptics.h"
#include "Paths.h"
#include "PortalClient.h"
#include "PortalLog.h"
#include "PortalResponse.h"
#include "PortalTheme.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace portal {

namespace {

using visuals::Motion;

Motion springFast()
{
    return Motion::springy(PortalTheme::springFast().spring());
}

} // namespace

PortalHomeModel::PortalHomeModel(PortalClient &client, PhotoLibrary &library, DocumentList &documents,
                                 Scheduler &scheduler, Options options, QObject *parent)
    : QObject(parent), m_client(client), m_library(library), m_documents(documents), m_scheduler(scheduler),
      m_options(options), m_sender(client, &library), m_notices(*client.inbox(), scheduler),
      m_accessBanner(library)
{
    QList<PortalItem> samples;
    for (int index = 0; index < 12; ++index)
        samples.append(PortalItem::sample(index));
    m_samples.setItems(std::move(samples));
    m_showingSamples = m_library.assets().isEmpty();
    m_addRow.setItems({PortalItem{}});
    m_docsGrid.addSourceModel(&m_addRow);
    m_docsGrid.addSourceModel(docs());

    connect(&m_library, &PhotoLibrary::assetsChanged, this, &PortalHomeModel::libraryAssetsChanged);
    connect(&m_documents, &DocumentList::toast, &m_notices, &HomeNotices::show);
    connect(&m_client, &PortalClient::stateChanged, this, &PortalHomeModel::linkStateChanged);
    connect(m_client.inbox(), &PortalInbox::lastSavedChanged, this, &PortalHomeModel::lastSavedChanged);
    m_wasConnected = m_client.state().isConnected();
    if (const auto &saved = m_client.inbox()->lastSaved())
        m_lastSavedId = saved->idText();
    refresh();
}

PortalHomeModel::~PortalHomeModel()
{
    *m_alive = false;
}

PortalItemModel *PortalHomeModel::items()
{
    return m_showingSamples ? &m_samples : m_library.items();
}

PortalItemModel *PortalHomeModel::docs()
{
    return m_documents.items();
}

void PortalHomeModel::setShowDocs(bool value)
{
    if (m_showDocs == value)
        return;
    m_showDocs = value;
    Q_EMIT showDocsChanged();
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

void PortalHomeModel::setWidth(double width)
{
    if (m_width == width)
        return;
    m_width = width;
    Q_EMIT widthChanged();
    refresh();
}

double PortalHomeModel::cellSide(double width)
{
    return home::cellSide(width);
}

QString PortalHomeModel::hintText(bool docs)
{
    return docs ? QStringLiteral("Toca un documento, o mantenlo y lánzalo hacia la izquierda")
                : QStringLiteral("Toca una foto o video, o mantenlo y lánzalo hacia la izquierda");
}

std::optional<PortalItem> PortalHomeModel::item(const QString &id) const
{
    auto *self = const_cast<PortalHomeModel *>(this);
    if (auto found = self->items()->item(id))
        return found;
    return self->docs()->item(id);
}

QImage PortalHomeModel::thumb(const PortalItem &item) const
{
    if (!item.sampleImage.isNull())
        return item.sampleImage;
    return m_library.thumbs().value(item.id);
}

// The cell wiring.

void PortalHomeModel::reportFrame(const QString &id, const QRectF &rootFrame)
{
    m_frames.insert(id, rootFrame);
}

void PortalHomeModel::tap(const QString &id)
{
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
    if (m_launchStart)
        return;
    follow(translation);
}

void PortalHomeModel::holdEnded(const QString &id, const QSizeF &translation, const QVariant &velocity)
{
    if (m_launchStart || m_card.itemId() != id || !m_card.lifted())
        return;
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
        v = QSizeF(map.value(QStringLiteral("width")).toDouble(), map.value(QStringLiteral("height")).toDouble());
    }
    release(translation, v);
}

// The gesture.

void PortalHomeModel::lift(const QString &id)
{
    if (const auto found = item(id)) {
        lift(*found);
        return;
    }
    plog("[Portal] levantar, marco conocido:", m_frames.contains(id));
}

void PortalHomeModel::lift(const PortalItem &item)
{
    const auto frame = m_frames.constFind(item.id);
    plog("[Portal] levantar, marco conocido:", frame != m_frames.constEnd());
    if (frame == m_frames.constEnd())
        return;
    // A new card replaces one still springing home; that one's completion must not clear it.
    m_settleDone.cancel();
    m_card.lift({item, thumb(item), *frame}, m_scheduler.now());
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
    setDragX(m_card.frame().left() + translation.width());
    refresh();
}

double PortalHomeModel::gridRight() const
{
    if (m_frames.isEmpty())
        return home::gridRightWhenUnknown;
    double right = -std::numeric_limits<double>::infinity();
    for (const QRectF &frame : m_frames)
        right = std::max(right, frame.right());
    return right;
}

void PortalHomeModel::release(const QSizeF &translation, const QSizeF &velocity)
{
    if (!m_card.lifted())
        return;
    const double edgeX = m_card.frame().left() + translation.width();
    const double right = gridRight();
    plog("[Portal] soltar x:", edgeX, "vel:", velocity.width(), "ancho:", right);
    if (home::isThrow(edgeX, velocity.width(), right))
        launch(velocity);
    else
        settleBack();
}

void PortalHomeModel::settleBack()
{
    setDragX(std::nullopt);
    m_card.settle(m_scheduler.now());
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
    refresh();

    if (!connected) {
        m_notices.show(m_client.code() ? QStringLiteral("Buscando tu Mac… (solo animación)")
                             : QStringLiteral("Empareja tu Mac para enviar de verdad"));
        return;
    }
    sendTask(m_card.lifted()->item, m_card.image());
}

QCoro::Task<> PortalHomeModel::sendTask(PortalItem item, QImage cardImage)
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool document = !item.fileURL.isEmpty();
    auto sending = m_sender.send(std::move(item), std::move(cardImage));
    const ItemSender::Result result = co_await sending;
    if (result.readable)
        plog("[Portal] resultado envío:", result.sent.value_or(QStringLiteral("falló")));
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
        m_notices.show(QStringLiteral("Llegó a tu Mac: ") + *result.sent);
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
    plog("[Portal] fotos:", items()->count());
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
    setShowDocs(true);
    m_documents.addDocs(urls);
}

QCoro::Task<> PortalHomeModel::loadDocs()
{
    auto loading = m_documents.loadDocs();
    co_await loading;
}

// Reactions to the models underneath.

void PortalHomeModel::libraryAssetsChanged()
{
    const bool samples = m_library.assets().isEmpty();
    if (samples == m_showingSamples)
        return;
    m_showingSamples = samples;
    Q_EMIT itemsChanged();
}

void PortalHomeModel::linkStateChanged()
{
    const bool connected = m_client.state().isConnected();
    const bool becameConnected = connected && !m_wasConnected;
    m_wasConnected = connected;
    if (!becameConnected || !m_options.autotap || items()->count() == 0)
        return;
    m_autotap = m_scheduler.after(autotapDelay, [this] {
        const QList<PortalItem> &shown = items()->items();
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
    if (was != m_launchStart.has_value())
        Q_EMIT launchingChanged();
}

void PortalHomeModel::refresh()
{
    const double now = m_scheduler.now();
    const std::optional<double> t = m_launchStart ? std::optional<double>(now - *m_launchStart) : std::nullopt;
    const double pull = home::dragPull(m_dragX, m_width);

    m_card.update(now);
    Shown next;
    next.openness = std::max(home::launchPulse(t), pull);
    next.press = home::contentPress(t, pull, m_options.reduceMotion);
    next.running = m_launchStart || m_dragX || m_card.moving(now);

    const Shown before = std::exchange(m_shown, next);
    if (before.openness != next.openness)
        Q_EMIT portalOpennessChanged();
    if (before.press != next.press)
        Q_EMIT contentPressChanged();
    if (before.running != next.running)
        Q_EMIT timelineRunningChanged();
}

} // namespace portal
