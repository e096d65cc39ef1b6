// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

// Test entry that points every per-user location (HOME and XDG_*) at a fresh temporary folder
// before Qt starts, so no test reads or writes the real home directory.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace portal::test {

inline QString isolateHome()
{
    // Static, so the folder is made once, later calls give the same path, and it is removed at
    // normal program exit, after the locals of main() are gone.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/portal-test-home-XXXXXX"));
    const QByteArray path = QFile::encodeName(home.path());
    qputenv("HOME", path);
    // These lines only name the subfolders; nothing here creates them.
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_DATA_HOME", path + "/.local/share");
    qputenv("XDG_CACHE_HOME", path + "/.cache");
    qputenv("XDG_STATE_HOME", path + "/.local/state");
    // An inherited value could still name a folder in the real home, which changing HOME does not
    // alter.
    qunsetenv("XDG_DOCUMENTS_DIR");
    qunsetenv("XDG_DOWNLOAD_DIR");
    qunsetenv("XDG_PICTURES_DIR");
    return home.path();
}

} // namespace portal::test

// The test object is declared after the application, so it is destroyed first, while the
// application object still exists. The result of qExec becomes the exit code, which is non-zero
// when a test fails.
#define PORTAL_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char **argv)                                                              \
    {                                                                                            \
        portal::test::isolateHome();                                                             \
        QCoreApplication app(argc, argv);                                                        \
        TestClass tc;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                               \
        return QTest::qExec(&tc, argc, argv);                                                    \
    }

#if __has_include(<QGuiApplication>)
#include <QGuiApplication>

// For tests that render text or otherwise need the GUI side of Qt (offscreen under CTest).
#define PORTAL_GUI_TEST_MAIN(TestClass)                                                          \
    int main(int argc, char **argv)                                                              \
    {                                                                                            \
        portal::test::isolateHome();                                                             \
        QGuiApplication app(argc, argv);                                                         \
        TestClass tc;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                               \
        return QTest::qExec(&tc, argc, argv);                                                    \
    }
#endif
