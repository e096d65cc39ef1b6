// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "FileTypes.h"

#include "SafeFiles.h"

#include <QHash>

namespace portal::FileTypes {

namespace {

struct Entry {
    const char *extension;
    bool image;
    bool movie;
};

// Common photo and movie formats, by where their types sit in the uniform type hierarchy:
// conforming to public.image or to public.movie (audio-only formats conform to neither). The one
// table: where a received file goes, what the photo library lists and which files get a video
// frame for a picture all follow it, so a file saved to the library is also listed there.
constexpr Entry table[] = {
    // images
    {"jpg", true, false}, {"jpeg", true, false}, {"jpe", true, false}, {"jfif", true, false},
    {"heic", true, false}, {"heics", true, false}, {"heif", true, false}, {"hif", true, false},
    {"avif", true, false}, {"png", true, false}, {"gif", true, false}, {"tiff", true, false},
    {"tif", true, false}, {"bmp", true, false}, {"dib", true, false}, {"webp", true, false},
    {"jp2", true, false}, {"jpx", true, false}, {"jxl", true, false}, {"pbm", true, false},
    {"pgm", true, false}, {"ppm", true, false},
    // camera raw (public.camera-raw-image conforms to public.image)
    {"dng", true, false}, {"cr2", true, false}, {"cr3", true, false}, {"crw", true, false},
    {"nef", true, false}, {"nrw", true, false}, {"arw", true, false}, {"srf", true, false},
    {"sr2", true, false}, {"orf", true, false}, {"rw2", true, false}, {"raf", true, false},
    {"pef", true, false}, {"srw", true, false}, {"x3f", true, false}, {"erf", true, false},
    {"mrw", true, false}, {"3fr", true, false}, {"fff", true, false}, {"iiq", true, false},
    {"dcr", true, false}, {"kdc", true, false}, {"mos", true, false},
    // movies
    {"mov", false, true}, {"qt", false, true}, {"mp4", false, true}, {"m4v", false, true},
    {"3gp", false, true}, {"3gpp", false, true}, {"3g2", false, true}, {"3gp2", false, true},
    {"avi", false, true}, {"mkv", false, true}, {"webm", false, true}, {"mpg", false, true},
    {"mpeg", false, true}, {"mpe", false, true}, {"m2v", false, true}, {"mts", false, true},
    {"m2ts", false, true}, {"ts", false, true}, {"wmv", false, true}, {"asf", false, true},
    {"dv", false, true}, {"ogv", false, true}, {"flv", false, true},
};

} // namespace

Kind kindForExtension(const QString &extension)
{
    static const QHash<QString, Kind> kinds = [] {
        QHash<QString, Kind> h;
        for (const Entry &e : table) {
            if (e.movie)
                h.insert(QLatin1String(e.extension), Kind::movie);
            else if (e.image)
                h.insert(QLatin1String(e.extension), Kind::image);
        }
        return h;
    }();
    return kinds.value(extension.toLower(), Kind::other);
}

Kind kindForName(const QString &fileName)
{
    // The extension lowered into a buffer of its own: a library walk asks this of every file,
    // and the table's extensions are all short and ASCII, so nothing longer can match.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot >= fileName.size() - 1 || fileName.size() - dot - 1 > 8)
        return Kind::other;
    const QStringView extension = QStringView(fileName).mid(dot + 1);
    QChar lower[8];
    for (qsizetype i = 0; i < extension.size(); ++i) {
        const char16_t c = extension[i].unicode();
        lower[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c);
    }
    return kindForExtension(QString::fromRawData(lower, extension.size()));
}

} // namespace portal::FileTypes
