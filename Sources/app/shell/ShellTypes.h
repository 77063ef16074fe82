#pragma once
// The types of the GUI-free libraries that the shell's views name: the store and the updater.
// Neither is made from QML.
#include "Library.h"
#include "AppUpdates.h"

#include <QQmlEngine>

namespace mirvelta {

struct LibraryForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::Library)
    QML_NAMED_ELEMENT(Library)
    QML_UNCREATABLE("The store is made once, by the application type.")
};

struct AppUpdatesForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::AppUpdates)
    QML_NAMED_ELEMENT(AppUpdates)
    QML_UNCREATABLE("The updater is made once, by the application type.")
};

} // namespace mirvelta
