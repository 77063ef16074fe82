/*
 * Registers four C++ classes as QML types through foreign gadget structs, which keeps the QML
 * macros out of the classes' own headers.
 */
#pragma once
// The title page's state types as QML sees them.
#include "DetailRows.h"
#include "DetailState.h"
#include "OfflineControls.h"
#include "TrailerSheet.h"

#include <QQmlEngine>

namespace mirvelta {

struct DetailStateForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::DetailState)
    QML_NAMED_ELEMENT(DetailState)
};

// QML can name this type but not create it; instances are reached through DetailState's row
// properties.
struct DetailRowsForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::DetailRows)
    QML_NAMED_ELEMENT(DetailRows)
    QML_UNCREATABLE("The page's lists belong to its state.")
};

struct OfflineControlsForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::OfflineControls)
    QML_NAMED_ELEMENT(OfflineControls)
};

struct TrailerSheetForeign {
    Q_GADGET
    QML_FOREIGN(mirvelta::TrailerSheet)
    QML_NAMED_ELEMENT(TrailerSheet)
};

} // namespace mirvelta
