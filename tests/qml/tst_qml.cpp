// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The one runner of the QML view tests: each tst_*.qml file is its own CTest entry. The setup
// gives the engine our modules, a client over fakes on virtual time ("driver") and sample items.
#include "CountingHaptics.h"
#include "DocumentList.h"
#include "PhotoLibrary.h"
#include "PortalHomeModel.h"
#include "PortalImageProvider.h"
#include "LinkFakes.h"
#include "PortalItem.h"
#include "PortalItemModel.h"
#include "PortalTheme.h"
#include "TestMain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(TarvokPortalPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_LinkPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_InboxPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_HomePlugin)

using PortalProtocol::Kind;

// What a view test does to the world around a view: the Mac appears or refuses the code, time
// passes, a file arrives. Every reset() builds a fresh client over fakes.
class Driver : public QObject {
    Q_OBJECT
    Q_PROPERTY(PortalClient *client READ client NOTIFY clientChanged)
    Q_PROPERTY(PortalInbox *inbox READ inbox NOTIFY clientChanged)
    Q_PROPERTY(QString storedCode READ storedCode)
    Q_PROPERTY(int successHaptics READ successHaptics)
    Q_PROPERTY(portal::PortalHomeModel *home READ home NOTIFY clientChanged)

public:
    PortalClient *client() const { return m_rig ? m_rig->client.get() : nullptr; }
    PortalInbox *inbox() const { return client() ? client()->inbox() : nullptr; }
    QString storedCode() const { return client() && client()->code() ? *client()->code() : QString(); }
    int successHaptics() const { return m_haptics.successes; }
    portal::PortalHomeModel *home() const { return m_home.get(); }
    PhotoLibrary *library() const { return m_library.get(); }
    QList<portal::PortalItemModel *> lists() const
    {
        if (!m_home)
            return {};
        return {m_home->grid()->samples(), m_home->grid()->docs()};
    }

    // A home screen model over the current client, with the library's authorisation given as the
    // store's status (0 not asked, 2 denied, 3 allowed, 4 limited).
    Q_INVOKABLE void makeHome(int status)
    {
        dropHome();
        m_rig->photos.setStatus(portal::PhotoStore::Status(status));
        // The question the screen asks on appearance gets no decision, so "never asked" stays.
        m_rig->photos.setAnswer(portal::PhotoStore::Status::notDetermined);
        m_library = std::make_unique<PhotoLibrary>(m_rig->photos);
        m_documents = std::make_unique<portal::DocumentList>();
        portal::test::settle();
        m_home = std::make_unique<portal::PortalHomeModel>(*m_rig->client, *m_library, *m_documents, m_rig->clock,
                                                           portal::PortalHomeModel::Options{});
        Q_EMIT clientChanged();
    }
    // The names of the files the client has sent to the Mac so far.
    Q_INVOKABLE QStringList sentNames() const
    {
        QStringList names;
        for (const auto &connection : m_rig->connections)
            if (connection)
                for (const auto &frame : portal::test::framesIn(connection->written()))
                    if (frame.first == Kind::header)
                        names.append(PortalProtocol::Header::decode(frame.second)->name);
        return names;
    }

    // A new client: without a code (needs one) or paired with 123456 (searching).
    Q_INVOKABLE void reset(bool paired)
    {
        dropHome();
        if (m_rig)
            portal::Scheduler::setInstance(nullptr);
        m_rig = std::make_unique<portal::test::LinkRig>();
        m_rig->photos.setStatus(portal::PhotoStore::Status::authorized);
        if (paired)
            m_rig->secrets.values[QStringLiteral("portalCode")] = QStringLiteral("123456");
        portal::Scheduler::setInstance(&m_rig->clock);
        m_rig->make();
        portal::test::settle();
        m_haptics.successes = 0;
        Q_EMIT clientChanged();
    }
    Q_INVOKABLE void connectTo(const QString &name)
    {
        m_rig->connectTo(name);
        portal::test::settle();
    }
    // The Mac is found but refuses the handshake: the code does not match.
    Q_INVOKABLE void refuseCode()
    {
        m_rig->browser()->announce({portal::test::mac(QStringLiteral("Estudio"))});
        m_rig->connection()->setState(portal::Connection::State::Failed,
                                      portal::LinkError{portal::LinkError::Reason::HandshakeRefused, {}});
        portal::test::settle();
    }
    Q_INVOKABLE void advance(double seconds)
    {
        m_rig->clock.advance(seconds);
        portal::test::settle();
    }
    // The Mac starts sending a file; with a thumbnail of the given aspect when asked.
    Q_INVOKABLE void arrive(const QString &name, qint64 size, double aspect, bool thumbnail)
    {
        m_id = QUuid::createUuid();
        const PortalProtocol::Header header{m_id, name, size, aspect};
        m_rig->fromMac(Kind::header, *header.encode());
        QByteArray jpeg;
        if (thumbnail) {
            QImage picture(int(120 * std::min(aspect, 4.0)), 120, QImage::Format_RGB32);
            picture.fill(QColor(230, 120, 40));
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "JPEG");
        }
        m_rig->fromMac(Kind::thumb, jpeg);
    }
    // The answer the screen's next question about photo access gets.
    Q_INVOKABLE void answerAccess(int status) { m_rig->photos.setAnswer(portal::PhotoStore::Status(status)); }
    // A photo appears in the library, as when a picture from the Mac is saved there.
    Q_INVOKABLE void addPhoto(const QString &id)
    {
        PortalAsset asset;
        asset.localIdentifier = id;
        asset.mediaType = PortalAsset::MediaType::image;
        m_assets.append(asset);
        m_rig->photos.setAssets(m_assets);
        m_rig->photos.notifyChange();
        portal::test::settle();
    }
    // A file of `bytes` bytes at `relative` under the user's Documents folder; its URL.
    Q_INVOKABLE QUrl putInDocuments(const QString &relative, int bytes)
    {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(bytes, 'x')) != bytes)
            return {};
        return QUrl::fromLocalFile(path);
    }
    Q_INVOKABLE void chunk(int bytes) { m_rig->fromMac(Kind::chunk, QByteArray(bytes, 'x')); }
    Q_INVOKABLE void end() { m_rig->fromMac(Kind::end, {}); }

    void dropHome()
    {
        m_assets.clear();
        m_home.reset();
        m_documents.reset();
        m_library.reset();
    }

Q_SIGNALS:
    void clientChanged();

private:
    std::unique_ptr<PhotoLibrary> m_library;
    std::unique_ptr<portal::DocumentList> m_documents;
    std::unique_ptr<portal::PortalHomeModel> m_home;
    portal::test::CountingHaptics m_haptics;
    std::unique_ptr<portal::test::LinkRig> m_rig;
    QUuid m_id;
    QList<PortalAsset> m_assets;
};

namespace {
int qmlWarnings = 0;
}

class Setup : public QObject {
    Q_OBJECT

public:
    Setup() { portal::test::isolateHome(); }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // Every QML warning the engine reports (a failed binding, a type it could not make, a
        // binding loop) counts against the run; the engine still prints it.
        QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError> &warnings) {
            qmlWarnings += int(warnings.size());
        });
        engine->addImportPath(QStringLiteral(":/qt/qml"));
        PortalTheme::installFont();
        QList<PortalItem> samples;
        for (int index = 0; index < 3; ++index)
            samples.append(PortalItem::sample(index));
        m_samples.setItems(samples);
        engine->rootContext()->setContextProperty(QStringLiteral("sampleItems"), &m_samples);
        m_driver = std::make_unique<Driver>();
        m_driver->reset(false);
        engine->rootContext()->setContextProperty(QStringLiteral("driver"), m_driver.get());
        // Grid pictures come from whichever home model the driver holds at the time.
        auto *images = new portal::PortalImageProvider;
        Driver *driver = m_driver.get();
        images->setLookup(QStringLiteral("item"), [driver](const QString &id, QSize size, portal::PortalImageProvider::Done done) {
            portal::PortalImageProvider::items(driver->library(), driver->lists())(id, size, std::move(done));
        });
        engine->addImageProvider(QStringLiteral("portal"), images);
    }
    void cleanupTestCase()
    {
        m_driver->dropHome();
        m_driver.reset();
        portal::Scheduler::setInstance(nullptr);
    }

private:
    portal::PortalItemModel m_samples;
    std::unique_ptr<Driver> m_driver;
};

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    const int status = quick_test_main_with_setup(argc, argv, "portal", nullptr, &setup);
    if (const int warnings = qmlWarnings) {
        std::fprintf(stderr, "FAIL: %d QML warning(s) printed during the run (see above)\n", warnings);
        return status != 0 ? status : 1;
    }
    return status;
}

#include "tst_qml.moc"
