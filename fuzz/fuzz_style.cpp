// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// The style text a computer sends, fed arbitrary bytes: decoded as the client decodes it, kept in
// the settings file and read back as at the next start, then turned into the layers drawn. The
// name must survive the settings file unchanged, and only the three exact names get their effect.
#include "FuzzSupport.h"
#include "Views.h"

#include <QSettings>
#include <QTemporaryDir>

#include <cmath>

using portal::visuals::ArrivalStyle;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    portal::fuzz::startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString style = QString::fromUtf8(payload);

    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("arrivalStyle"), style);
    }
    {
        QSettings settings(file, QSettings::IniFormat);
        PORTAL_FUZZ_CHECK(settings.value(QStringLiteral("arrivalStyle"), QStringLiteral("iris")).toString() == style);
    }

    const ArrivalStyle kind = portal::visuals::arrivalStyle(style);
    const bool named = payload == "flash" || payload == "comet" || payload == "vortex";
    PORTAL_FUZZ_CHECK(named == (kind != ArrivalStyle::standard));
    for (const bool reduceMotion : {false, true}) {
        const auto layers = portal::visuals::styleLayers(style, 1.0, reduceMotion, 390);
        PORTAL_FUZZ_CHECK(!layers.empty());
        for (const auto &layer : layers)
            PORTAL_FUZZ_CHECK(std::isfinite(layer.intensity) && std::isfinite(layer.width) && std::isfinite(layer.radius)
                              && layer.count >= 0);
    }
    return 0;
}
