#include "DownloadManager.h"

namespace mirvelta {

DownloadManager::DownloadManager(Companion *api, QObject *parent) : QObject(parent), m_api(api) {}

void DownloadManager::restoreFromDisk() {}

void DownloadManager::enqueue(const Title &, const Variant &, const QList<OfflineFile> &) {}

QList<DownloadItemSnapshot> DownloadManager::activeItems() const
{
    QList<DownloadItemSnapshot> active;
    for (const auto &item : m_items) {
        const auto state = item.record.state;
        if (state != DownloadState::paused && state != DownloadState::completed && state != DownloadState::failed)
            active.append(item);
    }
    return active;
}

std::optional<DownloadItemSnapshot> DownloadManager::primaryActiveItem() const
{
    const auto active = activeItems();
    auto first = [&active](std::initializer_list<DownloadState> states) -> std::optional<DownloadItemSnapshot> {
        for (const auto &item : active)
            for (auto s : states)
                if (item.record.state == s)
                    return item;
        return std::nullopt;
    };
    if (auto item = first({DownloadState::downloading}))
        return item;
    if (auto item = first({DownloadState::probing, DownloadState::reconnecting}))
        return item;
    if (auto item = first({DownloadState::waitingNetwork}))
        return item;
    if (!active.isEmpty())
        return active.first();
    return std::nullopt;
}

QVariantList DownloadManager::itemList() const
{
    QVariantList list;
    for (const auto &item : m_items)
        list.append(QVariant::fromValue(item));
    return list;
}

QVariantList DownloadManager::activeItemList() const
{
    QVariantList list;
    for (const auto &item : activeItems())
        list.append(QVariant::fromValue(item));
    return list;
}

QVariant DownloadManager::primaryActiveItemValue() const
{
    const auto item = primaryActiveItem();
    return item ? QVariant::fromValue(*item) : QVariant();
}

} // namespace mirvelta
