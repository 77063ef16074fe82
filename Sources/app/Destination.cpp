/*
 * Converts pages to text and back by scanning one small table, which also supplies the list of
 * pages, so the three functions agree with each other.
 */
#include "Destination.h"

namespace mirvelta {

namespace {
struct Entry {
    Destination destination;
    const char *raw;
};
// Row order is the order allDestinations returns. A page added to the enum needs a row here:
// without one, rawValue gives a null string and the page is missing from the list.
constexpr Entry kEntries[] = {
    {Destination::home, "home"},       {Destination::movies, "movies"}, {Destination::series, "series"},
    {Destination::search, "search"},   {Destination::saved, "saved"},   {Destination::offline, "offline"},
    {Destination::profile, "profile"},
};
} // namespace

QString rawValue(Destination destination)
{
    for (const auto &entry : kEntries)
        if (entry.destination == destination)
            return QString::fromLatin1(entry.raw);
    return {};
}

std::optional<Destination> destinationFromRawValue(const QString &text)
{
    for (const auto &entry : kEntries)
        if (text == QLatin1String(entry.raw))
            return entry.destination;
    return std::nullopt;
}

QList<Destination> allDestinations()
{
    QList<Destination> all;
    for (const auto &entry : kEntries)
        all.append(entry.destination);
    return all;
}

} // namespace mirvelta
