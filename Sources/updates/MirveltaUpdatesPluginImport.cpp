// Imports the static QML plugin of Mirvelta.Updates into every program linking the view library.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(MirveltaUpdatesPlugin)
