// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#include "TarvokPortalApp.h"

#include <QtQml/qqmlextensionplugin.h>

// Pulls the statically linked QML modules' plugins into the executable, then hands the arguments
// to TarvokPortalApp::run, whose result becomes the exit code.
Q_IMPORT_QML_PLUGIN(TarvokPortalPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_LinkPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_InboxPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_HomePlugin)

int main(int argc, char **argv)
{
    return TarvokPortalApp::run(argc, argv);
}
