// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "HeifImage.h"

#include <libheif/heif.h>

#include <QFile>

#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace portal::heif {

namespace {

// Turns the primary picture of a HEIF or AVIF container into a QImage of a size the caller picks,
// or reports its size and EXIF bytes without decoding. Either kind of source goes through open()
// to a context; readFrom() then takes the primary handle, checks its size, asks for the target,
// and decodes the thumbnail or the picture itself. The deleters tie libheif's objects to
// unique_ptrs, so an early return frees what was obtained. Failure travels upwards as an empty
// pointer or a null image. Calls share nothing but the one-time library start in prepare().
struct ContextFree {
    void operator()(heif_context *context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image *image) const { heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;

// Both open() overloads call this before they allocate a context. Threads that arrive together
// wait until the first one has finished heif_init.
void prepare()
{
    // Loads the decoder plugins once for the process; they stay until it ends.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

Context open(const QString &path)
{
    prepare();
    Context context(heif_context_alloc());
    // A failed allocation is caught before the context is used. The encoded name is a temporary
    // that lives until the whole condition has been evaluated, long enough for the read.
    if (!context || heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code !=
                        heif_error_Ok)
        return {};
    return context;
}

// Chosen by readGuarded() when its source is a QByteArray. The context refers to data's bytes, so
// data must stay alive and unchanged for as long as the returned context does.
Context open(const QByteArray &data)
{
    prepare();
    Context context(heif_context_alloc());
    // The bytes outlive the context: both live only inside one call here.
    if (!context || heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()),
                                                               nullptr).code != heif_error_Ok)
        return {};
    return context;
}

Handle primaryOf(heif_context *context)
{
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok)
        return {};
    return Handle(handle);
}

// Taken from the container's description, not from pixels, so sizes can be checked before memory
// is spent on decoding.
QSize sizeOf(const heif_image_handle *handle)
{
    return {heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
}

// The smallest embedded thumbnail that holds target. One whose shape differs from the picture's
// lacks the rotation its picture has (writers differ there), so it is passed over.
Handle thumbnailFor(const heif_image_handle *primary, QSize shown, QSize target)
{
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0)
        return {};
    std::vector<heif_item_id> ids(std::size_t(count), 0);
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    Handle best;
    for (const heif_item_id id : ids) {
        heif_image_handle *handle = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &handle).code != heif_error_Ok)
            continue;
        // Owned from here on, so a thumbnail passed over by a later continue is released.
        Handle thumbnail(handle);
        const QSize size = sizeOf(handle);
        // Widened before multiplying: 65536 x 65536 would overflow an int. 2000 x 2000 is exactly
        // the limit and still passes.
        if (qint64(size.width()) * size.height() > maxThumbnailPixels)
            continue;
        // Compares orientation, not the exact ratio. For a picture of 4000 x 3000, a thumbnail of
        // 320 x 240 matches, while 240 x 320 and 240 x 240 do not.
        const bool sameShape = (size.width() > size.height()) == (shown.width() > shown.height()) &&
                               (size.width() < size.height()) == (shown.width() < shown.height());
        // Both sides must reach the target, so scaling in readFrom() never has to enlarge a
        // thumbnail. For a target of 300 x 225, 320 x 240 will do and 256 x 192 will not.
        if (!sameShape || size.width() < target.width() || size.height() < target.height())
            continue;
        if (!best || size.width() < sizeOf(best.get()).width())
            best = std::move(thumbnail);
    }
    return best;
}

QImage decode(const heif_image_handle *handle)
{
    // Decides the decoded layout and the QImage format together; the two must agree, at four bytes
    // a pixel with alpha and three without.
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    heif_image *decoded = nullptr;
    // The default options apply the container's rotation, mirroring and crop.
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return {};
    const Image image(decoded);
    // The distance between rows may exceed width times bytes per pixel. It is passed to QImage,
    // which would otherwise assume its own row alignment.
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return {};
    // Copied out: the plane belongs to the decoded image, released on return.
    return QImage(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888)
        .convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

QImage readFrom(heif_context *context, const TargetFor &targetFor)
{
    const Handle primary = primaryOf(context);
    if (!primary)
        return {};
    const QSize shown = sizeOf(primary.get());
    // Uses the announced size, before the target is asked for or anything is decoded. 10000 x
    // 10000 passes; 12000 x 9000, at 108 million, is refused.
    if (shown.isEmpty() || qint64(shown.width()) * shown.height() > maxPixels)
        return {};
    QSize target = targetFor(shown);
    // An empty target lets the caller decline the picture at no decoding cost.
    if (target.isEmpty())
        return {};
    // Each side is limited separately, so nothing is enlarged: 1000 x 500 wanted from 800 x 600
    // becomes 800 x 500.
    target = target.boundedTo(shown);
    const Handle thumbnail = thumbnailFor(primary.get(), shown, target);
    QImage image = decode(thumbnail ? thumbnail.get() : primary.get());
    if (image.isNull())
        return {};
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// libheif hands the block out as stored: four big-endian bytes giving the distance from their end
// to the TIFF header, then whatever comes before that header ("Exif\0\0" from some writers).
QByteArray tiffPart(const QByteArray &block)
{
    // Four offset bytes and the eight of a TIFF header are the least that can hold anything
    // useful. The subtraction from the size further down also relies on this.
    if (block.size() < 12)
        return {};
    // Through quint8 first, so a byte above 0x7f is not sign-extended into the higher bits.
    const auto byte = [&](int i) { return quint32(quint8(block.at(i))); };
    // For example, 00 00 00 06 gives 6, which puts the header at 4 + 6 = 10, just after a six-byte
    // "Exif\0\0".
    const quint32 offset = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    const auto isTiff = [&](qsizetype at) {
        return at + 8 <= block.size() &&
               (block.mid(at, 4) == QByteArrayLiteral("II*\0") || block.mid(at, 4) == QByteArrayLiteral("MM\0*"));
    };
    // The offset is compared while still unsigned, so a huge value fails here and leads to the
    // search below.
    if (offset < quint32(block.size()) - 4 && isTiff(4 + qsizetype(offset)))
        return block.mid(4 + qsizetype(offset));
    // A wrong offset: the header is looked for near the start.
    for (qsizetype at = 0; at < std::min<qsizetype>(block.size(), 64); ++at) {
        // Starting at 0 also finds a block stored without the offset: "II*\0" read as one is far
        // beyond the block, and the search then matches at once.
        if (isTiff(at))
            return block.mid(at);
    }
    return {};
}

// Returns the first block in which tiffPart() finds a header; blocks that are unreadable,
// oversized or lack one are skipped.
QByteArray exifOf(const heif_image_handle *primary)
{
    const int count = heif_image_handle_get_number_of_metadata_blocks(primary, "Exif");
    if (count <= 0)
        return {};
    std::vector<heif_item_id> ids(std::size_t(count), 0);
    heif_image_handle_get_list_of_metadata_block_IDs(primary, "Exif", ids.data(), count);
    for (const heif_item_id id : ids) {
        const size_t size = heif_image_handle_get_metadata_size(primary, id);
        // Checked before allocating, so an announced size cannot claim more than 16 MiB.
        if (size == 0 || size > 16 * 1024 * 1024)
            continue;
        QByteArray block(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_metadata(primary, id, block.data()).code != heif_error_Ok)
            continue;
        QByteArray tiff = tiffPart(block);
        if (!tiff.isEmpty())
            return tiff;
    }
    return {};
}

} // namespace

bool isHeif(const QByteArray &head)
{
    // Shorter input cannot hold the file type box up to its major brand, and libheif may answer
    // "maybe" for it, which is accepted below.
    if (head.size() < 12)
        return false;
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t *>(head.constData()), int(head.size()));
    // A known brand this libheif cannot decode is refused; "maybe" passes, and the actual read
    // decides.
    return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

bool isHeifFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && isHeif(file.read(256));
}

// A picture memory cannot hold is no picture; the program goes on.
template <typename Source>
QImage readGuarded(const Source &source, const TargetFor &targetFor)
{
    try {
        // Lives inside the try block, so it is freed on the way to the handler as well.
        const Context context = open(source);
        return context ? readFrom(context.get(), targetFor) : QImage();
    } catch (const std::bad_alloc &) {
        return {};
    }
}

QImage read(const QString &path, const TargetFor &targetFor)
{
    return readGuarded(path, targetFor);
}

QImage read(const QByteArray &data, const TargetFor &targetFor)
{
    return readGuarded(data, targetFor);
}

// An empty exif is not a failure; only an unreadable file or a missing primary picture gives
// nullopt. maxPixels is not applied, so a picture that read() refuses still reports its size.
std::optional<Info> readInfo(const QString &path)
{
    const Context context = open(path);
    if (!context)
        return std::nullopt;
    const Handle primary = primaryOf(context.get());
    if (!primary)
        return std::nullopt;
    return Info{sizeOf(primary.get()), exifOf(primary.get())};
}

} // namespace portal::heif
