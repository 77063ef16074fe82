// New-episode badges: the series the user follows (history or watchlist) whose catalogue update
// marker differs from the last one the user acknowledged.
#include "Library.h"

#include <QSet>
#include <QVariantMap>

namespace mirvelta {

namespace {

// The trimmed update marker; blank counts as none.
std::optional<QString> updateMarker(const Title &title)
{
    if (!title.updated)
        return std::nullopt;
    const QString marker = title.updated->trimmed();
    if (marker.isEmpty())
        return std::nullopt;
    return marker;
}

} // namespace

QMap<QString, QString> Library::latestSeriesUpdates() const
{
    QMap<QString, QString> latest;
    // The home catalogue goes last so that its marker wins over the browse one.
    for (const auto *catalog : {&m_browse, &m_catalog}) {
        if (!*catalog)
            continue;
        for (const Title &title : (*catalog)->series)
            if (const auto marker = updateMarker(title))
                latest.insert(title.id(), *marker);
    }
    return latest;
}

void Library::refreshNewEpisodeBadges()
{
    const QMap<QString, QString> latest = latestSeriesUpdates();
    QSet<QString> badges;
    bool recorded = false;

    auto consider = [&](const Title &title) {
        if (title.type != Kind::series)
            return;
        const QString key = title.id();
        const auto found = latest.constFind(key);
        if (found == latest.cend())
            return;
        const QString &current = found.value();
        if (const auto seen = m_seenUpdates.constFind(key); seen != m_seenUpdates.cend()) {
            if (seen.value() != current)
                badges.insert(key);
            return;
        }
        // Never acknowledged: the copy the user keeps tells whether the update is new to them.
        const auto kept = updateMarker(title);
        if (kept && *kept != current) {
            badges.insert(key);
            return;
        }
        m_seenUpdates.insert(key, current);
        recorded = true;
    };
    for (const Resume &resume : history())
        consider(resume.title);
    for (const Title &title : saved())
        consider(title);

    if (recorded)
        saveSeenUpdates();
    EpisodeBadgeStore::shared().setIds(badges);
}

void Library::markUpdateSeen(const Title &title)
{
    if (title.type != Kind::series)
        return;
    const QString key = title.id();
    const QMap<QString, QString> latest = latestSeriesUpdates();
    const std::optional<QString> marker = latest.contains(key) ? std::optional<QString>(latest.value(key))
                                                               : updateMarker(title);
    if (!marker)
        return;
    if (const auto seen = m_seenUpdates.constFind(key); seen != m_seenUpdates.cend() && seen.value() == *marker) {
        refreshNewEpisodeBadges();
        return;
    }
    m_seenUpdates.insert(key, *marker);
    saveSeenUpdates();
    refreshNewEpisodeBadges();
}

void Library::saveSeenUpdates()
{
    if (m_seenUpdates.size() > kSeenUpdatesLimit) {
        // The record is walked with the series the user follows now first, then the rest in key
        // order, and the first entries survive. Dropping a followed series would return it to
        // unrecorded, and its page, just opened, would show the badge again.
        QSet<QString> followed;
        for (const Resume &resume : history())
            if (resume.title.type == Kind::series)
                followed.insert(resume.title.id());
        for (const Title &title : saved())
            if (title.type == Kind::series)
                followed.insert(title.id());
        QMap<QString, QString> kept;
        for (int pass = 0; pass < 2 && kept.size() < kSeenUpdatesLimit; ++pass) {
            const bool wantFollowed = pass == 0;
            for (auto it = m_seenUpdates.cbegin(); it != m_seenUpdates.cend() && kept.size() < kSeenUpdatesLimit; ++it)
                if (followed.contains(it.key()) == wantFollowed)
                    kept.insert(it.key(), it.value());
        }
        m_seenUpdates = std::move(kept);
    }
    QVariantMap stored;
    for (auto it = m_seenUpdates.cbegin(); it != m_seenUpdates.cend(); ++it)
        stored.insert(it.key(), it.value());
    m_settings.setValue(QLatin1String(kSeenUpdatesKey), stored);
}

} // namespace mirvelta
