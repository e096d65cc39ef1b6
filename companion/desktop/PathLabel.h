// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

namespace portal::companion {

// A folder's path on one line: when it does not fit, elided in the middle, so the folder's own
// name at the end stays in sight; the whole path in the tooltip.
class PathLabel final : public QLabel {
public:
    explicit PathLabel(const QString &path, QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const { return m_path; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();

    QString m_path;
};

} // namespace portal::companion
