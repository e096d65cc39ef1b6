// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

// The picture of one document, made from its content where it can be (images, the first page of
// a PDF, a video frame) and drawn otherwise. Never fails.
namespace FileThumbnail {

// The picture is asked for at 400 x 400 points, scale 2.
constexpr QSize requestPoints{400, 400};
constexpr qreal requestScale = 2.0;
// The drawn placeholder, in points.
constexpr QSize placeholderPoints{300, 380};
// The least room the drawn word leaves on each side of it.
constexpr qreal placeholderMargin = 24;

// Decodes on the thread pool and resumes on the calling (main) thread, where a placeholder is
// drawn when the content gave nothing. Needs a QGuiApplication for the placeholder's text.
QCoro::Task<QImage> make(QUrl url);

// What the file's content gives, fitted into 800 x 800 pixels at scale 2, never enlarged; null
// when it gives nothing. Safe on any thread.
QImage decode(const QString &path);

// The picture of a file nothing could be made of: a grey rounded card with the upper-case
// extension of fileName, or "ARCHIVO". scale 0 means the primary screen's. GUI thread only.
QImage placeholder(const QString &fileName, qreal scale = 0);

} // namespace FileThumbnail
