/*
 * Supplies one constant text that is the same on every call.
 */
#include "Model.h"

namespace mirvelta {
QString versionText() { return QStringLiteral("Mirvelta+"); }
}
