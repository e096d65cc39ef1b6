// The one runner of the QML view tests: each tst_*.qml file is its own CTest entry. The setup
// gives the engine our modules and the fakes the views are tested over.
#include "PortalItem.h"
#include "PortalItemModel.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(TarvokPortalPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_LinkPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_InboxPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_VisualsPlugin)
Q_IMPORT_QML_PLUGIN(TarvokPortal_HomePlugin)

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral(":/qt/qml"));
        QList<PortalItem> samples;
        for (int index = 0; index < 3; ++index)
            samples.append(PortalItem::sample(index));
        m_samples.setItems(samples);
        engine->rootContext()->setContextProperty(QStringLiteral("sampleItems"), &m_samples);
    }

private:
    portal::PortalItemModel m_samples;
};

QUICK_TEST_MAIN_WITH_SETUP(portal, Setup)

#include "tst_qml.moc"
