#pragma once
// The types of the GUI-free libraries that the shell's views name: the store and the updater.
// Neither is made from QML.
#include "Library.h"
#include "MacUpdates.h"

#include <QQmlEngine>

namespace mirvelta {

struct LibraryForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::Library)
    QML_NAMED_ELEMENT(Library)
    QML_UNCREATABLE("The store is made once, by the application type.")
};

struct MacUpdatesForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::MacUpdates)
    QML_NAMED_ELEMENT(MacUpdates)
    QML_UNCREATABLE("The updater is made once, by the application type.")
};

} // namespace mirvelta
