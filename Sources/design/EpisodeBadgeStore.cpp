/*
 * Keeps one process-wide set of title ids, replaced whole and announced only on a real change;
 * views get a sorted copy because QSet iterates in no stable order.
 */
#include "EpisodeBadgeStore.h"

#include <algorithm>

namespace mirvelta {

EpisodeBadgeStore &EpisodeBadgeStore::shared()
{
    static EpisodeBadgeStore *instance = new EpisodeBadgeStore; // lives to the end of the process
    return *instance;
}

void EpisodeBadgeStore::setIds(const QSet<QString> &ids)
{
    if (ids == m_ids)
        return;
    m_ids = ids;
    emit idsChanged();
}

QStringList EpisodeBadgeStore::idList() const
{
    QStringList list(m_ids.cbegin(), m_ids.cend());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace mirvelta
