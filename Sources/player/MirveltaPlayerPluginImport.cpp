// Imports the static QML plugin of Mirvelta.Player into every program linking the library.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(MirveltaPlayerPlugin)
