#pragma once
// A memory-only HTTP cache for one session: nothing touches the disk, and the least recently used
// responses leave once the capacity is reached. A response larger than a twentieth of the capacity
// is not kept, and stops being copied as soon as it passes that size: a few large originals would
// otherwise push out every small picture, and each would be held twice while it arrives. Freshness
// is Qt's; this only stores.
#include <QAbstractNetworkCache>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkCacheMetaData>
#include <QUrl>

namespace mirvelta {

class MemoryNetworkCache : public QAbstractNetworkCache {
    Q_OBJECT
public:
    explicit MemoryNetworkCache(qint64 capacity, QObject *parent = nullptr);
    ~MemoryNetworkCache() override;

    QNetworkCacheMetaData metaData(const QUrl &url) override;
    void updateMetaData(const QNetworkCacheMetaData &metaData) override;
    QIODevice *data(const QUrl &url) override;
    bool remove(const QUrl &url) override;
    qint64 cacheSize() const override { return m_size; }
    // The largest body kept.
    qint64 entryLimit() const { return m_capacity / 20; }
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;
    void insert(QIODevice *device) override;

public slots:
    void clear() override;

private:
    struct Entry {
        QNetworkCacheMetaData metaData;
        QByteArray body;
    };
    void touch(const QUrl &url);
    void evict();

    qint64 m_capacity;
    qint64 m_size = 0;
    QHash<QUrl, Entry> m_entries;
    QList<QUrl> m_order; // least recently used first
    QHash<QIODevice *, QNetworkCacheMetaData> m_pending;
};

} // namespace mirvelta
