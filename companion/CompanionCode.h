// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The companion's pairing code, made once and kept in a file only its user can read, so a phone
// pairs once and stays paired across restarts.
namespace portal::companion {

// "tarvok-companion/pairing-code" in the user's configuration folder (XDG_CONFIG_HOME).
QString codeFilePath();

// Six random digits from the system's secure generator; never `previous`, so a new code always
// unpairs the phones.
QString randomCode(const QString &previous = {});
bool isCode(const QString &text);

struct KeptCode {
    QString code;
    bool made = false; // none was kept (or the kept one was unreadable): this one is new
    QString error;     // set when a new code could not be kept; it then holds for this run only
};

// The code kept at path, if one reads as six digits.
std::optional<QString> keptCode(const QString &path);

// The code kept at path; when there is none that reads as six digits, a new one, kept there.
KeptCode loadOrMakeCode(const QString &path);

// A code given for one run from a file or a descriptor ("-" for standard input), so it never
// shows in the process list as --code does: the first line, which must be six digits. Reads a
// descriptor byte by byte up to that line's end, so what follows on standard input stays there
// for the prompt. The error, when it is not a code.
struct GivenCode {
    QString code;
    QString error;
};
GivenCode readGivenCode(const QString &path);

// Keeps code at path: written to a file beside it that only the user can read, then renamed over
// it, so a crash leaves the old code or the new one, never half of one. The reason on failure.
QString keepCode(const QString &path, const QString &code);
// The same for any small secret file (the paired phones' keys): the reason on failure.
QString keepPrivately(const QString &path, const QByteArray &contents);

// A file in the companion's configuration folder ("tarvok-companion/NAME").
QString configPath(const QString &name);

// What readKept found: the document's object; nothing when there is no file yet, or when it
// could not be read (error then says why, naming what the file should have been).
struct KeptDocument {
    std::optional<QJsonObject> object;
    QString error;
};
// Reads a file keepPrivately wrote. A copy restored by hand may have come back readable by
// others: it is narrowed to its owner again.
KeptDocument readKept(const QString &path, const QString &what);

} // namespace portal::companion
