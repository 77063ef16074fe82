// Used only while the service client has no catalogue endpoints yet: loading does nothing.
#include "Library.h"

namespace mirvelta {

QCoro::Task<void> Library::refresh() { co_return; }
QCoro::Task<void> Library::loadCollections(bool) { co_return; }
QCoro::Task<void> Library::loadBrowse() { co_return; }
QCoro::Task<void> Library::loadCollectionsLater(QPointer<Library>) { co_return; }

} // namespace mirvelta
