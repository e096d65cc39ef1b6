// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "VideoFrame.h"

#include "VideoInput.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace portal {

namespace {

// A file that yields no frame within this many packets is treated as having none.
constexpr int maxPackets = 4096;

// Scales a decoded frame to its display shape within bound, giving a null image on failure. For
// 720 x 576 with sample aspect 16:11 and a bound of 512 x 512, the display width is about 1047,
// the factor 0.489 and the result 512 x 282.
QImage convert(const AVFrame *frame, QSize bound)
{
    if (frame->width <= 0 || frame->height <= 0 || frame->format < 0)
        return {};
    double displayWidth = frame->width;
    if (frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0)
        displayWidth *= av_q2d(frame->sample_aspect_ratio);
    const double factor = std::min({double(bound.width()) / displayWidth,
                                     double(bound.height()) / frame->height, 1.0});
    // A very flat or narrow picture could round to 0 on one side, which would leave no image to
    // fill.
    const int width = std::max(1, int(std::lround(displayWidth * factor)));
    const int height = std::max(1, int(std::lround(frame->height * factor)));

    const video::Scaler scaler(
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, height,
                       AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    // The scaler writes straight into the image's pixels. Packed RGB uses only the first plane,
    // and the stride must be the image's own, since its lines may be padded.
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != height)
        return {};
    return image;
}

} // namespace

QImage readVideoFrame(const QString &path, QSize bound)
{
    // A zero or negative side would give a useless scale factor.
    if (bound.isEmpty())
        return {};
    const video::Input input = video::openInput(path);
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return {};
    const AVCodec *codec = nullptr;
    const int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return {};
    const AVStream *stream = input->streams[streamIndex];

    const video::Decoder decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return {};
    // One frame is wanted: frame threading would only delay it.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return {};

    const video::Packet packet(av_packet_alloc());
    const video::Frame frame(av_frame_alloc());
    if (!packet || !frame)
        return {};

    bool draining = false;
    // The limit counts packets of every stream, audio included, as well as the rounds spent
    // draining.
    for (int read = 0; read < maxPackets; ++read) {
        if (!draining) {
            if (av_read_frame(input.get(), packet.get()) < 0) {
                draining = true;
                // At the end of the file a null packet tells the decoder to hand out frames it
                // still holds. It is sent once, as draining stops further reads.
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                // A damaged packet is skipped; a later one may still decode.
                if (packet->stream_index == streamIndex)
                    avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0) {
            const int rotation = video::displayRotation(stream);
            // Rotation comes after scaling, so a quarter turn needs the bound's sides swapped.
            // With a bound of 200 x 100, a 1920 x 1080 frame is scaled to 100 x 56 and turned to
            // 56 x 100, which fits.
            QImage image = convert(frame.get(), rotation % 180 == 0 ? bound : bound.transposed());
            if (!image.isNull() && rotation != 0)
                image = image.transformed(QTransform().rotate(rotation));
            return image;
        }
        // EAGAIN means the decoder needs more input. Any other result ends the search, including
        // the end of stream reported once draining has run dry.
        if (received != AVERROR(EAGAIN))
            return {};
    }
    return {};
}

} // namespace portal
