#pragma once
// The fixed genre options of the search page and the one normaliser from any English or Persian
// genre name to the slug the service's filter expects.
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace mirvelta {

struct GenreOption {
    Q_GADGET
    Q_PROPERTY(QString slug MEMBER slug)
    Q_PROPERTY(QString label MEMBER label)

public:
    QString slug;  // empty for all genres
    QString label; // Persian
    bool operator==(const GenreOption &) const = default;
};
size_t qHash(const GenreOption &option, size_t seed = 0);

namespace FilterCatalog {
// The eighteen options in display order; the first (empty slug) means no genre filter.
const QList<GenreOption> &genres();
// The slug for a genre name in either script, or absent.
std::optional<QString> slug(const QString &name);
// The label for a slug compared exactly, or absent (also for the empty slug).
std::optional<QString> label(const QString &slug);
} // namespace FilterCatalog

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::GenreOption)
