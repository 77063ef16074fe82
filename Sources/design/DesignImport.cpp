// Imports the static QML plugin of Mirvelta.Design into every program linking the design kit.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(MirveltaDesignPlugin)
