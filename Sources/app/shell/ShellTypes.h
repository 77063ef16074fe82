#pragma once
// The types of the GUI-free libraries that the shell's views name: the store, its lists and the
// updater.
// None is made from QML.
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

// The store's personal lists, which views take as models.
struct WatchlistModelForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::WatchlistModel)
    QML_NAMED_ELEMENT(WatchlistModel)
    QML_UNCREATABLE("The store holds the one watchlist.")
};

struct HistoryModelForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::HistoryModel)
    QML_NAMED_ELEMENT(HistoryModel)
    QML_UNCREATABLE("The store holds the one history.")
};

struct OfflineLibraryModelForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::OfflineLibraryModel)
    QML_NAMED_ELEMENT(OfflineLibraryModel)
    QML_UNCREATABLE("The store holds the one offline library.")
};

struct AppUpdatesForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::AppUpdates)
    QML_NAMED_ELEMENT(AppUpdates)
    QML_UNCREATABLE("The updater is made once, by the application type.")
};

} // namespace mirvelta
