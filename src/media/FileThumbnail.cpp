// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileThumbnail.h"

#include "FileTypes.h"
#include "OffMain.h"
#include "PdfPage.h"
#include "PortalThumbnail.h"
#include "SafeFiles.h"
#include "VideoFrame.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace FileThumbnail {

namespace {

bool startsLikePdf(const QString &path)
{
    // A file that cannot be opened counts as no PDF, so decode goes on to the image reader, which
    // gives nothing for it either.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Readers accept the marker anywhere in the first kilobyte.
    return file.read(1024).contains("%PDF-");
}

QSize bound()
{
    // 400 x 400 points at scale 2 make a box of 800 x 800 pixels, the unit the decoders work in.
    return requestPoints * requestScale;
}

qreal defaultScale()
{
    const QScreen *screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

QImage decode(const QString &path)
{
    // Only regular files: reading a FIFO or a device would block or never end.
    if (!QFileInfo(path).isFile())
        return {};
    const QString suffix = portal::files::extension(QFileInfo(path).fileName()).toLower();
    QImage picture;
    // The name decides first: a file named as a movie goes to the frame reader without its content
    // being checked for the PDF marker.
    if (portal::FileTypes::kindForName(QFileInfo(path).fileName()) == portal::FileTypes::Kind::movie) {
        picture = portal::readVideoFrame(path, bound());
    } else if (suffix == QStringLiteral("pdf") || startsLikePdf(path)) {
        // The suffix test comes first, so the file is opened to look for the marker only when its
        // name does not end in "pdf".
        picture = portal::renderFirstPdfPage(path, bound());
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            picture = portal::thumbnail::readFitted(&file, bound().width());
    }
    if (picture.isNull())
        return {};
    // The fitted size already carries the picture's proportions, which is why the scaling may
    // ignore the aspect ratio. A picture that has this size already is not resampled.
    const QSize fitted = portal::thumbnail::fitted(picture.size(), bound().width());
    if (fitted != picture.size())
        picture = picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(requestScale);
    return picture;
}

QImage placeholder(const QString &fileName, qreal scale)
{
    // Written as a negation so that NaN is caught along with zero and negative scales.
    if (!(scale > 0))
        scale = defaultScale();
    const QSizeF points(placeholderPoints);
    // Rounded up so a fractional scale cannot cut the card's edge: at 1.333 the height of 506.54
    // pixels becomes 507.
    QImage image(int(std::ceil(points.width() * scale)), int(std::ceil(points.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so everything below is drawn in points and the card looks the
    // same at each scale.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.18f, 0.18f, 0.18f, 1.0f));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), points), 28, 28);

    const QString suffix = portal::files::extension(fileName);
    const QString text = suffix.isEmpty() ? QStringLiteral("ARCHIVO") : suffix.toUpper();
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(64);
    font.setBold(true);
    QSizeF textSize = QFontMetricsF(font, &image).size(Qt::TextSingleLine, text);
    // A long word ("ARCHIVO") is wider than the card at 64 px, and a square cell crops the card's
    // sides besides: it is made smaller until it fits the square at the card's middle, with a margin.
    const qreal room = std::min(points.width(), points.height()) - 2 * placeholderMargin;
    if (textSize.width() > room) {
        // The room is 300 - 2 * 24 = 252 points. A word 336 wide at 64 px is set at floor(64 * 252
        // / 336) = 48 px. The lower limit of 1 is there because a font's pixel size must be above
        // zero.
        font.setPixelSize(std::max(1, int(std::floor(64 * room / textSize.width()))));
        // Measured again, since centring with the old size would push the smaller word off the
        // middle.
        textSize = QFontMetricsF(font, &image).size(Qt::TextSingleLine, text);
    }
    const QPointF origin((points.width() - textSize.width()) * 0.5, (points.height() - textSize.height()) * 0.5);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(origin, textSize), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.end();
    return image;
}

QCoro::Task<QImage> make(QUrl url)
{
    // A URL that is not a local file leaves the path empty, which skips the thread pool and leads
    // straight to the placeholder.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    QImage picture;
    if (!path.isEmpty()) {
        // Awaited by name: GCC 12 mishandles temporaries inside a co_await expression.
        auto decoding = portal::offMain([path] { return decode(path); });
        picture = co_await decoding;
    }
    // Runs after the wait, back on the calling thread, because placeholder may only draw on the
    // GUI thread.
    if (picture.isNull())
        picture = placeholder(url.fileName());
    co_return picture;
}

} // namespace FileThumbnail
