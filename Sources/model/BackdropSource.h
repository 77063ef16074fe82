#pragma once
// The one lookup a banner needs from the rest of the application: another backdrop for a title.
// The store offers it, so that the design kit reaches neither the store nor the service client.
#include "Async.h"
#include "Title.h"

#include <QUrl>
#include <QtPlugin>

#include <optional>

namespace mirvelta {

class BackdropSource {
public:
    virtual ~BackdropSource() = default;
    // A better backdrop for `title`, or nothing when there is none.
    virtual QCoro::Task<std::optional<QUrl>> backdrop(Title title, CancelToken token) = 0;
};

} // namespace mirvelta

#define MirveltaBackdropSource_iid "org.mirvelta.BackdropSource"
Q_DECLARE_INTERFACE(mirvelta::BackdropSource, MirveltaBackdropSource_iid)
