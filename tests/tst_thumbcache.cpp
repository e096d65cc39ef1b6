// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Library thumbnails kept in the desktop's shared thumbnail cache: where entries go and what they
// record, a valid entry answering without the original being read, and entries that cannot be
// trusted being ignored and made again.
#include "PhotoFixtures.h"
#include "PhotoImageManager.h"
#include "TestMain.h"
#include "ThumbnailCache.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using fixtures::blue;
using fixtures::red;
using Mode = portal::PhotoImageManager::ContentMode;

namespace {

const QColor green(20, 200, 20);
const QDateTime taken(QDate(2019, 5, 4), QTime(3, 2, 1));

bool closeTo(const QColor &actual, const QColor &expected)
{
    return std::abs(actual.red() - expected.red()) <= 40 && std::abs(actual.green() - expected.green()) <= 40 &&
           std::abs(actual.blue() - expected.blue()) <= 40;
}

QColor at(const QImage &image, QPointF relative)
{
    return image.pixelColor(int(relative.x() * (image.width() - 1)), int(relative.y() * (image.height() - 1)));
}

// Red on the left, blue on the right, as the original is.
bool isHalves(const QImage &image)
{
    return !image.isNull() && closeTo(at(image, {0.15, 0.5}), red) && closeTo(at(image, {0.85, 0.5}), blue);
}

int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

QString thumbnails() { return qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/thumbnails"); }

// Where a file manager looks for the entry of that file, worked out here from the naming rule.
QString entryFor(const QByteArray &uri, const QString &folder)
{
    return thumbnails() + QLatin1Char('/') + folder + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
}

PortalAsset assetOf(QSize shown)
{
    PortalAsset asset;
    asset.mediaType = PortalAsset::MediaType::image;
    asset.pixelWidth = shown.width();
    asset.pixelHeight = shown.height();
    return asset;
}

bool writePng(const QString &path, QImage image, const QMap<QString, QString> &texts)
{
    for (auto text = texts.begin(); text != texts.end(); ++text)
        image.setText(text.key(), text.value());
    return image.save(path, "png");
}

// A folder of the cache as the desktop's file managers make it: private to its user.
bool makeCacheFolder(const QString &path)
{
    return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
           QFile::setPermissions(thumbnails(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

enum class Planted { wrongTime, wrongSize, wrongUri, noText, notPng, tooBig, originalChanged };

} // namespace

Q_DECLARE_METATYPE(Planted)

class TestThumbCache : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    const QSize m_shown{1600, 1200};

    // A camera-like original under a name that needs percent-encoding in its URI.
    QString original()
    {
        const QString path = m_dir->filePath(QStringLiteral("Fotos de año/foto uno.jpg"));
        return fixtures::writeFile(path, fixtures::jpeg(m_shown.width(), m_shown.height()), taken) ? path : QString();
    }
    QByteArray uriOf(const QString &path) const
    {
        return "file://" + QUrl::toPercentEncoding(path, "/");
    }

private Q_SLOTS:
    void init()
    {
        // Every case starts with no cache and a fresh folder of originals.
        QVERIFY(QDir(thumbnails()).removeRecursively());
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // The request's size decides the folder; the entry is the whole picture fitted into it,
    // recording the original's URI and time, private to the user. Past the largest folder used,
    // nothing is written.
    void entries_data()
    {
        QTest::addColumn<QSize>("target");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QSize>("stored");
        QTest::newRow("small cell") << QSize(60, 60) << Mode::aspectFill << QStringLiteral("normal") << QSize(128, 96);
        QTest::newRow("cell at scale 1") << QSize(120, 120) << Mode::aspectFill << QStringLiteral("large")
                                         << QSize(256, 192);
        QTest::newRow("cell at scale 3") << QSize(360, 360) << Mode::aspectFill << QStringLiteral("x-large")
                                         << QSize(512, 384);
        QTest::newRow("fitted into a box") << QSize(200, 200) << Mode::aspectFit << QStringLiteral("large")
                                           << QSize(256, 192);
        QTest::newRow("preview") << QSize(800, 800) << Mode::aspectFit << QString() << QSize();
    }
    void entries()
    {
        QFETCH(QSize, target);
        QFETCH(Mode, mode);
        QFETCH(QString, folder);
        QFETCH(QSize, stored);
        const QString path = original();
        QVERIFY(!path.isEmpty());
        const QImage picture = portal::PhotoImageManager::decode(path, assetOf(m_shown), target, mode);
        QVERIFY(isHalves(picture));
        if (folder.isEmpty()) {
            QVERIFY(!QFileInfo::exists(thumbnails()));
            return;
        }
        const QByteArray uri = uriOf(path);
        QVERIFY2(uri.contains("%20") && uri.contains("a%C3%B1o"), uri.constData());
        const QString entry = entryFor(uri, folder);
        const QImage cached(entry, "png");
        QCOMPARE(cached.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(uri));
        QCOMPARE(cached.text(QStringLiteral("Thumb::MTime")), QString::number(taken.toSecsSinceEpoch()));
        QCOMPARE(cached.text(QStringLiteral("Thumb::Size")), QString::number(QFileInfo(path).size()));
        QCOMPARE(cached.size(), stored);
        QVERIFY(isHalves(cached));
        QCOMPARE(modeOf(entry), 0600);
        QCOMPARE(modeOf(thumbnails()), 0700);
        QCOMPARE(modeOf(QFileInfo(entry).path()), 0700);
        // Nothing written aside is left behind.
        QCOMPARE(QDir(QFileInfo(entry).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(entry).fileName()});
    }

    // Once made, the entry answers while the original keeps its time: the original's content is
    // not even read (here it is no picture any more, and the answer is still the old picture).
    void validEntryAnswers()
    {
        const QString path = original();
        const PortalAsset asset = assetOf(m_shown);
        QVERIFY(isHalves(portal::PhotoImageManager::decode(path, asset, QSize(120, 120), Mode::aspectFill)));
        // Garbage of the same size and time: nothing an entry records has changed.
        QVERIFY(fixtures::writeFile(path, QByteArray(QFileInfo(path).size(), 'x'), taken));
        const QImage cell = portal::PhotoImageManager::decode(path, asset, QSize(120, 120), Mode::aspectFill);
        QCOMPARE(cell.size(), QSize(120, 120));
        QVERIFY(isHalves(cell));
        // The same entry serves a fitted request of that folder too.
        const QImage fitted = portal::PhotoImageManager::decode(path, asset, QSize(200, 200), Mode::aspectFit);
        QCOMPARE(fitted.size(), QSize(200, 150));
        QVERIFY(isHalves(fitted));
        // Past the cache, the original is read, and gives nothing now.
        QVERIFY(portal::PhotoImageManager::decode(path, asset, QSize(800, 800), Mode::aspectFit).isNull());
    }

    // An entry that is not for this file as it is now is ignored and written again.
    void untrustedEntryRewritten_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::newRow("another modification time") << Planted::wrongTime;
        // Replaced within the same second: the time is the same, the recorded size is not.
        QTest::newRow("same time, another size") << Planted::wrongSize;
        QTest::newRow("another file's URI") << Planted::wrongUri;
        QTest::newRow("no URI or time recorded") << Planted::noText;
        QTest::newRow("not a PNG") << Planted::notPng;
        QTest::newRow("bigger than its folder") << Planted::tooBig;
        QTest::newRow("original changed since") << Planted::originalChanged;
    }
    void untrustedEntryRewritten()
    {
        QFETCH(Planted, planted);
        const QString path = original();
        const PortalAsset asset = assetOf(m_shown);
        const QByteArray uri = uriOf(path);
        const QString entry = entryFor(uri, QStringLiteral("large"));
        const QString mtime = QString::number(taken.toSecsSinceEpoch());
        QMap<QString, QString> texts{{QStringLiteral("Thumb::URI"), QString::fromLatin1(uri)},
                                     {QStringLiteral("Thumb::MTime"), mtime}};
        QImage plantedImage(256, 192, QImage::Format_RGB32);
        plantedImage.fill(green);
        QDateTime modified = taken;
        switch (planted) {
        case Planted::wrongTime:
            texts[QStringLiteral("Thumb::MTime")] = QString::number(taken.toSecsSinceEpoch() - 1);
            break;
        case Planted::wrongSize:
            texts[QStringLiteral("Thumb::Size")] = QString::number(QFileInfo(path).size() + 1);
            break;
        case Planted::wrongUri:
            texts[QStringLiteral("Thumb::URI")] = QString::fromLatin1(uriOf(path + QStringLiteral(".bak")));
            break;
        case Planted::noText:
            texts.clear();
            break;
        case Planted::tooBig:
            plantedImage = plantedImage.scaled(400, 300);
            break;
        case Planted::originalChanged:
            modified = taken.addSecs(60);
            break;
        case Planted::notPng:
            break;
        }
        QVERIFY(makeCacheFolder(QFileInfo(entry).path()));
        if (planted == Planted::notPng)
            QVERIFY(fixtures::writeFile(entry, QByteArray(300, 'x')));
        else
            QVERIFY(writePng(entry, plantedImage, texts));
        if (planted == Planted::originalChanged)
            QVERIFY(fixtures::writeFile(path, fixtures::jpeg(m_shown.width(), m_shown.height()), modified));

        const QImage cell = portal::PhotoImageManager::decode(path, asset, QSize(120, 120), Mode::aspectFill);
        QVERIFY2(isHalves(cell), qPrintable(at(cell, {0.15, 0.5}).name()));
        const QImage rewritten(entry, "png");
        QCOMPARE(rewritten.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(uri));
        QCOMPARE(rewritten.text(QStringLiteral("Thumb::MTime")), QString::number(modified.toSecsSinceEpoch()));
        QCOMPARE(rewritten.size(), QSize(256, 192));
        QVERIFY(isHalves(rewritten));
        QCOMPARE(modeOf(entry), 0600);
    }

    // What someone else may have put in the cache's place is neither trusted nor followed: a
    // folder others can write to is not used at all; a link or a pipe where an entry belongs is
    // passed over without blocking, and replaced by a real entry.
    void hostileCacheIgnored_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder open to others") << QStringLiteral("open folder");
        QTest::newRow("entry is a link to a planted picture") << QStringLiteral("link");
        QTest::newRow("entry is a pipe") << QStringLiteral("pipe");
    }
    void hostileCacheIgnored()
    {
        QFETCH(QString, kind);
        const QString path = original();
        const PortalAsset asset = assetOf(m_shown);
        const QByteArray uri = uriOf(path);
        const QString entry = entryFor(uri, QStringLiteral("large"));
        QVERIFY(makeCacheFolder(QFileInfo(entry).path()));
        // A valid-looking entry for this very file, but green: whatever shows it was trusted.
        QImage green256(256, 192, QImage::Format_RGB32);
        green256.fill(green);
        const QMap<QString, QString> texts{{QStringLiteral("Thumb::URI"), QString::fromLatin1(uri)},
                                           {QStringLiteral("Thumb::MTime"), QString::number(taken.toSecsSinceEpoch())}};
        const QString planted = m_dir->filePath(QStringLiteral("planted.png"));
        if (kind == QStringLiteral("open folder")) {
            QVERIFY(writePng(entry, green256, texts));
            QVERIFY(QFile::setPermissions(QFileInfo(entry).path(), QFile::Permissions(0x7777)));
        } else if (kind == QStringLiteral("link")) {
            QVERIFY(writePng(planted, green256, texts));
            QVERIFY(QFile::link(planted, entry));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0);
        }

        const QImage cell = portal::PhotoImageManager::decode(path, asset, QSize(120, 120), Mode::aspectFill);
        QVERIFY2(isHalves(cell), qPrintable(at(cell, {0.15, 0.5}).name()));
        const QFileInfo after(entry);
        if (kind == QStringLiteral("open folder")) {
            QCOMPARE(QImage(entry, "png").pixelColor(10, 10), green); // left alone, not rewritten
            return;
        }
        QVERIFY(after.isFile() && !after.isSymLink());
        QVERIFY(isHalves(QImage(entry, "png")));
        if (kind == QStringLiteral("link"))
            QCOMPARE(QImage(planted, "png").pixelColor(10, 10), green); // its target untouched
    }

    // The cache never holds entries of its own files.
    void noEntriesForTheCache()
    {
        const QString inside = thumbnails() + QStringLiteral("/large/picture.png");
        QVERIFY(fixtures::writeFile(inside, fixtures::encode(fixtures::halves(400, 300), "png")));
        QVERIFY(!portal::thumbcache::write(inside, portal::thumbcache::Flavor::large, {1, 1}, fixtures::halves(256, 192)));
        QCOMPARE(QDir(thumbnails() + QStringLiteral("/large")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("picture.png")});
    }
};

PORTAL_GUI_TEST_MAIN(TestThumbCache)

#include "tst_thumbcache.moc"
