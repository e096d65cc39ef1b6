// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Pictures reach QML by address through the asynchronous provider: item pictures from the lists
// or made on demand by the photo library, and the arriving file's thumbnail.
#include "VirtualScheduler.h"
#include "FakePhotoStore.h"
#include "PhotoLibrary.h"
#include "PhotoStore.h"
#include "PortalImageProvider.h"
#include "PortalInbox.h"
#include "PortalItemModel.h"
#include "PortalProtocol.h"
#include "Scheduler.h"
#include "TestMain.h"

#include <QBuffer>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Holds the library's thumbnail requests until the test answers them.
class HeldImages final : public portal::PhotoImageManager {
public:
    using portal::PhotoImageManager::PhotoImageManager;
    // Only records the call. The handler is moved into the list and nothing is answered until a
    // test invokes it, which keeps a request open long enough for a second one to meet it.
    void requestImage(const PortalAsset &asset, QSize target, ContentMode, Options, Handler handler) override
    {
        requests.append({asset.localIdentifier, target, std::move(handler)});
    }
    struct Request {
        QString id;
        QSize target;
        Handler handler;
    };
    QList<Request> requests;
};

// What a response gave: the picture, or the error.
struct Answer {
    QImage image;
    QString error;
};

// Waits for the response to finish and collects its result. The signal must not have been emitted
// before the call, since the spy would miss it and the wait would run out. An empty optional
// therefore means that no answer came within two seconds, which is different from an answer that
// carries an error.
std::optional<Answer> answer(std::unique_ptr<QQuickImageResponse> &response)
{
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    if (!finished.wait(2000))
        return std::nullopt;
    // The caller owns the factory that textureFactory returns. It may be null when there is no
    // picture, and that becomes a null image below.
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return Answer{factory ? factory->image() : QImage(), response->errorString()};
}

QImage filled(int width, int height, Qt::GlobalColor colour)
{
    // A new QImage has uninitialised pixels, so the fill is what gives the colour checks a defined
    // value.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestImageProvider : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void itemsFromLists()
    {
        portal::PortalItemModel samples;
        samples.setItems({PortalItem::sample(0), PortalItem::sample(1)});
        portal::PortalImageProvider provider;
        // With no photo library, the given lists are the only source of pictures.
        provider.setLookup(QStringLiteral("item"), portal::PortalImageProvider::items(nullptr, {&samples}));

        // An empty requested size asks for the picture as it is, so the result can be compared
        // with the sample pixel for pixel.
        std::unique_ptr<QQuickImageResponse> whole(provider.requestImageResponse(QStringLiteral("item/muestra-1"), {}));
        const std::optional<Answer> full = answer(whole);
        QVERIFY(full);
        QCOMPARE(full->image, PortalItem::sample(1).sampleImage);
        QVERIFY(full->error.isEmpty());

        std::unique_ptr<QQuickImageResponse> small(provider.requestImageResponse(QStringLiteral("item/muestra-0"), QSize(60, 60)));
        const std::optional<Answer> fitted = answer(small);
        QVERIFY(fitted);
        QCOMPARE(fitted->image.size(), QSize(60, 60));
    }

    // Each row breaks the address at a different point: a key no list has, a kind without a
    // lookup, a kind with no key after it, and nothing at all.
    void missingPicturesAnswerWithAnError_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("unknown item") << QStringLiteral("item/muestra-9");
        QTest::newRow("unknown kind") << QStringLiteral("otra/muestra-0");
        QTest::newRow("no key") << QStringLiteral("item");
        QTest::newRow("empty") << QString();
    }

    void missingPicturesAnswerWithAnError()
    {
        QFETCH(QString, id);
        portal::PortalItemModel samples;
        samples.setItems({PortalItem::sample(0)});
        portal::PortalImageProvider provider;
        provider.setLookup(QStringLiteral("item"), portal::PortalImageProvider::items(nullptr, {&samples}));
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, {}));
        const std::optional<Answer> got = answer(response);
        // Even an unusable address has to finish its response; otherwise whoever waits for the
        // signal would wait without end.
        QVERIFY(got);
        QVERIFY(got->image.isNull());
        QVERIFY(!got->error.isEmpty());
    }

    // Follows one thumbnail from the address to the library's image manager and back: two requests
    // share one pending job, the answer finishes both, and a later request is served from what was
    // kept.
    void libraryThumbnailMadeOnDemand()
    {
        portal::FakePhotoStore store;
        store.setStatus(portal::PhotoStore::Status::authorized);
        portal::PhotoStore::Asset still;
        // The space in the identifier is deliberate. It is percent-encoded in the address, and the
        // manager must receive it decoded.
        still.localIdentifier = QStringLiteral("foto 1");
        still.mediaType = portal::PhotoStore::MediaType::image;
        still.pixelWidth = 400;
        still.pixelHeight = 300;
        store.setAssets({still});
        HeldImages manager(store);
        PhotoLibrary library(store, &manager);
        // The reload is a coroutine; waiting here makes sure the library has its items before the
        // provider looks for one.
        QCoro::waitFor(library.reload());

        portal::PortalImageProvider provider;
        provider.setLookup(QStringLiteral("item"), portal::PortalImageProvider::items(&library, {library.items()}));
        // The address a delegate gets from the model, as QML hands it over (encoded).
        const QUrl url = portal::PortalItemModel::thumbnailUrl(QStringLiteral("foto 1"));
        // Cuts the address down to the id a provider receives: scheme and host are removed, mid(1)
        // drops the leading slash, and the key stays encoded.
        const QString id = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).mid(1);
        std::unique_ptr<QQuickImageResponse> first(provider.requestImageResponse(id, QSize(120, 120)));
        std::unique_ptr<QQuickImageResponse> second(provider.requestImageResponse(id, QSize(120, 120)));
        // The request may reach the manager only after the event loop has run, hence the retrying
        // comparison. Both responses exist by now, so a count of one shows that they were joined.
        QTRY_COMPARE(manager.requests.size(), 1); // one request however many cells ask
        QCOMPARE(manager.requests.at(0).id, QStringLiteral("foto 1"));

        // The spies have to be in place before the handler is called, because both responses
        // finish inside that call and the counts are read straight after it.
        QSignalSpy firstDone(first.get(), &QQuickImageResponse::finished);
        QSignalSpy secondDone(second.get(), &QQuickImageResponse::finished);
        manager.requests.at(0).handler(filled(120, 120, Qt::red));
        QCOMPARE(firstDone.count(), 1);
        QCOMPARE(secondDone.count(), 1);
        for (auto *response : {&first, &second}) {
            std::unique_ptr<QQuickTextureFactory> factory((*response)->textureFactory());
            QCOMPARE(factory->image().pixelColor(5, 5), QColor(Qt::red));
        }

        // Kept now: answered without another request.
        std::unique_ptr<QQuickImageResponse> again(provider.requestImageResponse(id, {}));
        // The held manager answers nothing by itself, so this response could not finish if it
        // needed a new request.
        QVERIFY(answer(again));
        QCOMPARE(manager.requests.size(), 1);
    }

    // The arriving file's picture reaches the overlay as the arrival's image, not by address.
    void arrivalThumbnail()
    {
        portal::VirtualScheduler clock;
        portal::FakePhotoStore photos;
        PortalInbox inbox(clock, photos);
        PortalProtocol::Header header;
        header.id = QUuid::createUuid();
        header.name = QStringLiteral("foto.jpg");
        header.size = 10;
        header.aspect = 1.0;
        const auto ignore = [](const PortalProtocol::Ack &) {};
        inbox.handle(PortalProtocol::Kind::header, *header.encode(), ignore);
        QVERIFY(inbox.current());
        QVERIFY(inbox.current()->image.isNull());

        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(filled(40, 20, Qt::blue).save(&buffer, "JPEG"));
        inbox.handle(PortalProtocol::Kind::thumb, jpeg, ignore);
        // Decoded away from the main thread: the picture follows once it is in.
        QTRY_VERIFY(!inbox.current()->image.isNull());
        QCOMPARE(inbox.current()->image.size(), QSize(40, 20));
    }
};

PORTAL_GUI_TEST_MAIN(TestImageProvider)
#include "tst_imageprovider.moc"
