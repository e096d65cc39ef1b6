// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// HEIF and AVIF files as a peer may send them, fed arbitrary bytes through the reader every
// picture path uses: the picture is null or the size asked for (never larger than the picture
// itself: a small picture is not blown up), and a picture announced larger than the budget is
// never asked about (nor decoded).
#include "FuzzSupport.h"
#include "HeifImage.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    portal::fuzz::startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QSize asked;
    QSize announced;
    const QImage image = portal::heif::read(bytes, [&](QSize shown) {
        PORTAL_FUZZ_CHECK(qint64(shown.width()) * shown.height() <= portal::heif::maxPixels);
        announced = shown;
        asked = shown.scaled(64, 64, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        return asked;
    });
    if (!image.isNull())
        PORTAL_FUZZ_CHECK(image.size() == asked.boundedTo(announced));
    return 0;
}
