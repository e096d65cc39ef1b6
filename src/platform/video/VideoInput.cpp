// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "VideoInput.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <QFile>

#include <cmath>
#include <mutex>

namespace portal::video {

Input openInput(const QString &path)
{
    static std::once_flag quiet;
    // Damaged files are expected; the demuxers' complaints would only clutter the output.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    // Files arrive from other devices under names their senders chose. Only the containers the
    // file-type table calls movies are read, and only from this file: a playlist or a
    // concatenation script named ".mp4" would otherwise make the demuxer open other files or
    // addresses.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpeg,mpegts,mpegvideo,asf,dv,ogg,flv", 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext *opened = nullptr;
    const int result = avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0)
        return nullptr;
    return Input(opened);
}

int displayRotation(const AVStream *stream)
{
    const auto *matrix = reinterpret_cast<const int32_t *>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    // The picture is shown turned as the matrix says; FFmpeg measures that turn counter-clockwise.
    const double counterClockwise = av_display_rotation_get(matrix);
    if (std::isnan(counterClockwise))
        return 0;
    const long quarterTurns = std::lround(-counterClockwise / 90.0);
    return int(((quarterTurns % 4) + 4) % 4) * 90;
}

} // namespace portal::video
