#pragma once
// The seven top-level pages.
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace mirvelta {

// The enumeration lives in its own namespace so that it carries a meta-object (for QML and
// QVariant) without claiming the one that `mirvelta` itself may have.
namespace Destinations {
Q_NAMESPACE
enum class Destination { home, movies, series, search, saved, offline, profile };
Q_ENUM_NS(Destination)
} // namespace Destinations

using Destination = Destinations::Destination;

// The case name as text ("home", "movies", ...).
QString rawValue(Destination destination);
// The destination whose case name is exactly `text`; none for any other text.
std::optional<Destination> destinationFromRawValue(const QString &text);
// Every case in declaration order.
QList<Destination> allDestinations();

} // namespace mirvelta
