// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QString>

// Text from the other side of the link (file names, service names) shown or printed as plain,
// visible characters: no control character that ends a line or drives a terminal, and no
// invisible formatting that reorders what a person reads ("factura\u202Efdp.exe" would show as
// "facturaexe.pdf").
namespace portal::text {

// Control characters, line and paragraph separators, lone surrogates, and format characters
// (bidirectional marks, embeddings, overrides and isolates, zero-width spaces, tags...). The
// zero-width joiner and non-joiner stay: emoji sequences and several scripts need them.
bool isHidden(char32_t c);

// Each hidden character replaced by `replacement`.
QString withHiddenReplaced(const QString &text, QChar replacement);

// For one line of a log or a terminal: each hidden character written as "\u{XXXX}", so a name
// can neither start a line of its own nor send escape sequences, and still shows what it held.
QString escapedForLine(const QString &text);

} // namespace portal::text
