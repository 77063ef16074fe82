// Imports the static QML plugin of Mirvelta.App into every program linking the shell.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(MirveltaAppPlugin)
