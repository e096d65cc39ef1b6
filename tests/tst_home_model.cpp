// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The home screen's view-model without QML: the hold-and-throw guards and decision, the card's
// motion, the launch and its send over a client on fakes, the toast and the received banner, the
// lists and the lifecycle hooks. Everything on virtual time.
#include "CountingHaptics.h"
#include "Desktop.h"
#include "DocumentList.h"
#include "LinkFakes.h"
#include "Paths.h"
#include "PhotoLibrary.h"
#include "PortalHomeModel.h"
#include "PortalResponse.h"
#include "PortalTheme.h"
#include "PortalThumbnail.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace portal;
using namespace portal::test;
using PortalProtocol::Ack;
using PortalProtocol::Header;
using PortalProtocol::Kind;

namespace {

// Answers every picture request at once with one picture (null: nothing could be made).
class AnsweringImages final : public PhotoImageManager {
public:
    using PhotoImageManager::PhotoImageManager;
    // The handler runs before this returns, so a picture needs no turn of the event loop. The
    // requested size is ignored and `answer` is passed as it is: a thumbnail of another size than
    // `answer` was scaled by the code being tested, as when 800 × 400 arrives as 512 × 256.
    void requestImage(const PortalAsset &, QSize, ContentMode, Options, Handler handler) override
    {
        ++requests;
        handler(answer);
    }
    QImage answer;
    int requests = 0;
};

// Puts itself in place as the opener for the whole process while it lives, so a tap that would
// open a folder just adds its URL to `opened`. The destructor takes it out again; two of these at
// once would displace each other, so a test holds one, inside its Home.
class RecordingOpener final : public UrlOpener {
public:
    RecordingOpener() { UrlOpener::setInstance(this); }
    ~RecordingOpener() override { UrlOpener::setInstance(nullptr); }
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// One transfer put together from the frames the client wrote: the decoded header, the thumbnail's
// bytes (empty if no thumb frame came) and the contents of its chunks joined in order.
struct Sent {
    Header header;
    QByteArray thumb;
    QByteArray content;
};

// Splits the written stream into transfers. A header opens a new entry, and later thumb and chunk
// frames go to the newest one, so header, thumb, chunk, chunk, end gives one Sent with both chunks
// joined. This relies on a header coming before its thumb and chunks, and on transfers following
// one another without mixing. Other kinds, such as end, are passed over.
QList<Sent> sentIn(const QByteArray &stream)
{
    QList<Sent> sent;
    for (const auto &frame : framesIn(stream)) {
        if (frame.first == Kind::header)
            sent.append(Sent{*Header::decode(frame.second), {}, {}});
        else if (frame.first == Kind::thumb)
            sent.last().thumb = frame.second;
        else if (frame.first == Kind::chunk)
            sent.last().content.append(frame.second);
    }
    return sent;
}

// The format is detected from the bytes themselves. Empty or undecodable bytes give a null image,
// which is how the tests tell a real picture from none.
QImage pictureOf(const QByteArray &bytes)
{
    return QImage::fromData(bytes);
}

// A picture in one flat colour, encoded: the tests look at its size or compare its bytes, not at
// what it shows.
QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    return thumbnail::encodeJpeg(image, 90);
}

// How far make() takes the client: no pairing code stored, a code stored but no connection, or a
// connection already up.
enum class Link { unpaired, paired, connected };

// A 3-column grid at the default width: side 124, 4 points apart, 4 from the edges, below a
// 150-point header. The right-most cell ends at 384, so the throw zone ends at 115.2.
QRectF cellFrame(int index)
{
    // Integer division gives the row and the remainder the column. Index 4 is row 1, column 1: x =
    // 4 + 128 = 132, y = 150 + 128 = 278.
    return QRectF(4 + (index % 3) * 128, 150 + (index / 3) * 128, 124, 124);
}

// Taken from the theme's own spring, so tests that wait for the card to come to rest follow the
// theme if its timing is changed.
double settleTime()
{
    return PortalTheme::springFast().spring().settleTime();
}

// The model over a client on fakes, a library over the fake store, the real documents folder
// (inside the test's home) and recording haptics and URL opening.
struct Home {
    LinkRig link;
    CountingHaptics haptics;
    RecordingOpener opener;
    // Built from link.photos, so `link` has to stay declared above it: members are constructed in
    // the order of declaration and destroyed in reverse.
    AnsweringImages images{link.photos};
    std::unique_ptr<PhotoLibrary> library;
    std::unique_ptr<DocumentList> documents;
    std::unique_ptr<PortalHomeModel> model;
    LogLines log;

    // Builds everything in the order of its dependencies: client, library, documents, then the
    // model that holds on to them. What a test wants in place from the start (store status,
    // assets, staging folder, held writes) is set on `link` before this call. The options are
    // autotap first, then reduced motion.
    PortalHomeModel &make(Link state, PortalHomeModel::Options options = {})
    {
        if (state == Link::connected) {
            link.connected();
        } else {
            // The code is stored before the client is made, so the client starts out as paired.
            if (state == Link::paired)
                link.secrets.values[QStringLiteral("portalCode")] = QStringLiteral("123456");
            link.make();
        }
        library = std::make_unique<PhotoLibrary>(link.photos, &images);
        documents = std::make_unique<DocumentList>();
        settle();
        model = std::make_unique<PortalHomeModel>(*link.client, *library, *documents, link.clock, options);
        // A cell whose frame was not reported cannot be lifted, so without this tap() and
        // holdBegan() would find no card to move. A list that changes after make() needs its
        // frames reported again.
        reportGrid();
        return *model;
    }
    // The model was given the library, the documents and the client by reference, so it goes
    // first. The last settle() lets work still queued in the event loop finish while the link, the
    // images and the opener are alive.
    ~Home()
    {
        model.reset();
        documents.reset();
        library.reset();
        settle();
    }

    // Covers the list Fotos shows at this moment, samples or library. Documents are not in it, so
    // a test that throws one reports that cell's frame itself.
    void reportGrid()
    {
        const auto &shown = model->grid()->items()->items();
        for (int index = 0; index < shown.size(); ++index)
            model->grid()->reportFrame(shown.at(index).id, cellFrame(index));
    }
    QString id(int index) const { return model->grid()->items()->items().at(index).id; }
    // Moves virtual time, lets what became due run through the event loop, then ticks once so that
    // the model takes in both. There is a single tick however long the step, so a test that wants
    // to see a moment in between has to stop there.
    void advance(double seconds)
    {
        link.clock.advance(seconds);
        settle();
        model->tick();
    }
    // The task's reads, the client's frames and the acknowledgement all go through the event loop.
    QList<Sent> sent() const { return link.connection() ? sentIn(link.connection()->written()) : QList<Sent>(); }
    // Answers as the Mac would. `transfer` counts the sends in the order written, from 0, and the
    // id is read back from that header, so the header must have been written already. A missing
    // `savedAs` means the Mac reported no name.
    void ack(int transfer, bool ok, std::optional<QString> savedAs)
    {
        link.fromMac(Kind::ack, Ack{sent().at(transfer).header.id, ok, savedAs}.encode());
        settle();
    }
    // Log lines reach the recent list through the event loop.
    QStringList logged() const
    {
        settle();
        return log.lines;
    }
    // Counts by prefix, so "[Portal] soltar" matches a release line whatever position and speed
    // follow it.
    int linesWith(const QString &start) const
    {
        int count = 0;
        for (const QString &line : logged())
            count += line.startsWith(start) ? 1 : 0;
        return count;
    }
    // No toast reads as an empty string here. Where the absence itself matters, the tests compare
    // notices()->toast() with nullopt instead.
    QString toast() const { return model->notices()->toast().value_or(QString()); }
};

// The documents folder is shared by all tests of the run, so a file left by one would be listed in
// the next. Hidden files go too; subfolders stay.
void clearDocuments()
{
    QDir folder(Paths::documentsDirectory());
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
}

// Returns the full path, or an empty string if the file could not be opened or fewer bytes than
// asked were written; callers check for that. The file is closed on return, so the contents are on
// disk before anything lists or reads them.
QString writeDocument(const QString &name, const QByteArray &content)
{
    const QString path = QDir(Paths::documentsDirectory()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

} // namespace

// Each test builds its own Home, so clock, client, store and model start afresh and the documents
// folder is the state that carries over, which is why init() empties it. QTRY_ checks wait in real
// time for file and event-loop work; delays and animations move with advance() alone.
class TestHomeModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { clearDocuments(); }

    // Hold and release through the cell callbacks, with the release's translation and velocity.
    void throwDecision_data()
    {
        // The card's left edge is the cell's x plus the horizontal translation. A release throws
        // if that edge lies inside the zone or the leftward speed is above 800. The rows sit close
        // to both limits: -801 throws from the middle column, while exactly -800 does not.
        QTest::addColumn<int>("cell");
        QTest::addColumn<QSizeF>("translation");
        QTest::addColumn<QSizeF>("velocity");
        QTest::addColumn<bool>("thrown");
        QTest::newRow("held and released still, left column (edge 4)") << 0 << QSizeF() << QSizeF() << true;
        QTest::newRow("held and released still, middle column (edge 132)") << 1 << QSizeF() << QSizeF() << false;
        QTest::newRow("-801 from the middle column") << 1 << QSizeF() << QSizeF(-801, 0) << true;
        QTest::newRow("exactly -800 from the middle column") << 1 << QSizeF() << QSizeF(-800, 0) << false;
        QTest::newRow("exactly -800 from the left column") << 0 << QSizeF() << QSizeF(-800, 0) << true;
        // The right column starts at x 260. Dragged by -150 the edge is at 110, inside the 115.2
        // of the zone; by -144 it is at 116, just outside, and with no speed the card goes back.
        QTest::newRow("dragged from the right column into the zone") << 2 << QSizeF(-150, 20) << QSizeF(-30, 0) << true;
        QTest::newRow("dragged to just outside the zone") << 2 << QSizeF(-144, 0) << QSizeF() << false;
        // The edge is at 4 + 150 = 154, outside the zone, and the high speed points right. The
        // next row has an even higher speed, but vertical, which does not count either.
        QTest::newRow("flicked right out of the left column") << 0 << QSizeF(150, 0) << QSizeF(2500, 0) << false;
        QTest::newRow("flicked straight up") << 1 << QSizeF(0, -120) << QSizeF(0, -3000) << false;
    }
    void throwDecision()
    {
        QFETCH(int, cell);
        QFETCH(QSizeF, translation);
        QFETCH(QSizeF, velocity);
        QFETCH(bool, thrown);
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        const QString id = home.id(cell);

        model.holdBegan(id);
        QCOMPARE(model.card()->itemId(), id);
        // A null translation means the finger did not move, so these rows go from lift to release
        // with no drag in between, as a real still hold would.
        if (!translation.isNull())
            model.holdChanged(id, translation);
        // The velocity travels in a QVariant because a cancelled hold has none: an invalid variant
        // means cancelled, while a zero velocity is a normal release.
        model.holdEnded(id, translation, QVariant::fromValue(velocity));

        QCOMPARE(home.logged().filter(QStringLiteral("[Portal] soltar x:")).size(), 1);
        QVERIFY2(home.logged().filter(QStringLiteral("[Portal] soltar x:")).constFirst().contains(
                     QStringLiteral(" ancho: 384.0")),
                 qPrintable(home.logged().join(QLatin1Char('\n'))));
        // The decision is made within holdEnded(), before any time passes, and the drag position
        // is cleared whichever way it went.
        QCOMPARE(model.launching(), thrown);
        QVERIFY(!model.dragX().has_value());
        // A thrown card is cleared when the launch's clean-up is due, a returning one when its
        // spring has settled. Both must leave no card and no running timeline.
        home.advance(thrown ? home::launchCleanup : settleTime());
        QCOMPARE(model.card()->itemId(), QString());
        QCOMPARE(model.launching(), false);
        QCOMPARE(model.timelineRunning(), false);
        // Looked at for a returning card alone: after a throw the card keeps the values its flight
        // ended with, although it no longer has an item.
        if (!thrown) {
            QCOMPARE(model.card()->offset(), QPointF(0, 0));
            QCOMPARE(model.card()->tilt(), 0.0);
            QCOMPARE(model.card()->scale(), 1.0);
        }
    }

    // The card follows the drag and leans; the portal and the grid answer; the timeline runs only
    // while something moves.
    void dragFollowsAndTimelineRunsOnlyWhileMoving()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        // Four changes are expected at the least: on at the lift, off once lifted and still, on
        // with the drag, off when the card is home.
        QSignalSpy running(&model, &PortalHomeModel::timelineRunningChanged);
        QCOMPARE(model.timelineRunning(), false);

        const QString id = home.id(2); // x 260
        model.holdBegan(id);
        QCOMPARE(model.liftTick(), 1);
        QCOMPARE(home.haptics.lifts, 1);
        QCOMPARE(model.card()->frame(), cellFrame(2));
        QVERIFY(!model.card()->image().isNull()); // a sample's own picture
        QVERIFY(model.timelineRunning());         // the scale springs to 1.05
        home.advance(settleTime());
        QCOMPARE(model.card()->scale(), 1.05);
        QCOMPARE(model.timelineRunning(), false); // lifted and still: no frames needed

        // The lean is 0.15 degrees per point to the left, up to 35. A drag of 233.34 would give
        // 35.001, just past the limit, so exactly 35 shows the cap; the 100 points further down
        // give 15.
        model.holdChanged(id, QSizeF(-233.34, 12));
        QVERIFY(model.timelineRunning());
        QCOMPARE(model.card()->offset(), QPointF(-233.34, 12));
        QCOMPARE(model.card()->tilt(), 35.0);
        QVERIFY(qAbs(model.dragX().value() - (260 - 233.34)) < 1e-9);
        QVERIFY(qAbs(model.portalOpenness() - home::dragPull(260 - 233.34, 390)) < 1e-9);
        QVERIFY(model.contentPress() > 0);
        QCOMPARE(model.card()->scale(), 1.05); // scale and opacity untouched by the drag

        model.holdChanged(id, QSizeF(40, 0));
        QCOMPARE(model.card()->tilt(), 0.0); // rightward: no lean
        model.holdChanged(id, QSizeF(-100, 0));
        QCOMPARE(model.card()->tilt(), 15.0);

        // The edge is at 260 - 100 = 160, outside the zone, and 50 points per second is far below
        // the throwing speed, so the card returns. Portal and content let go at once while the
        // card is still springing.
        model.holdEnded(id, QSizeF(-100, 0), QVariant::fromValue(QSizeF(-50, 0))); // edge 160: back
        QCOMPARE(model.portalOpenness(), 0.0);
        QCOMPARE(model.contentPress(), 0.0);
        QVERIFY(model.timelineRunning()); // springing home
        QCOMPARE(model.card()->itemId(), id); // the cell stays hidden until the spring ends
        // Stopping 0.01 s short and then going the rest of the way shows that the item is released
        // at the spring's end and not before.
        home.advance(settleTime() - 0.01);
        QCOMPARE(model.card()->itemId(), id);
        home.advance(0.01);
        QCOMPARE(model.card()->itemId(), QString());
        QCOMPARE(model.timelineRunning(), false);
        // A few frames only at the edges of motion, not one per value change.
        QVERIFY(running.size() >= 4);
        QCOMPARE(model.card()->offset(), QPointF(0, 0));
    }

    // The pull is measured against the screen's width, so a new width answers at once, even
    // while the card is still.
    void theGridsWidthReachesThePull()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        const QString id = home.id(2); // x 260
        model.holdBegan(id);
        model.holdChanged(id, QSizeF(-150, 0));
        // Lets the lift's spring finish, so that nothing is moving when the width changes and the
        // signal counted below can come from the width alone. No tick follows the change: the
        // model has to answer by itself.
        home.advance(settleTime());
        const double narrow = model.portalOpenness();
        QVERIFY(qAbs(narrow - home::dragPull(110, 390)) < 1e-9);

        QSignalSpy openness(&model, &PortalHomeModel::portalOpennessChanged);
        model.grid()->setWidth(780);
        QCOMPARE(openness.count(), 1);
        QVERIFY(model.portalOpenness() > narrow);
        QVERIFY(qAbs(model.portalOpenness() - home::dragPull(110, 780)) < 1e-9);
    }

    // Same cell and same final translation as the still release from the left column, which throws
    // because the edge at 4 is inside the zone. The invalid velocity is what makes it go back
    // instead.
    void cancelledHoldSettlesBack()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        model.holdBegan(home.id(0));
        model.holdChanged(home.id(0), QSizeF(-30, 0));
        model.holdEnded(home.id(0), QSizeF(0, 0), QVariant()); // left column, but cancelled
        QVERIFY(!model.launching());
        home.advance(settleTime());
        QCOMPARE(model.card()->itemId(), QString());
    }

    // While a card floats, a second hold is ignored: no new lift, count or log line. Moves are not
    // checked against the held id, but releases are, so the second finger can drag the card and
    // yet not let it go.
    void aSecondFingerCannotLiftAnotherCard()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        const QString first = home.id(1), second = home.id(4);
        model.holdBegan(first);
        model.holdBegan(second);
        QCOMPARE(model.card()->itemId(), first);
        QCOMPARE(model.liftTick(), 1);
        QCOMPARE(home.linesWith(QStringLiteral("[Portal] levantar")), 1);

        // Its moves do reach the floating card...
        model.holdChanged(second, QSizeF(-20, 5));
        QCOMPARE(model.card()->offset(), QPointF(-20, 5));
        // ...but its release is not this card's.
        model.holdEnded(second, QSizeF(-500, 0), QVariant::fromValue(QSizeF(-3000, 0)));
        QCOMPARE(model.card()->itemId(), first);
        QVERIFY(!model.launching());
        QVERIFY(model.dragX().has_value());
        QCOMPARE(home.linesWith(QStringLiteral("[Portal] soltar")), 0);

        // The first finger's own release still works after the ignored one. It would throw on
        // either ground: the edge is at 132 - 20 = 112, inside the zone, and 900 is above the
        // throwing speed.
        model.holdEnded(first, QSizeF(-20, 5), QVariant::fromValue(QSizeF(-900, 0)));
        QVERIFY(model.launching());
    }

    // A card on its way home still occupies the one floating place, so both a tap and a hold on
    // another cell are dropped, not queued. Once the spring has ended the same tap works, and it
    // counts as a lift like a hold does: liftTick goes from 1 to 2.
    void aTapDuringSettleBackWaitsForIt()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        model.holdBegan(home.id(1));
        model.holdEnded(home.id(1), QSizeF(), QVariant::fromValue(QSizeF()));
        home.advance(settleTime() / 2);
        model.tap(home.id(3));
        model.holdBegan(home.id(3));
        QCOMPARE(model.card()->itemId(), home.id(1));
        QCOMPARE(home.linesWith(QStringLiteral("[Portal] lanzar")), 0);
        QCOMPARE(model.liftTick(), 1);

        home.advance(settleTime() / 2);
        QCOMPARE(model.card()->itemId(), QString());
        model.tap(home.id(3));
        QCOMPARE(model.card()->itemId(), home.id(3));
        QVERIFY(model.launching());
        QCOMPARE(model.liftTick(), 2);
    }

    // The flight: tilt 55, scale 0.7, a fade from 0.15 s to 0.35 s, the portal's pulse, the
    // horizontal end independent of speed and a vertical drift of 0.08 × the vertical speed.
    void launchFlight_data()
    {
        // The card is let go 30 points above its cell. Without vertical speed it stays at -30;
        // with 500 points per second down it ends at -30 + 0.08 × 500 = 10. The first two rows
        // differ tenfold in horizontal speed and must end at the same place.
        QTest::addColumn<QSizeF>("velocity");
        QTest::addColumn<double>("endY");
        QTest::newRow("slow, straight left") << QSizeF(-900, 0) << -30.0;
        QTest::newRow("fast, straight left") << QSizeF(-9000, 0) << -30.0;
        QTest::newRow("500 points per second down: 40 lower") << QSizeF(-900, 500) << 10.0;
    }
    void launchFlight()
    {
        QFETCH(QSizeF, velocity);
        QFETCH(double, endY);
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        const QString id = home.id(4); // x 132, y 278
        model.holdBegan(id);
        model.holdChanged(id, QSizeF(-60, -30));
        model.holdEnded(id, QSizeF(-60, -30), QVariant::fromValue(velocity));
        QVERIFY(model.launching());
        QVERIFY(!model.dragX().has_value());
        QCOMPARE(model.notices()->toast(), std::optional<QString>(QStringLiteral("Empareja tu Mac para enviar de verdad")));

        // The stops add up from the release: 0.15 s, where the fade is about to start; 0.30 s, in
        // the middle of it; 0.35 s, fully faded; and 0.80 s, when the clean-up has run and the
        // card has no item.
        home.advance(0.15);
        QCOMPARE(model.card()->opacity(), 1.0);
        QVERIFY(model.portalOpenness() > 0.5);
        QVERIFY(model.blurRadius() > 0);
        home.advance(0.15);
        QCOMPARE(model.portalOpenness(), 1.0);
        QVERIFY(model.card()->opacity() < 1 && model.card()->opacity() > 0);
        home.advance(0.05);
        QCOMPARE(model.card()->opacity(), 0.0);
        home.advance(0.45);
        QVERIFY(!model.launching());
        QCOMPARE(model.card()->itemId(), QString());
        // The portal closes and the content returns to full size after the card is gone, so the
        // timeline keeps running past the clean-up and needs this extra time to stop.
        home.advance(2);
        QCOMPARE(model.timelineRunning(), false);
        QCOMPARE(model.portalOpenness(), 0.0);
        QCOMPARE(model.contentScale(), 1.0);
        // Centre at -0.35 × 124 - 30 = -73.4 from the cell's centre x 194.
        QVERIFY(qAbs(model.card()->offset().x() - (-73.4 - 194)) < 1e-9);
        QVERIFY(qAbs(model.card()->offset().y() - endY) < 1e-9);
        // Offset, tilt and scale are read after the item was cleared: the clean-up leaves them at
        // the flight's end values, so the next lift is what has to reset them.
        QCOMPARE(model.card()->tilt(), 55.0);
        QCOMPARE(model.card()->scale(), 0.7);
    }

    // With reduced motion the launch still runs and the portal still opens; what moves or blurs
    // the grid (press, blur and content scale) stays at its resting value.
    void reducedMotionKeepsTheGridStill()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired, {false, true});
        QVERIFY(model.reduceMotion());
        model.tap(home.id(0));
        home.advance(0.3);
        QCOMPARE(model.portalOpenness(), 1.0); // the glow still opens
        QCOMPARE(model.contentPress(), 0.0);
        QCOMPARE(model.blurRadius(), 0.0);
        QCOMPARE(model.contentScale(), 1.0);
    }

    // The id has no reported frame, so tap() gets as far as logging both the lift and the launch
    // but has no card to fly. Nothing is launched, and no toast speaks of a send that did not
    // start.
    void aCellWithoutAFrameDoesNotLift()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        model.tap(QStringLiteral("muestra-99"));
        QCOMPARE(model.card()->itemId(), QString());
        QCOMPARE(home.logged().filter(QStringLiteral("[Portal] levantar, marco conocido: false")).size(), 1);
        QCOMPARE(home.logged().filter(QStringLiteral("[Portal] lanzar, conectado: false")).size(), 1);
        QVERIFY(!model.launching());
        QCOMPARE(model.notices()->toast(), std::nullopt);
    }

    // What a launch sends, by kind of item, and what the user reads.
    void notConnectedOnlyAnimates_data()
    {
        // Both states fly the card and send nothing; they differ in the toast, which tells the
        // user whether to pair a Mac or wait for one to be found.
        QTest::addColumn<Link>("link");
        QTest::addColumn<QString>("toast");
        QTest::newRow("not paired") << Link::unpaired << QStringLiteral("Empareja tu Mac para enviar de verdad");
        QTest::newRow("paired, not connected") << Link::paired << QStringLiteral("Buscando tu Mac… (solo animación)");
    }
    void notConnectedOnlyAnimates()
    {
        QFETCH(Link, link);
        QFETCH(QString, toast);
        Home home;
        PortalHomeModel &model = home.make(link);
        model.sendToMac(home.id(0));
        QVERIFY(model.launching());
        QCOMPARE(home.toast(), toast); // at once, while the card flies
        home.advance(1);
        QCOMPARE(home.linesWith(QStringLiteral("[Portal] enviar")), 0);
        QCOMPARE(home.sent().size(), 0);
    }

    // A sample has no file behind it, so its picture is encoded as the content and the name is the
    // label plus ".jpg". The content keeps the full 600 × 600 and the thumbnail is scaled to 512 ×
    // 512.
    void sampleIsSentAsJpegNamedAfterItsLabel()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::connected);
        model.tap(home.id(0));
        settle();
        const QList<Sent> sent = home.sent();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].header.name, QStringLiteral("Foto de muestra 1.jpg"));
        QCOMPARE(sent[0].header.aspect, 1.0);
        QCOMPARE(pictureOf(sent[0].content).size(), QSize(600, 600));
        QCOMPARE(pictureOf(sent[0].thumb).size(), QSize(512, 512));
        // Having written everything is not yet success: the count, the haptic and the toast wait
        // for the Mac's acknowledgement.
        QCOMPARE(model.sentTick(), 0);

        // The Mac saved under another name than the one sent, with " 2" added, and the toast and
        // the log show the name it reported.
        home.ack(0, true, QStringLiteral("Foto de muestra 1 2.jpg"));
        QCOMPARE(home.toast(), QStringLiteral("Llegó a tu Mac: Foto de muestra 1 2.jpg"));
        QCOMPARE(model.sentTick(), 1);
        QCOMPARE(home.haptics.successes, 1);
        QCOMPARE(home.logged().filter(QStringLiteral("[Portal] resultado envío: Foto de muestra 1 2.jpg")).size(), 1);
    }

    // A refusal gives the failure toast and its log line, and leaves both the sent count and the
    // success haptic untouched.
    void sendFailureSaysSo()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::connected);
        model.tap(home.id(1));
        settle();
        home.ack(0, false, std::nullopt);
        QCOMPARE(home.toast(), QStringLiteral("No se pudo enviar. Prueba otra vez."));
        QCOMPARE(model.sentTick(), 0);
        QCOMPARE(home.haptics.successes, 0);
        QCOMPARE(home.logged().filter(QStringLiteral("[Portal] resultado envío: falló")).size(), 1);
    }

    void documentIsSentFromItsFileOrElseAsItsPicture_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("the file") << false;
        QTest::newRow("deleted since listed: its picture") << true;
    }
    void documentIsSentFromItsFileOrElseAsItsPicture()
    {
        QFETCH(bool, deleted);
        // 9 bytes × 40000 = 360000 bytes, so the comparison of contents also covers joining the
        // chunks in order.
        const QByteArray content = QByteArray("una nota\n").repeated(40000); // > one chunk
        const QString path = writeDocument(QStringLiteral("nota.txt"), content);
        QVERIFY(!path.isEmpty());
        Home home;
        PortalHomeModel &model = home.make(Link::connected);
        model.grid()->setShowDocs(true);
        model.appeared();
        QTRY_VERIFY(model.grid()->docs()->item(QStringLiteral("doc-nota.txt")).has_value());
        const PortalItem doc = *model.grid()->docs()->item(QStringLiteral("doc-nota.txt"));
        model.grid()->reportFrame(doc.id, cellFrame(1));
        // The file goes after it was listed, so the grid still holds the item and its picture. The
        // send finds no file to read and falls back to that picture as a JPEG, named after the
        // item's label.
        if (deleted)
            QVERIFY(QFile::remove(path));

        model.tap(doc.id);
        QTRY_COMPARE(home.sent().size(), 1);
        const Sent sent = home.sent().constFirst();
        if (deleted) {
            QCOMPARE(sent.header.name, QStringLiteral("Documento, nota.txt.jpg"));
            QCOMPARE(pictureOf(sent.content).size(), doc.sampleImage.size());
        } else {
            QCOMPARE(sent.header.name, QStringLiteral("nota.txt"));
            QCOMPARE(sent.content, content);
        }
        QCOMPARE(sent.header.aspect, doc.aspect());
        QVERIFY(!pictureOf(sent.thumb).isNull());
        QVERIFY(qMax(pictureOf(sent.thumb).width(), pictureOf(sent.thumb).height()) <= 512);
        // With no name in the acknowledgement the toast falls back to the name that was sent.
        home.ack(0, true, std::nullopt);
        QCOMPARE(home.toast(), QStringLiteral("Llegó a tu Mac: ") + sent.header.name);
    }

    // A document cut short while it is being sent: the send fails and says so,
    // the Mac gets the bytes that were there followed by the end frame (so it refuses the
    // transfer), and the application and its link carry on with the next send.
    void documentTruncatedWhileSendingFails()
    {
        // 3 MiB whose bytes depend on their position: the second term shifts the pattern every
        // 4099 bytes, so a chunk lost, repeated or out of place would show in the comparison and
        // not pass as equal.
        QByteArray content(3 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 131 + i / 4099) & 0xff);
        const QString path = writeDocument(QStringLiteral("grande.bin"), content);
        QVERIFY(!path.isEmpty());
        Home home;
        // Writes stay pending until the test drains them, and the client may have 1 MiB under way.
        // Together they stop the send partway through the file, which gives the test a moment to
        // cut it short.
        home.link.holdWrites = true;
        home.link.sendWindow = 1 << 20;
        PortalHomeModel &model = home.make(Link::connected);
        model.grid()->setShowDocs(true);
        model.appeared();
        QTRY_VERIFY(model.grid()->docs()->item(QStringLiteral("doc-grande.bin")).has_value());
        const PortalItem doc = *model.grid()->docs()->item(QStringLiteral("doc-grande.bin"));
        model.grid()->reportFrame(doc.id, cellFrame(1));
        ScriptedConnection *connection = home.link.connection();
        // Takes up to 300000 bytes off the connection at a time and lets the sender refill it in
        // between. The 1000 rounds are a bound, so a send that got stuck fails the checks below
        // and does not hang the test; 3 MiB takes about eleven.
        const auto drainAll = [connection] {
            for (int round = 0; round < 1000 && connection->pendingWriteBytes() > 0; ++round) {
                connection->drain(300'000);
                settle();
            }
        };

        model.tap(doc.id);
        QTRY_VERIFY(connection->pendingWriteBytes() > 0); // the first window is on its way
        // 1.5 MiB, half the file and more than the 1 MiB window, so the cut falls in a part that
        // was not yet under way when the file shrank.
        const qint64 left = 3 << 19;
        QVERIFY(QFile::resize(path, left));
        drainAll();
        QCOMPARE(home.toast(), QStringLiteral("No se pudo enviar. Prueba otra vez."));
        QCOMPARE(home.linesWith(QStringLiteral("[Portal] resultado envío: falló")), 1);
        QList<Sent> sent = home.sent();
        QCOMPARE(sent.size(), 1);
        // The header went out before the cut and still announces the full 3 MiB. The Mac can tell
        // from the difference between that size and the bytes before the end frame that the file
        // is incomplete.
        QCOMPARE(sent[0].header.size, qint64(content.size()));
        QCOMPARE(sent[0].content, content.left(left)); // every chunk whole, then nothing
        QCOMPARE(framesIn(connection->written()).constLast().first, Kind::end);
        home.ack(0, false, std::nullopt); // the Mac's refusal finds nothing waiting

        // Goes past the launch's clean-up; a tap while the first card is still floating would be
        // ignored.
        home.advance(1);
        model.tap(doc.id);
        QTRY_VERIFY(connection->pendingWriteBytes() > 0);
        drainAll();
        sent = home.sent();
        QCOMPARE(sent.size(), 2);
        // The second send takes the size from the file as it is now, so header and content agree
        // again and the transfer succeeds.
        QCOMPARE(sent[1].header.size, left);
        QCOMPARE(sent[1].content, content.left(left));
        home.ack(1, true, std::nullopt);
        QCOMPARE(home.toast(), QStringLiteral("Llegó a tu Mac: grande.bin"));
    }

    // A library item: its original (name from the bytes' type), a thumbnail from the preview, and
    // never the sample path when the original cannot be read.
    void photoIsSentFromItsOriginal_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("preview");
        QTest::newRow("original and preview") << true << true;
        QTest::newRow("original, no preview: the card's picture") << true << false;
        QTest::newRow("unreadable") << false << true;
    }
    // The library's store is filled before make(). The asset's pixels give the aspect, 4000 / 2000
    // = 2, while the content must be the original's bytes unchanged, without a new encoding.
    void photoIsSentFromItsOriginal()
    {
        QFETCH(bool, readable);
        QFETCH(bool, preview);
        Home home;
        PortalAsset asset;
        asset.localIdentifier = QStringLiteral("P1");
        asset.mediaType = PortalAsset::MediaType::image;
        asset.pixelWidth = 4000;
        asset.pixelHeight = 2000;
        home.link.photos.setStatus(PhotoStore::Status::authorized);
        home.link.photos.setAssets({asset});
        const QByteArray original = jpeg(40, 20);
        home.link.photos.addResource(QStringLiteral("P1"), PhotoStore::ResourceType::photo, QStringLiteral("IMG_0001.HEIC"), {});
        // Empty data stands for an original that cannot be read. The type says JPEG although the
        // resource is called .HEIC, and the name sent must follow the type: IMG_0001.jpg.
        home.link.photos.setImageData(QStringLiteral("P1"), {readable ? original : QByteArray(), QStringLiteral("image/jpeg"), std::nullopt});
        if (preview)
            home.images.answer = pictureOf(jpeg(800, 400));
        PortalHomeModel &model = home.make(Link::connected);
        QTRY_COMPARE(model.grid()->items()->count(), 1);
        QCOMPARE(model.grid()->items(), home.library->items());
        // The library's list may have replaced the samples after make() reported its frames, so P1
        // gets its frame here; otherwise the tap would lift nothing.
        home.reportGrid();

        model.tap(QStringLiteral("P1"));
        // An unreadable original ends in its own toast, and the missing send line shows that
        // nothing was started in its place.
        if (!readable) {
            QTRY_COMPARE(home.toast(), QStringLiteral("No se pudo leer esa foto"));
            QCOMPARE(home.linesWith(QStringLiteral("[Portal] enviar")), 0);
            return;
        }
        QTRY_COMPARE(home.sent().size(), 1);
        const Sent sent = home.sent().constFirst();
        QCOMPARE(sent.header.name, QStringLiteral("IMG_0001.jpg"));
        QCOMPARE(sent.content, original);
        QCOMPARE(sent.header.aspect, 2.0);
        // No thumbnail was ever loaded for the cell, so without a preview the card has no picture.
        if (preview)
            QCOMPARE(pictureOf(sent.thumb).size(), QSize(512, 256));
        else
            QVERIFY(sent.thumb.isEmpty());
    }

    // The name the Mac reports is shown with its bidirectional and invisible marks replaced, as
    // every other text from the Mac is: "fdp.exe" cannot pass for a PDF.
    void toastShowsTheMacsNameWithNothingHidden()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::connected);
        model.tap(home.id(0));
        settle();
        // U+202E turns the direction of the text after it and U+200B has no width. Each is
        // replaced by one U+FFFD and not dropped, so the user sees that something was there.
        home.ack(0, true, QStringLiteral("factura\u202Efdp.exe\u200B"));
        QCOMPARE(home.toast(), QStringLiteral("Llegó a tu Mac: factura\uFFFDfdp.exe\uFFFD"));
    }

    // Counted from the first toast, the second comes at 1 s. At 2.6 s the first's 2.5 s have run
    // out but must not take the second away; at 3.5 s the second's own time ends.
    void twoSendsInARowTheSecondToastReplacesTheFirst()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::connected);
        model.tap(home.id(0));
        settle();
        home.ack(0, true, QStringLiteral("a.jpg"));
        QCOMPARE(home.toast(), QStringLiteral("Llegó a tu Mac: a.jpg"));
        home.advance(1); // after the 0.8 s clean-up
        model.tap(home.id(1));
        settle();
        home.ack(1, true, QStringLiteral("b.jpg"));
        QCOMPARE(home.toast(), QStringLiteral("Llegó a tu Mac: b.jpg"));
        QCOMPARE(model.sentTick(), 2);
        QCOMPARE(home.haptics.successes, 2);

        home.advance(1.6); // the first toast's 2.5 s are over: it finds another text
        QCOMPARE(home.toast(), QStringLiteral("Llegó a tu Mac: b.jpg"));
        home.advance(0.9); // the second's are over
        QCOMPARE(model.notices()->toast(), std::nullopt);
    }

    // Two files from the Mac less than 10 s apart: each banner 2.2 s after its save; the first's
    // hiding finds the second name and leaves it; the second's removes it. Each save reloads
    // the documents.
    void receivedBannerTiming()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::connected);
        model.appeared();
        const auto listed = [&model](const char *name) {
            return model.grid()->docs()->item(QStringLiteral("doc-") + QString::fromUtf8(name)).has_value();
        };
        // One whole file as the Mac sends it, with an empty thumbnail. The 5 in the header is the
        // length of "hola\n" and has to match the chunk.
        const auto receive = [&home](const QString &name) {
            const Header header{QUuid::createUuid(), name, 5, 1.0};
            home.link.fromMac(Kind::header, *header.encode());
            home.link.fromMac(Kind::thumb, {});
            home.link.fromMac(Kind::chunk, "hola\n");
            home.link.fromMac(Kind::end, {});
        };
        receive(QStringLiteral("uno.txt"));
        // Saving goes through the event loop and the disk in real time, so the test waits for it
        // before moving the clock; the 2.2 s then count from a save that has happened.
        QTRY_VERIFY(home.link.client->inbox()->lastSaved().has_value());
        QTRY_VERIFY(listed("uno.txt"));
        QCOMPARE(model.notices()->received(), std::nullopt);
        home.advance(2.1);
        QCOMPARE(model.notices()->received(), std::nullopt);
        home.advance(0.1);
        QCOMPARE(model.notices()->received()->name, QStringLiteral("uno.txt"));
        QCOMPARE(model.notices()->received()->place, PortalSave::Place::documents);
        QCOMPARE(model.notices()->receivedValue().toMap().value(QStringLiteral("place")).toString(), QStringLiteral("Archivos"));
        QCOMPARE(model.notices()->receivedValue().toMap().value(QStringLiteral("detail")).toString(),
                 QStringLiteral("En Archivos › Tarvok Portal · toca para verlo"));

        // On the virtual clock the second save is at 5.2 s and its banner at 7.4 s. The first
        // banner's hiding is due at 2.2 + 10 = 12.2 s, so at 12.4 s the second must still show;
        // its own hiding comes at 17.4 s.
        home.advance(3); // 5.2 s after the first save
        receive(QStringLiteral("dos.txt"));
        QTRY_COMPARE(home.link.client->inbox()->lastSaved()->name, QStringLiteral("dos.txt"));
        QTRY_VERIFY(listed("dos.txt"));
        home.advance(2.2);
        QCOMPARE(model.notices()->received()->name, QStringLiteral("dos.txt"));
        home.advance(5); // the first banner's 10 s are over
        QCOMPARE(model.notices()->received()->name, QStringLiteral("dos.txt"));
        home.advance(5);
        QCOMPARE(model.notices()->received(), std::nullopt);
    }

    void bannerTapOpensWhereTheFileWent_data()
    {
        QTest::addColumn<bool>("photos"); // else the documents folder
        QTest::addColumn<QString>("staging"); // the library's folder for new items, if any
        QTest::addColumn<QString>("folder");
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        const QString arrivals = QDir(pictures).filePath(QStringLiteral("Tarvok Portal"));
        QTest::newRow("Fotos, before the library has a folder for new items") << true << QString() << pictures;
        QTest::newRow("Fotos, the library's folder for new items") << true << arrivals << arrivals;
        QTest::newRow("Archivos") << false << arrivals << Paths::documentsDirectory();
    }
    // Asks for the URL without opening anything. Photos go to the library's folder for new items
    // if it has one, else to Pictures; for documents the staging folder makes no difference, as
    // the last row shows.
    void bannerTapOpensWhereTheFileWent()
    {
        QFETCH(bool, photos);
        QFETCH(QString, staging);
        QFETCH(QString, folder);
        Home home;
        home.link.photos.setStagingDirectory(staging);
        PortalHomeModel &model = home.make(Link::unpaired);
        const auto place = photos ? PortalSave::Place::photos : PortalSave::Place::documents;
        QCOMPARE(model.notices()->receivedPlaceUrl(place), QUrl::fromLocalFile(folder));
    }

    // A tap opens the folder and not the file, and takes the banner away at once without waiting
    // for its 10 s. The transfer has no thumb frame, so a file is also saved without one.
    void bannerTapOpensAndHides()
    {
        Home home;
        PortalHomeModel &model = home.make(Link::connected);
        const Header header{QUuid::createUuid(), QStringLiteral("tres.txt"), 1, 1.0};
        home.link.fromMac(Kind::header, *header.encode());
        home.link.fromMac(Kind::chunk, "x");
        home.link.fromMac(Kind::end, {});
        QTRY_VERIFY(home.link.client->inbox()->lastSaved().has_value());
        home.advance(2.2);
        QVERIFY(model.notices()->received().has_value());
        model.notices()->openReceived();
        QCOMPARE(home.opener.opened, QList<QUrl>{QUrl::fromLocalFile(Paths::documentsDirectory())});
        QCOMPARE(model.notices()->received(), std::nullopt);
    }

    // The grid shows the samples whenever the library has nothing, with the access banner's text.
    void accessAndItems_data()
    {
        QTest::addColumn<PhotoStore::Status>("status");
        QTest::addColumn<int>("assets");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("banner");
        QTest::newRow("unknown") << PhotoStore::Status::notDetermined << 0 << 12 << QStringLiteral("Mostrar mis fotos");
        // The store does hold three assets here, but without access they must not show, so the
        // grid stays with the twelve samples. With limited access the permitted ones do replace
        // the samples, and the banner stays to offer more.
        QTest::newRow("denied") << PhotoStore::Status::denied << 3 << 12 << QStringLiteral("Permitir el acceso a Fotos en Ajustes");
        QTest::newRow("allowed, empty library") << PhotoStore::Status::authorized << 0 << 12 << QString();
        QTest::newRow("allowed") << PhotoStore::Status::authorized << 3 << 3 << QString();
        QTest::newRow("limited") << PhotoStore::Status::limited << 2 << 2 << QStringLiteral("Ver más fotos (acceso limitado)");
    }
    void accessAndItems()
    {
        QFETCH(PhotoStore::Status, status);
        QFETCH(int, assets);
        QFETCH(int, shown);
        QFETCH(QString, banner);
        Home home;
        QList<PortalAsset> list;
        for (int index = 0; index < assets; ++index) {
            PortalAsset asset;
            asset.localIdentifier = QStringLiteral("A%1").arg(index);
            asset.mediaType = PortalAsset::MediaType::image;
            list.append(asset);
        }
        home.link.photos.setStatus(status);
        home.link.photos.setAssets(list);
        PortalHomeModel &model = home.make(Link::unpaired);
        QTRY_COMPARE(model.grid()->items()->count(), shown);
        QCOMPARE(model.accessBanner()->text(), banner);
        QCOMPARE(model.accessBanner()->unknown(), status == PhotoStore::Status::notDetermined);

        // The button asks while never asked; otherwise it opens the Pictures folder, on which a
        // desktop's photo access depends.
        model.accessBanner()->tapped();
        settle();
        const bool asks = status == PhotoStore::Status::notDetermined;
        // A refused or limited library opens the folder. With full access there is no banner text,
        // and a tap then neither asks nor opens.
        const bool opens = !asks && !banner.isEmpty();
        QCOMPARE(home.link.photos.requestCount(), asks ? 1 : 0);
        QCOMPARE(home.opener.opened,
                 opens ? QList<QUrl>{QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))}
                       : QList<QUrl>());
    }

    // The count is logged while access is still unknown, hence the twelve samples. The request is
    // made once and its answer arrives through the event loop, as does the list of documents, so
    // both are waited for.
    void appearingLogsLoadsAndAsksForAccess()
    {
        writeDocument(QStringLiteral("a.pdf"), "%PDF");
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        QCOMPARE(model.accessBanner()->access(), PhotoLibrary::Access::unknown);
        QSignalSpy accessChanged(model.accessBanner(), &AccessBanner::accessChanged);
        model.appeared();
        QCOMPARE(home.logged().filter(QStringLiteral("[Portal] fotos: 12")).size(), 1);
        QTRY_COMPARE(model.accessBanner()->access(), PhotoLibrary::Access::allowed);
        QCOMPARE(home.link.photos.requestCount(), 1);
        QCOMPARE(accessChanged.size(), 1);
        QTRY_VERIFY(model.grid()->docs()->item(QStringLiteral("doc-a.pdf")).has_value());
    }

    void importSwitchesToDocumentosAndShowsTheHint()
    {
        QTemporaryDir picked;
        QFile file(picked.filePath(QStringLiteral("recibo.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
        file.close();
        Home home;
        PortalHomeModel &model = home.make(Link::unpaired);
        // Choosing no file, as when the dialog is closed, leaves the tab alone. With a file the
        // tab switches within the call, before the import is done; the listed document and the
        // toast follow later.
        model.importFiles({});
        QVERIFY(!model.grid()->showDocs());
        model.importFiles({QUrl::fromLocalFile(file.fileName())});
        QVERIFY(model.grid()->showDocs());
        QCOMPARE(model.grid()->hintText(), QStringLiteral("Toca un documento, o mantenlo y lánzalo hacia la izquierda"));
        QTRY_VERIFY(model.grid()->docs()->item(QStringLiteral("doc-recibo.pdf")).has_value());
        QTRY_COMPARE(home.toast(), QStringLiteral("Toca el documento o mantenlo y aviéntalo"));
    }

    void autotapThrowsTheFirstItemASecondAfterConnecting_data()
    {
        QTest::addColumn<bool>("autotap");
        QTest::newRow("--autotap") << true;
        QTest::newRow("without it") << false;
    }
    // Stops at 0.99 s and at 1 s after connecting to pin down the delay. The launch goes the way
    // of a normal tap, so the first sample is also sent; without the option the same second passes
    // with nothing launched or sent.
    void autotapThrowsTheFirstItemASecondAfterConnecting()
    {
        QFETCH(bool, autotap);
        Home home;
        home.link.secrets.values[QStringLiteral("portalCode")] = QStringLiteral("123456");
        PortalHomeModel &model = home.make(Link::paired, {autotap, false});
        settle();
        home.link.connectTo();
        home.advance(0.99);
        QVERIFY(!model.launching());
        home.advance(0.01);
        QCOMPARE(model.launching(), autotap);
        QCOMPARE(home.sent().size(), autotap ? 1 : 0);
        if (autotap)
            QCOMPARE(home.sent().constFirst().header.name, QStringLiteral("Foto de muestra 1.jpg"));
    }
};

PORTAL_GUI_TEST_MAIN(TestHomeModel)

#include "tst_home_model.moc"
