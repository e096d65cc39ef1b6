// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "CompanionCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

namespace portal::companion {

namespace {
// Builds per-user configuration paths, makes and checks six-digit pairing codes, and writes and
// reads the small private files that hold them. loadOrMakeCode ties the code functions together:
// it asks keptCode first, and on nothing usable draws from randomCode and stores through keepCode,
// which hands the bytes to keepPrivately. readKept is the JSON counterpart for reading, and
// readGivenCode takes a code without storing it. Failures come back as text or an empty optional,
// and an empty error string means success.
constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
}

QString codeFilePath()
{
    return configPath(QStringLiteral("pairing-code"));
}

QString randomCode(const QString &previous)
{
    // bounded(1000000) yields 0 to 999999, and the field width of 6 pads with zeros, so 42 becomes
    // "000042". With the default empty previous the loop runs once.
    QString code;
    do
        code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    while (code == previous);
    return code;
}

bool isCode(const QString &text)
{
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    return sixDigits.match(text).hasMatch();
}

QString keepCode(const QString &path, const QString &code)
{
    return keepPrivately(path, code.toLatin1() + '\n');
}

QString keepPrivately(const QString &path, const QByteArray &contents)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create %1").arg(folder);
    // The folder needs the execute bit as well, or its owner could not enter it.
    QFile::setPermissions(folder, ownerOnly | QFile::ExeOwner);
    QSaveFile file(path);
    // The temporary file beside it is made readable by its owner only before a byte is written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly))
        return file.errorString();
    // The result of the write needs no check here, because QSaveFile remembers a write error and
    // commit() then fails, leaving the old file in place.
    file.write(contents);
    if (!file.commit())
        return file.errorString();
    return {};
}

std::optional<QString> keptCode(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // trimmed() drops the newline keepCode adds; 64 bytes is ample for a code and bounds the read
    // on a wrong file.
    const QString kept = QString::fromLatin1(file.read(64)).trimmed();
    if (!isCode(kept))
        return std::nullopt;
    // A copy restored by hand may have come back readable by others.
    if ((file.permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser)) != 0)
        QFile::setPermissions(path, ownerOnly);
    return kept;
}

GivenCode readGivenCode(const QString &path)
{
    QByteArray line;
    if (path == QStringLiteral("-")) {
        char byte = 0;
        ssize_t n = 0;
        while (line.size() < 64 && (n = ::read(STDIN_FILENO, &byte, 1)) == 1 && byte != '\n')
            line.append(byte);
        // End of input gives 0 and is not an error: whatever came before it is checked as the
        // line.
        if (n < 0)
            return {{}, QStringLiteral("cannot read standard input: %1").arg(qt_error_string(errno))};
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {{}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
        line = file.readLine(64);
    }
    const QString code = QString::fromLatin1(line).trimmed();
    if (!isCode(code))
        return {{}, QStringLiteral("the first line of %1 is not six digits").arg(path == QStringLiteral("-") ? QStringLiteral("standard input") : path)};
    return {code, {}};
}

KeptCode loadOrMakeCode(const QString &path)
{
    if (const std::optional<QString> kept = keptCode(path))
        return {*kept, false, {}};
    KeptCode made{randomCode(), true, {}};
    // The new code is returned even when storing it fails, with the reason beside it.
    made.error = keepCode(path, made.code);
    return made;
}

QString configPath(const QString &name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("tarvok-companion/") + name);
}

KeptDocument readKept(const QString &path, const QString &what)
{
    // An empty path gives neither object nor error, the same answer as a missing file.
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    if ((file.permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser)) != 0)
        QFile::setPermissions(path, ownerOnly);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON that is not an object, such as an array, is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {std::nullopt, QStringLiteral("%1 is not %2").arg(path, what)};
    return {document.object(), {}};
}

} // namespace portal::companion
