// Imports the static QML plugin of Mirvelta.DownloadsUI into every program linking the library.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(MirveltaDownloadsUIPlugin)
