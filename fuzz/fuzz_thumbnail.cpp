// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// A thumbnail frame as a peer sends it, fed arbitrary bytes: the picture it gives is null or
// within the side asked for, whatever the bytes announce, and nothing but JPEG and PNG is read.
#include "FuzzSupport.h"
#include "PortalThumbnail.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    portal::fuzz::startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), qsizetype(size));
    const QImage image = portal::thumbnail::decodeReceived(frame, 256);
    if (!image.isNull()) {
        PORTAL_FUZZ_CHECK(image.width() <= 256 && image.height() <= 256);
        PORTAL_FUZZ_CHECK(frame.startsWith("\xFF\xD8\xFF") || frame.startsWith("\x89PNG\r\n\x1A\n"));
    }
    return 0;
}
