// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>

// "Agregar de Archivos": asks the desktop's own file chooser first and, where the desktop has
// none, opens the screen's own picker (`pickerOpen`), which hands its answer back to `finish`.
// Either way one `closed` follows every `open`, after `chosen` when files were picked.
class FileImport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY pickerOpenChanged)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)

public:
    explicit FileImport(QObject *parent = nullptr);
    ~FileImport() override;

    bool pickerOpen() const { return m_pickerOpen; }
    // The user's Documents folder, or home when there is none.
    QUrl startFolder() const;

    Q_INVOKABLE void open(QWindow *window);
    Q_INVOKABLE void finish(const QList<QUrl> &files);

Q_SIGNALS:
    void pickerOpenChanged();
    void chosen(const QList<QUrl> &files);
    void closed();

private:
    QCoro::Task<> ask(QString parentWindow);
    void setPickerOpen(bool open);

    bool m_asking = false;
    bool m_pickerOpen = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
