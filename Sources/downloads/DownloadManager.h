#pragma once
// The queue of offline downloads that the store owns.
//
// The queue's interface with the least behind it: the list stays empty, nothing is restored and
// nothing is downloaded. The download engine fills it in place.
#include "DownloadRecord.h"

#include <QList>
#include <QObject>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

namespace mirvelta {

class Companion;

class DownloadManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList items READ itemList NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList activeItems READ activeItemList NOTIFY itemsChanged)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY itemsChanged)
    // The snapshot to feature, or null.
    Q_PROPERTY(QVariant primaryActiveItem READ primaryActiveItemValue NOTIFY itemsChanged)

public:
    explicit DownloadManager(Companion *api, QObject *parent = nullptr);

    // Loads the journalled downloads of the offline folder into `items`.
    void restoreFromDisk();
    // Queues a version of a title unless the offline library or the queue already holds it.
    void enqueue(const Title &title, const Variant &variant, const QList<OfflineFile> &existingOffline);

    // Hands a finished file to the offline library. Returns whether the library has it on disk:
    // the engine drops its own record of the download only then.
    std::function<bool(const OfflineFile &)> onComplete;
    // Reports a side file saved after the download left `items`; false (or unset) means nobody
    // took it and the engine deletes the file.
    std::function<bool(const QUuid &, const QString &)> onPosterUpdated;
    std::function<bool(const QUuid &, const QString &)> onSubtitleUpdated;
    // One Persian message meant for the user.
    std::function<void(const QString &)> onNotice;

    Companion *api() const { return m_api; }
    const QList<DownloadItemSnapshot> &items() const { return m_items; }
    // Every download except the paused, completed and failed ones, in the order of `items`.
    QList<DownloadItemSnapshot> activeItems() const;
    // The first active download that is downloading, else probing or reconnecting, else waiting
    // for the network, else the first active one.
    std::optional<DownloadItemSnapshot> primaryActiveItem() const;

    QVariantList itemList() const;
    QVariantList activeItemList() const;
    int activeCount() const { return int(activeItems().size()); }
    QVariant primaryActiveItemValue() const;

signals:
    void itemsChanged();

private:
    Companion *m_api;
    QList<DownloadItemSnapshot> m_items;
};

} // namespace mirvelta
