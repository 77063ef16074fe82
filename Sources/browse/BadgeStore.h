#pragma once
// The new-episode badge set, as the grid's cards read it.
#include "EpisodeBadgeStore.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace mirvelta {

struct EpisodeBadgesForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::EpisodeBadgeStore)
    QML_NAMED_ELEMENT(EpisodeBadges)
    QML_SINGLETON

public:
    // The one process-wide set; the engine must never delete it.
    static EpisodeBadgeStore *create(QQmlEngine *, QJSEngine *)
    {
        EpisodeBadgeStore *store = &EpisodeBadgeStore::shared();
        QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
        return store;
    }
};

} // namespace mirvelta
