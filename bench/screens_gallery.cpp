// SPDX-License-Identifier: GPL-3.0-or-later
// Not a benchmark: contact sheets of the screens at 390 x 844, drawn over a client on fakes with
// virtual time, so every state is exactly the one named. Usage:
//   screens_gallery sheet-and-overlay|home OUT.png
#include "FrameClock.h"
#include "HeifFixtures.h"
#include "HomeStage.h"
#include "KeptPairing.h"
#include "LinkFakes.h"
#include "PairingExchange.h"
#include "Paths.h"
#include "PortalTheme.h"
#include "TestMain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>
#include <memory>

// Brings the app's views and home screen into chosen states, photographs each one and tiles the
// pictures into a single labelled image. The link views run on Stage, which loads a QML snippet
// over a mock backdrop, while the home shots use the test library's HomeStage. Each shot builds
// its own stage, feeds it messages or gestures, moves the virtual clock to the wanted moment and
// grabs the window as a Shot. contactSheet() then scales the Shots into a grid, and main() picks
// the set and saves it. Stages install process-wide clocks, so one has to be gone before the next
// is built.
Q_IMPORT_QML_PLUGIN(TarvokPortal_LinkPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_InboxPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_HomePlugin)

using PortalProtocol::Kind;

namespace {

constexpr int screenW = 390, screenH = 844;

// Stands in for the home screen behind the views: a title and a grid of coloured cells, so the
// dimming and the sheet's edge show.
const char *backdrop = R"(
    Rectangle {
        anchors.fill: parent
        color: PortalTheme.bg
        Text { x: 16; y: 12; text: "Tarvok Portal"; color: PortalTheme.text; font.pixelSize: 17; font.weight: Font.DemiBold }
        Grid {
            x: 4; y: 96; columns: 3; spacing: 4
            Repeater {
                model: 15
                Rectangle {
                    required property int index
                    width: 124; height: 124; radius: 10
                    color: Qt.hsla((index * 0.13) % 1, 0.45, 0.45, 1)
                }
            }
        }
    }
)";

struct Shot {
    QString label;
    QImage image;
};

// Hosts one view in a real window on top of a LinkRig. The rig must already have its client,
// through rig.make() or rig.connected(), when load() is called, because load() hands the client
// and its inbox to QML.
class Stage {
public:
    // Scheduler and frame clock are both pointed at the rig's clock, so timers and animation
    // frames agree on the time. Both are global, which rules out two Stages alive at once.
    Stage()
    {
        portal::Scheduler::setInstance(&rig.clock);
        portal::visuals::setFrameClock([this] { return rig.clock.now(); });
        rig.photos.setStatus(portal::PhotoStore::Status::authorized);
        // Modules linked into the executable keep their QML under this resource path, so the
        // imports in load() resolve without installed files.
        engine.addImportPath(QStringLiteral(":/qt/qml"));
    }
    ~Stage()
    {
        // The view goes first, while both clocks still work. The frame clock's lambda captures
        // this Stage and has to be cleared before the rig is destroyed.
        root.reset();
        portal::visuals::setFrameClock({});
        portal::Scheduler::setInstance(nullptr);
    }

    // Wraps the snippet in an Item behind which the backdrop is drawn, and sizes it to the phone's
    // screen. A QML error is printed and ends the process, as a sheet with a missing view would be
    // of no use.
    void load(const QByteArray &view)
    {
        // The context properties are set before create(), so the snippet's bindings to stageClient
        // and stageInbox find them on their first evaluation.
        engine.rootContext()->setContextProperty(QStringLiteral("stageClient"), rig.client.get());
        engine.rootContext()->setContextProperty(QStringLiteral("stageInbox"), rig.client->inbox());
        QQmlComponent component(&engine);
        // The view follows the backdrop in the source, so as a later sibling it is painted above
        // it. The URL only names the text for error messages and relative lookups; nothing is read
        // from it.
        component.setData("import QtQuick\nimport TarvokPortal.Link\nimport TarvokPortal.Inbox\n"
                          "import TarvokPortal.Visuals\nItem {\n" + QByteArray(backdrop) + view + "\n}",
                          QUrl(QStringLiteral("file:///screens/stage.qml")));
        if (component.isError()) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        // Also null when the created root is no QQuickItem, so the check below covers both a
        // failed creation and a wrong type.
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        window.resize(screenW, screenH);
        root->setSize(QSizeF(screenW, screenH));
        // Sets only the visual parent; root keeps ownership and deletes the item.
        root->setParentItem(window.contentItem());
        window.show();
    }
    QObject *find(const char *name) const { return root->findChild<QObject *>(QString::fromLatin1(name)); }
    void advance(double seconds)
    {
        // Small steps, so animations driven by QML timers get their frames too.
        for (double done = 0; done < seconds - 1e-9; done += 0.05) {
            // The last step is cut to what remains: 0.12 s runs as 0.05, 0.05 and 0.02. The 1e-9
            // in the loop condition keeps rounding in the running sum from adding one more,
            // practically empty step.
            rig.clock.advance(std::min(0.05, seconds - done));
            portal::test::settle();
        }
    }
    QImage grab()
    {
        // Every object below the root that has a tick() gets one more call just before the grab,
        // so the picture shows the clock's present time and not that of an earlier tick. Objects
        // are found by method name, so renaming tick() in a view would silently drop it here.
        for (QObject *motion : root->findChildren<QObject *>())
            if (motion->metaObject()->indexOfMethod("tick()") >= 0)
                QMetaObject::invokeMethod(motion, "tick");
        return window.grabWindow();
    }

    // Declared first and so destroyed last: the engine's context and the view hold plain pointers
    // to the rig's client.
    portal::test::LinkRig rig;
    QQmlEngine engine;
    QQuickWindow window;
    // Declared after engine and window, so even by member order the item is deleted before either
    // of them.
    std::unique_ptr<QQuickItem> root;
};

QByteArray jpeg(QSize size, QColor colour)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, colour);
    g.setColorAt(1, colour.darker(220));
    p.fillRect(picture.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 170), 6));
    p.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), size.height() * 0.12, size.height() * 0.12);
    // The painter has to be finished before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return bytes;
}

QList<Shot> sheetAndOverlay()
{
    QList<Shot> shots;
    const QByteArray sheet = "PairingSheet { objectName: 'sheet'; anchors.fill: parent; client: stageClient }";
    const auto sheetShot = [&](const QString &label, bool paired, const std::function<void(Stage &)> &act,
                               bool ownKey = false) {
        Stage stage;
        if (paired)
            stage.rig.secrets.values[QStringLiteral("portalCode")] = QStringLiteral("123456");
        if (ownKey)
            stage.rig.secrets.values[QStringLiteral("portalPairing")] =
                portal::KeptPairing{PortalProtocol::newPairingId(), QByteArray(32, '\x21')}.encode();
        stage.rig.make();
        portal::test::settle();
        stage.load(sheet);
        // The sheet's rise is a plain QML animation on the window's own clock.
        QTest::qWait(500);
        act(stage);
        portal::test::settle();
        shots.append({label, stage.grab()});
    };
    sheetShot(QStringLiteral("sheet: empty"), false, [](Stage &) {});
    sheetShot(QStringLiteral("sheet: six digits typed"), false, [](Stage &s) { s.find("sheet")->setProperty("entered", QStringLiteral("482913")); });
    sheetShot(QStringLiteral("sheet: connected"), true, [](Stage &s) { s.rig.connectTo(QStringLiteral("Estudio")); });
    sheetShot(QStringLiteral("sheet: wrong code"), true, [](Stage &s) {
        s.rig.browser()->announce({portal::test::mac(QStringLiteral("Estudio"))});
        s.rig.connection()->setState(portal::Connection::State::Failed,
                                     portal::LinkError{portal::LinkError::Reason::HandshakeRefused, {}});
    });
    sheetShot(QStringLiteral("sheet: own key refused"), true, [](Stage &s) {
        s.rig.browser()->announce({portal::test::mac(QStringLiteral("Estudio"))});
        s.rig.connection()->setState(portal::Connection::State::Failed,
                                     portal::LinkError{portal::LinkError::Reason::HandshakeRefused, {}});
    }, true);

    const QByteArray overlay = "IncomingFromMac { anchors.fill: parent; inbox: stageInbox; arrivalStyle: stageClient.arrivalStyle }";
    const auto overlayShot = [&](const QString &label, const QString &style, double aspect, double fraction, bool finish,
                                 double after, const QString &fileName) {
        Stage stage;
        stage.rig.connected();
        if (!style.isEmpty())
            stage.rig.fromMac(Kind::style, style.toUtf8());
        stage.load(overlay);
        const qint64 size = 1000;
        stage.rig.fromMac(Kind::header, *PortalProtocol::Header{QUuid::createUuid(), fileName, size, aspect}.encode());
        stage.rig.fromMac(Kind::thumb, jpeg(QSize(int(300 * aspect), 300), QColor(236, 128, 52)));
        stage.rig.fromMac(Kind::chunk, QByteArray(int(size * fraction), 'x'));
        if (finish) {
            stage.rig.fromMac(Kind::chunk, QByteArray(int(size - size * fraction), 'x'));
            stage.rig.fromMac(Kind::end, {});
            for (int i = 0; i < 200 && !(stage.rig.client->inbox()->current() && stage.rig.client->inbox()->current()->done); ++i)
                portal::test::settle();
        }
        stage.advance(after);
        shots.append({label, stage.grab()});
    };
    const QString photo = QStringLiteral("Atardecer.jpg");
    overlayShot(QStringLiteral("overlay: entering (0.12 s)"), QString(), 1.5, 0.0, false, 0.12, photo);
    overlayShot(QStringLiteral("overlay: arriving, 40 %"), QStringLiteral("vortex"), 1.5, 0.4, false, 1.0, photo);
    overlayShot(QStringLiteral("overlay: done, Fotos"), QStringLiteral("comet"), 0.75, 0.5, true, 0.5, photo);
    overlayShot(QStringLiteral("overlay: done, Archivos"), QStringLiteral("comet"), 1.0, 0.5, true, 0.5, QStringLiteral("Notas.txt"));
    overlayShot(QStringLiteral("overlay: leaving (done + 1.75 s)"), QStringLiteral("flash"), 0.75, 0.5, true, 1.75, photo);
    return shots;
}

// A library's pictures, made up: a gradient per asset.
class MadeUpPictures final : public portal::PhotoImageManager {
public:
    using PhotoImageManager::PhotoImageManager;
    // Answers at once, calling the handler before it returns, and ignores mode and options. The
    // picture depends only on the asset's number and the size, so repeated runs look alike.
    void requestImage(const PortalAsset &asset, QSize target, ContentMode, Options, Handler handler) override
    {
        // The number after the dash picks the colours: "asset-7" gives 7, a top hue of 329 and a
        // bottom hue of 369 % 360 = 9. An identifier without a number counts as 0.
        const int n = asset.localIdentifier.section(QLatin1Char('-'), 1).toInt();
        // Each side is capped by itself, without keeping the aspect: a target of 400 x 200 becomes
        // 372 x 200.
        QImage picture(target.boundedTo(QSize(372, 372)), QImage::Format_RGB32);
        QPainter p(&picture);
        QLinearGradient g(0, 0, 0, picture.height());
        g.setColorAt(0, QColor::fromHsv((n * 47) % 360, 120, 235));
        g.setColorAt(1, QColor::fromHsv((n * 47 + 40) % 360, 200, 90));
        p.fillRect(picture.rect(), g);
        p.setBrush(QColor(255, 255, 255, 60));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(picture.width() * 0.3, picture.height() * 0.6), picture.width() * 0.4, picture.width() * 0.25);
        p.end();
        handler(picture);
    }
};

QList<PortalAsset> madeUpLibrary(int count)
{
    QList<PortalAsset> assets;
    for (int i = 0; i < count; ++i) {
        PortalAsset asset;
        asset.localIdentifier = QStringLiteral("asset-%1").arg(i);
        // Assets 1, 5, 9 and so on are videos, with durations that differ: 40 for asset 1, 132 for
        // asset 5.
        const bool video = i % 4 == 1;
        asset.mediaType = video ? PortalAsset::MediaType::video : PortalAsset::MediaType::image;
        asset.pixelWidth = 4032;
        asset.pixelHeight = 3024;
        asset.duration = video ? 17 + i * 23 : 0;
        // One hour older per asset, so the list runs from newest to oldest. With 30 assets it
        // reaches back 29 hours, across midnight into the day before.
        asset.creationDate = QDateTime(QDate(2026, 12, 1), QTime(10, 0)).addSecs(-qint64(i) * 3600);
        assets.append(asset);
    }
    return assets;
}

// A scene that shows which way is up: sky over grass, a sun at the top right, and the format's
// name written across it.
QImage scene(const QString &label, int hue)
{
    QImage image(1200, 900, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 1200, 560, QColor::fromHsv(hue, 120, 235));
    p.fillRect(0, 560, 1200, 340, QColor(70, 140, 60));
    p.setBrush(QColor(255, 214, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(930, 200), 110, 110);
    QFont font = p.font();
    font.setPixelSize(170);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 300, 1200, 260), Qt::AlignCenter, label);
    p.end();
    return image;
}

// Real files of a phone's library (JPEG, HEIC stored sideways with its rotation in the container,
// AVIF), read by the application's own image manager through the thumbnail cache.
Shot realLibraryShot()
{
    // Declared before the stage and so deleted after it: the files must exist for as long as the
    // stage may read them.
    QTemporaryDir folder;
    portal::FakePhotoStore files;
    QList<PortalAsset> assets;
    // Writes one file and registers it as an asset. If encoding gave no bytes or the write fell
    // short, the file is reported and left out, and the sheet is made with the others. Identifiers
    // count the assets added so far, so a failure leaves no gap.
    const auto add = [&](const QString &name, const QByteArray &bytes) {
        QFile file(QDir(folder.path()).filePath(name));
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(name));
            return;
        }
        PortalAsset asset;
        asset.localIdentifier = QStringLiteral("real-%1").arg(assets.size());
        asset.mediaType = PortalAsset::MediaType::image;
        // The size as shown, not as stored: the sideways HEIC holds 900 x 1200 pixels but is 1200
        // x 900 once turned.
        asset.pixelWidth = 1200;
        asset.pixelHeight = 900;
        asset.creationDate = QDateTime(QDate(2026, 12, 1), QTime(10, 0)).addSecs(-qint64(assets.size()) * 3600);
        files.setLocalFile(asset.localIdentifier, file.fileName());
        assets.append(asset);
    };
    const auto encoded = [](const QImage &image, const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format, 90);
        return bytes;
    };
    // Stored turned a quarter to the left; orientation 6 turns it back to show.
    QTransform left;
    left.rotate(-90);
    fixtures::heif::Picture heic = fixtures::heif::picture(scene(QStringLiteral("HEIC"), 205).transformed(left), 6);
    fixtures::heif::Picture avif = fixtures::heif::picture(scene(QStringLiteral("AVIF"), 280));
    avif.format = heif_compression_AV1;
    add(QStringLiteral("IMG_0001.JPG"), encoded(scene(QStringLiteral("JPEG"), 30), "JPG"));
    add(QStringLiteral("IMG_0002.HEIC"), fixtures::heif::encode(heic));
    add(QStringLiteral("IMG_0003.AVIF"), fixtures::heif::encode(avif));
    // A HEIC without the rotation, to compare with the sideways one: both should show the sun at
    // the top right.
    add(QStringLiteral("IMG_0004.HEIC"), fixtures::heif::encode(fixtures::heif::picture(scene(QStringLiteral("HEIC"), 170))));

    portal::PhotoImageManager pictures(files);
    portal::test::HomeStage stage(true, assets, &pictures);
    stage.show(1.5);
    stage.settle(2.0);
    return {QStringLiteral("home: HEIC and AVIF files"), stage.grab()};
}

QList<Shot> homeScreens()
{
    QList<Shot> shots;
    {
        portal::FakePhotoStore unused;
        MadeUpPictures pictures(unused);
        portal::test::HomeStage stage(true, madeUpLibrary(30), &pictures);
        stage.show(1.5);
        shots.append({QStringLiteral("home: a library, connected"), stage.grab()});
    }
    shots.append(realLibraryShot());
    {
        portal::test::HomeStage stage(false);
        stage.show();
        shots.append({QStringLiteral("home: samples, not paired"), stage.grab()});
    }
    {
        // A few documents in the folder, as a person would have imported them.
        const QDir folder(portal::Paths::documentsDirectory());
        QImage page(600, 800, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter p(&page);
        p.setPen(QPen(QColor(60, 60, 70), 10));
        for (int y = 120; y < 700; y += 60)
            p.drawLine(60, y, y % 120 ? 400 : 540, y);
        p.end();
        page.save(folder.filePath(QStringLiteral("Factura de la luz, diciembre.png")));
        QFile notes(folder.filePath(QStringLiteral("notas.txt")));
        if (notes.open(QIODevice::WriteOnly))
            notes.write("Lista de la compra\n");
        notes.close();
        // No extension: the drawn card's word.
        QFile readme(folder.filePath(QStringLiteral("LEEME")));
        if (readme.open(QIODevice::WriteOnly))
            readme.write("Léeme\n");
        readme.close();
        portal::test::HomeStage stage(false);
        stage.show();
        stage.home->grid()->setShowDocs(true);
        stage.settle(1.0);
        shots.append({QStringLiteral("home: Documentos"), stage.grab()});
    }
    {
        // The keyboard's ring: Tab has reached the grid and the arrows have moved to the fifth cell.
        portal::test::HomeStage stage(true);
        stage.show();
        auto *grid = stage.root->findChild<QQuickItem *>(QStringLiteral("grid"));
        if (grid) {
            grid->forceActiveFocus(Qt::TabFocusReason);
            grid->setProperty("currentIndex", 4);
        }
        stage.settle(0.3);
        shots.append({QStringLiteral("home: keyboard on a cell"), stage.grab()});
    }
    {
        // "Agregar de Archivos" where the desktop offers no chooser (there is no session bus here).
        const QDir documents(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        documents.mkpath(QStringLiteral("Informes"));
        documents.mkpath(QStringLiteral("Recetas"));
        for (const auto &[name, bytes] : {std::pair{"Presupuesto de la reforma de la cocina, versión final.pdf", 2411724},
                                          std::pair{"Contrato alquiler.pdf", 183500}, std::pair{"lista.txt", 412}}) {
            QFile file(documents.filePath(QString::fromUtf8(name)));
            if (file.open(QIODevice::WriteOnly))
                file.resize(bytes);
        }
        portal::test::HomeStage stage(false);
        stage.show();
        stage.home->grid()->setShowDocs(true);
        stage.home->setShowFiles(true);
        stage.settle(1.0);
        shots.append({QStringLiteral("home: own file picker"), stage.grab()});
    }
    {
        portal::test::HomeStage stage(true);
        stage.show();
        stage.home->holdBegan(stage.firstId(4));
        stage.advance(0.1);
        stage.home->holdChanged(stage.firstId(4), QSizeF(-70, 30));
        stage.advance(0.3);
        shots.append({QStringLiteral("home: card held, dragged left"), stage.grab()});
    }
    {
        portal::test::HomeStage stage(true);
        stage.show();
        stage.home->tap(stage.firstId(4));
        stage.advance(0.3);
        shots.append({QStringLiteral("home: launch, portal open (0.3 s)"), stage.grab()});
    }
    {
        portal::test::HomeStage stage(false);
        stage.show();
        stage.home->tap(stage.firstId(1));
        stage.advance(0.9);
        stage.settle(0.5);
        shots.append({QStringLiteral("home: toast (not paired)"), stage.grab()});
    }
    {
        portal::test::HomeStage stage(true);
        stage.show();
        const PortalProtocol::Header header{QUuid::createUuid(), QStringLiteral("Atardecer.jpg"), 4, 1.0};
        stage.rig.fromMac(Kind::header, *header.encode());
        stage.rig.fromMac(Kind::thumb, jpeg(QSize(300, 300), QColor(236, 128, 52)));
        stage.rig.fromMac(Kind::chunk, "abcd");
        stage.rig.fromMac(Kind::end, {});
        for (int i = 0; i < 200 && !stage.rig.client->inbox()->lastSaved(); ++i)
            stage.settle(0.01);
        stage.advance(3.0);
        stage.settle(0.6);
        shots.append({QStringLiteral("home: received banner"), stage.grab()});
    }
    return shots;
}

// Lays the shots out row by row, each with its label underneath. At scale 0.5 a cell is 195 x 422,
// so eight shots in four columns make two rows and a sheet of 820 x 920.
QImage contactSheet(const QList<Shot> &shots, int columns, double scale)
{
    const int cellW = int(screenW * scale), cellH = int(screenH * scale), label = 26, gap = 8;
    // Rounds up, so a last row that is only partly filled still gets its space.
    const int rows = int((shots.size() + columns - 1) / columns);
    QImage sheet(columns * (cellW + gap) + gap, rows * (cellH + label + gap) + gap, QImage::Format_RGB32);
    sheet.fill(QColor(58, 58, 62));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    for (int i = 0; i < shots.size(); ++i) {
        // Shot 5 of four columns lands in column 1, row 1, at x = 8 + 203 = 211 and y = 8 + 456 =
        // 464.
        const QRect cell(gap + (i % columns) * (cellW + gap), gap + (i / columns) * (cellH + label + gap), cellW, cellH);
        // Stretches the grab to the cell, whatever its pixel size, so a higher device pixel ratio
        // does not change the layout.
        painter.drawImage(cell, shots[i].image);
        painter.drawText(QRect(cell.left(), cell.bottom() + 4, cellW, label - 4), Qt::AlignLeft, shots[i].label);
    }
    return sheet;
}

} // namespace

int main(int argc, char **argv)
{
    portal::test::isolateHome();
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // Offscreen unless told otherwise; under Xvfb ("xcb") the OpenGL renderer also draws the blur.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    PortalTheme::installFont();
    const bool overlays = argc >= 3 && qstrcmp(argv[1], "sheet-and-overlay") == 0;
    const bool home = argc >= 3 && qstrcmp(argv[1], "home") == 0;
    if (!overlays && !home) {
        std::fprintf(stderr, "usage: screens_gallery sheet-and-overlay|home OUT.png\n");
        return 2;
    }
    const QImage sheet = overlays ? contactSheet(sheetAndOverlay(), 4, 0.5) : contactSheet(homeScreens(), 4, 0.5);
    return sheet.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
