// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "PdfPage.h"

#include <poppler-qt6.h>

#include <QMutex>

#include <algorithm>
#include <memory>

namespace portal {

namespace {

void ignorePopplerMessage(const QString &, const QVariant &) {}

} // namespace

QImage renderFirstPdfPage(const QString &path, QSize bound)
{
    if (bound.isEmpty())
        return {};
    // Poppler keeps process-wide state that is not safe to set up from two threads at once.
    static QMutex popplerLock;
    QMutexLocker locker(&popplerLock);
    static const bool quiet = [] {
        // Broken files are expected here; their parser complaints would only clutter the output.
        Poppler::setDebugErrorFunction(ignorePopplerMessage, QVariant());
        return true;
    }();
    Q_UNUSED(quiet);

    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0.0) || !(points.height() > 0.0))
        return {};
    const double scale = std::min(bound.width() / points.width(), bound.height() / points.height());
    const double dpi = 72.0 * scale;
    return page->renderToImage(dpi, dpi);
}

} // namespace portal
