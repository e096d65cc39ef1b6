// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PlainText.h"

namespace portal::text {

// Decides which code points a reader could not see, and rewrites text so that they show. Both
// rewriting functions walk the string by code point rather than by UTF-16 unit and put every
// character to the same test.
bool isHidden(char32_t c)
{
    // Both joiners are in the format category, so they must be let through before the switch
    // below.
    if (c == 0x200C || c == 0x200D)
        return false;
    if (c >= 0xD800 && c <= 0xDFFF)
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

namespace {

// Calls emit(code point, its text) for each character; a lone surrogate comes as itself.
template <typename Emit>
void eachCharacter(const QString &text, Emit emit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is emitted once with both units, and the extra step skips the second: D83D
        // DE00 arrives as 1F600. Only unpaired surrogates reach isHidden as such.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            emit(QChar::surrogateToUcs4(c, text.at(i + 1)), QStringView(text).mid(i, 2));
            ++i;
        } else {
            emit(char32_t(c.unicode()), QStringView(text).mid(i, 1));
        }
    }
}

} // namespace

QString withHiddenReplaced(const QString &text, QChar replacement)
{
    QString out;
    out.reserve(text.size());
    eachCharacter(text, [&](char32_t c, QStringView shown) {
        if (isHidden(c))
            out.append(replacement);
        else
            out.append(shown);
    });
    return out;
}

QString escapedForLine(const QString &text)
{
    bool clean = true;
    eachCharacter(text, [&](char32_t c, QStringView) { clean = clean && !isHidden(c); });
    if (clean)
        return text;
    QString out;
    out.reserve(text.size() + 16);
    eachCharacter(text, [&](char32_t c, QStringView shown) {
        if (isHidden(c))
            out.append(QStringLiteral("\\u{%1}").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0')));
        else
            out.append(shown);
    });
    return out;
}

} // namespace portal::text
