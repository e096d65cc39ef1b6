// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// Small pictures and videos for photo-library tests, made at test time: JPEGs through Qt with EXIF
// fields written by libexiv2, MPEG-4 clips through FFmpeg's libraries.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // libexiv2 0.27's std::auto_ptr
#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

namespace fixtures {

inline const QColor red(230, 20, 20);
inline const QColor blue(20, 20, 230);

// Left half red, right half blue: which way up a picture came out is easy to read from it.
inline QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, red);
    painter.fillRect(width / 2, 0, width - width / 2, height, blue);
    return image;
}

inline QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

struct Exif {
    QString dateTimeOriginal; // "yyyy:MM:dd HH:mm:ss"
    QString offsetTimeOriginal;
    int orientation = 0;
};

inline Exiv2::ExifData exifData(const Exif &fields)
{
    Exiv2::ExifData exif;
    if (!fields.dateTimeOriginal.isEmpty())
        exif["Exif.Photo.DateTimeOriginal"] = fields.dateTimeOriginal.toStdString();
    if (!fields.offsetTimeOriginal.isEmpty())
        exif["Exif.Photo.OffsetTimeOriginal"] = fields.offsetTimeOriginal.toStdString();
    if (fields.orientation != 0)
        exif["Exif.Image.Orientation"] = uint16_t(fields.orientation);
    return exif;
}

// The EXIF fields as a bare TIFF block, the form a HEIF file carries them in.
inline QByteArray exifBlock(const Exif &fields)
{
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exifData(fields));
    return QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
}

// The JPEG with the given EXIF fields, written by libexiv2 in memory.
inline QByteArray withExif(const QByteArray &jpeg, const Exif &fields)
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()), long(jpeg.size()));
    image->readMetadata();
    image->setExifData(exifData(fields));
    image->writeMetadata();
    Exiv2::BasicIo &io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf buffer = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char *>(buffer.pData_), int(buffer.size_));
}

inline QByteArray jpeg(int width, int height, const Exif &fields = {})
{
    return withExif(encode(halves(width, height), "jpeg"), fields);
}

// A one-second MPEG-4 clip of the halves picture (ten frames at ten per second). creationTime,
// when given, goes into the container as FFmpeg's "creation_time"; rotation is the clockwise turn
// its display matrix asks for (a multiple of 90).
inline QByteArray video(int width, int height, const char *creationTime = nullptr, int rotation = 0)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("clip.mp4")));
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", path.constData()) < 0)
        return {};
    if (creationTime)
        av_dict_set(&out->metadata, "creation_time", creationTime, 0);
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream *stream = avformat_new_stream(out, nullptr);
    AVCodecContext *encoder = avcodec_alloc_context3(codec);
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = {1, 10};
    encoder->framerate = {10, 1};
    encoder->bit_rate = 1'000'000;
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    QByteArray bytes;
    if (avcodec_open2(encoder, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0) {
        stream->time_base = encoder->time_base;
        if (rotation != 0) {
            // The track matrix [a b u; c d v; x y w] shows a coded point (p, q) at (a*p + c*q + x,
            // b*p + d*q + y), y growing downward; a = d = cos, b = -c = sin turns the picture
            // clockwise. A phone filming upright writes the 90-degree one. Written by hand, not
            // through FFmpeg's helpers, so the readers' sign is checked against the format.
            const int quarter = ((rotation / 90) % 4 + 4) % 4;
            constexpr int32_t one = 1 << 16;
            const int32_t cosine = quarter == 0 ? one : quarter == 2 ? -one : 0;
            const int32_t sine = quarter == 1 ? one : quarter == 3 ? -one : 0;
            const int32_t values[9] = {cosine, sine, 0, -sine, cosine, 0, 0, 0, 1 << 30};
            auto *matrix = reinterpret_cast<int32_t *>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof values));
            std::copy(std::begin(values), std::end(values), matrix);
        }
        const QImage picture = halves(width, height);
        AVFrame *frame = av_frame_alloc();
        frame->width = width;
        frame->height = height;
        frame->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(frame, 0);
        SwsContext *toYuv = sws_getContext(width, height, AV_PIX_FMT_RGB32, width, height, AV_PIX_FMT_YUV420P,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr);
        const uint8_t *source[4] = {picture.constBits(), nullptr, nullptr, nullptr};
        const int sourceStride[4] = {int(picture.bytesPerLine()), 0, 0, 0};
        AVPacket *packet = av_packet_alloc();
        const auto drain = [&] {
            while (avcodec_receive_packet(encoder, packet) == 0) {
                packet->duration = 1; // one frame, so ten frames make a second
                av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
                packet->stream_index = stream->index;
                av_interleaved_write_frame(out, packet);
            }
        };
        if (avio_open(&out->pb, path.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0) {
            for (int i = 0; i < 10; ++i) {
                av_frame_make_writable(frame);
                sws_scale(toYuv, source, sourceStride, 0, height, frame->data, frame->linesize);
                frame->pts = i;
                avcodec_send_frame(encoder, frame);
                drain();
            }
            avcodec_send_frame(encoder, nullptr);
            drain();
            av_write_trailer(out);
            avio_closep(&out->pb);
            QFile file(QFile::decodeName(path));
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        }
        av_packet_free(&packet);
        sws_freeContext(toYuv);
        av_frame_free(&frame);
    }
    avcodec_free_context(&encoder);
    avformat_free_context(out);
    return bytes;
}

// Writes the file (making its folder) and, when given, sets its modification time.
inline bool writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified = {})
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    return !modified.isValid() || file.setFileTime(modified, QFileDevice::FileModificationTime);
}

} // namespace fixtures

#pragma GCC diagnostic pop
