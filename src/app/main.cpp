#include "TarvokPortalApp.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarvokPortalPlugin)

int main(int argc, char **argv)
{
    return TarvokPortalApp::run(argc, argv);
}
