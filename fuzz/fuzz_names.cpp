// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Names a peer sends, fed arbitrary bytes (first byte: UTF-8 or raw UTF-16, which can hold lone
// surrogates), through both sets of rules: the safe name stays one plain visible component within
// its byte budget, is its own safe name, and a file kept under it lands in the folder under the
// name reported, with nothing hidden left beside it.
#include "FuzzSupport.h"
#include "PlainText.h"
#include "SafeFiles.h"

#include <QDir>
#include <QTemporaryDir>

namespace files = portal::files;

namespace {

QString nameFrom(const uint8_t *data, size_t size)
{
    if (size == 0)
        return {};
    if (data[0] % 2 == 0)
        return QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    QString text;
    for (size_t i = 1; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    return text;
}

void checkRules(const QString &name, files::NameRules rules, QDir &folder)
{
    const QString safe = files::safeName(name, rules);
    PORTAL_FUZZ_CHECK(!safe.isEmpty());
    PORTAL_FUZZ_CHECK(safe != QStringLiteral(".") && safe != QStringLiteral(".."));
    for (const QChar c : safe)
        PORTAL_FUZZ_CHECK(c != u'/' && c != u'\\' && c.category() != QChar::Other_Control);
    for (const char32_t c : safe.toUcs4())
        PORTAL_FUZZ_CHECK(!portal::text::isHidden(c));
    PORTAL_FUZZ_CHECK(safe.toUtf8().size() <= 200);
    PORTAL_FUZZ_CHECK(files::numberedName(safe, 99999).toUtf8().size() <= 255);
    PORTAL_FUZZ_CHECK(files::safeName(safe, rules) == safe);
    if (rules.visible)
        PORTAL_FUZZ_CHECK(!safe.startsWith(u'.'));
    if (rules.trim)
        PORTAL_FUZZ_CHECK(safe == safe.trimmed());
    const QString extension = files::extension(safe);
    if (!extension.isEmpty())
        PORTAL_FUZZ_CHECK(files::stem(safe) + u'.' + extension == safe);

    files::PartialFile file(folder.path());
    PORTAL_FUZZ_CHECK(file.isOpen());
    file.write(QByteArray("x"));
    const auto kept = file.keep(safe);
    PORTAL_FUZZ_CHECK(kept.has_value());
    const QStringList there = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    PORTAL_FUZZ_CHECK(there == QStringList{*kept});
    PORTAL_FUZZ_CHECK(QFile::remove(folder.path() + u'/' + *kept));
    PORTAL_FUZZ_CHECK(QDir::current().isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    portal::fuzz::startQt();
    // An empty working folder of its own, which must stay empty.
    static QTemporaryDir working;
    QDir::setCurrent(working.path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    QDir folder(dir.path());
    const QString name = nameFrom(data, size);
    checkRules(name, files::phoneNames, folder);
    checkRules(name, files::companionNames, folder);
    return 0;
}
