// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// HEIF and AVIF pictures made at test time through libheif's own encoders (x265 for HEVC, aom for
// AV1, both pulled in by Debian's libheif), so tests need no sample files. Tests that include this
// link PkgConfig::LIBHEIF.

#include <libheif/heif.h>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstring>
#include <memory>

namespace fixtures::heif {

struct Picture {
    QImage image;                    // the pixels as stored
    int orientation = 1;             // EXIF numbering: 6 turns a quarter clockwise to show
    QImage thumbnail;                // stored too when not null, fitted into thumbnailBox
    int thumbnailBox = 0;
    int thumbnailOrientation = 1;    // writers differ in whether the thumbnail carries it
    QByteArray exif;                 // a TIFF block (from its header on), stored as the Exif item
    heif_compression_format format = heif_compression_HEVC;
};

inline Picture picture(const QImage &image, int orientation = 1)
{
    Picture made;
    made.image = image;
    made.orientation = orientation;
    return made;
}

inline Picture withThumbnail(const QImage &image, int orientation, const QImage &thumbnail, int box,
                             int thumbnailOrientation)
{
    Picture made = picture(image, orientation);
    made.thumbnail = thumbnail;
    made.thumbnailBox = box;
    made.thumbnailOrientation = thumbnailOrientation;
    return made;
}

// Why a picture cannot be made here (no encoder for the format), empty when it can.
inline QString missingEncoder(heif_compression_format format)
{
    std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), format, &encoder).code != heif_error_Ok || !encoder)
        return format == heif_compression_AV1 ? QStringLiteral("libheif has no AV1 encoder here")
                                              : QStringLiteral("libheif has no HEVC encoder here");
    heif_encoder_release(encoder);
    return {};
}

namespace detail {

inline heif_image *toHeif(const QImage &source)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    heif_image *image = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code !=
        heif_error_Ok)
        return nullptr;
    heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), std::size_t(rgb.width()) * 3);
    return image;
}

inline heif_error collect(heif_context *, const void *data, size_t size, void *userdata)
{
    static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data), qsizetype(size));
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace detail

// The encoded file; empty when anything failed.
inline QByteArray encode(const Picture &picture)
{
    std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    heif_encoder *rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), picture.format, &rawEncoder).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, void (*)(heif_encoder *)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options *)> options(heif_encoding_options_alloc(),
                                                                                      heif_encoding_options_free);
    std::unique_ptr<heif_image, void (*)(const heif_image *)> image(detail::toHeif(picture.image), heif_image_release);
    if (!image)
        return {};
    options->image_orientation = heif_orientation(picture.orientation);
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(rawHandle,
                                                                                   heif_image_handle_release);
    if (!picture.thumbnail.isNull()) {
        std::unique_ptr<heif_image, void (*)(const heif_image *)> small(detail::toHeif(picture.thumbnail),
                                                                        heif_image_release);
        options->image_orientation = heif_orientation(picture.thumbnailOrientation);
        heif_image_handle *thumb = nullptr;
        if (!small || heif_context_encode_thumbnail(context.get(), small.get(), handle.get(), encoder.get(),
                                                    options.get(), picture.thumbnailBox, &thumb).code != heif_error_Ok ||
            !thumb)
            return {};
        heif_image_handle_release(thumb);
    }
    if (!picture.exif.isEmpty() &&
        heif_context_add_exif_metadata(context.get(), handle.get(), picture.exif.constData(), int(picture.exif.size()))
                .code != heif_error_Ok)
        return {};
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = detail::collect;
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

} // namespace fixtures::heif
