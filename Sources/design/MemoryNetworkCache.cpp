/*
 * Keeps network replies in memory. A reply starts in prepare(), which hands out a size-limited
 * buffer and files it as pending; insert() turns the finished buffer into a stored entry, and
 * data() reads it back. The entry map, the order list and the byte total must change together: a
 * stored URL stands once in the list, and its body, without the headers, is counted once.
 */
#include "MemoryNetworkCache.h"

#include <QBuffer>

namespace mirvelta {

namespace {
// Receives one response's body for the cache, but only up to a limit: past it the copy is dropped
// at once and the response will not be kept.
class EntryBuffer : public QIODevice {
public:
    explicit EntryBuffer(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }
    bool overflowed() const { return m_overflowed; }
    QByteArray data() const { return m_data; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        // With a limit of 100, a write of 60 is kept; 50 more would make 110, so the 60 are
        // released and nothing further is copied.
        if (!m_overflowed && m_data.size() + length <= m_limit) {
            m_data.append(data, qsizetype(length));
        } else if (!m_overflowed) {
            m_overflowed = true;
            m_data = QByteArray();
        }
        // Taken either way: the reply goes on whether or not the cache keeps it.
        return length;
    }

private:
    qint64 m_limit;
    bool m_overflowed = false;
    QByteArray m_data;
};
} // namespace

MemoryNetworkCache::MemoryNetworkCache(qint64 capacity, QObject *parent)
    : QAbstractNetworkCache(parent), m_capacity(capacity)
{
}

// Buffers still pending belong to the cache until insert() or remove() deletes them; readers given
// out by data() do not.
MemoryNetworkCache::~MemoryNetworkCache() { qDeleteAll(m_pending.keys()); }

QNetworkCacheMetaData MemoryNetworkCache::metaData(const QUrl &url)
{
    const auto it = m_entries.constFind(url);
    return it == m_entries.constEnd() ? QNetworkCacheMetaData() : it->metaData;
}

void MemoryNetworkCache::updateMetaData(const QNetworkCacheMetaData &metaData)
{
    auto it = m_entries.find(metaData.url());
    if (it != m_entries.end())
        it->metaData = metaData;
}

QIODevice *MemoryNetworkCache::data(const QUrl &url)
{
    const auto it = m_entries.constFind(url);
    if (it == m_entries.constEnd())
        return nullptr;
    touch(url);
    auto *buffer = new QBuffer;
    // The byte array is implicitly shared, so the reader keeps the body without a copy even if the
    // entry is evicted meanwhile.
    buffer->setData(it->body);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

bool MemoryNetworkCache::remove(const QUrl &url)
{
    bool removed = false;
    // Pending buffers are keyed by device, not by URL, so several may match and the whole map is
    // walked.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.value().url() == url) {
            delete it.key();
            it = m_pending.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    const auto it = m_entries.find(url);
    if (it != m_entries.end()) {
        m_size -= it->body.size();
        m_entries.erase(it);
        m_order.removeOne(url);
        removed = true;
    }
    return removed;
}

QIODevice *MemoryNetworkCache::prepare(const QNetworkCacheMetaData &metaData)
{
    if (!metaData.isValid() || !metaData.url().isValid() || !metaData.saveToDisk())
        return nullptr;
    // Refuses early when the announced length is too large. A missing or unreadable length passes
    // here, and the buffer's own limit decides.
    for (const auto &header : metaData.rawHeaders())
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0 && header.second.toLongLong() > entryLimit())
            return nullptr;
    auto *buffer = new EntryBuffer(entryLimit());
    m_pending.insert(buffer, metaData);
    return buffer;
}

void MemoryNetworkCache::insert(QIODevice *device)
{
    const auto it = m_pending.find(device);
    if (it == m_pending.end())
        return;
    const QNetworkCacheMetaData metaData = it.value();
    m_pending.erase(it);
    // The cast holds because only prepare() adds devices to the pending map.
    auto *buffer = static_cast<EntryBuffer *>(device);
    const bool kept = !buffer->overflowed();
    const QByteArray body = buffer->data();
    delete device;
    if (!kept || body.size() > entryLimit())
        return;
    const QUrl url = metaData.url();
    // An older entry has to go first, or its body would stay in the total and its URL stand twice
    // in the order.
    remove(url);
    m_entries.insert(url, Entry{metaData, body});
    m_order.append(url);
    m_size += body.size();
    evict();
}

void MemoryNetworkCache::clear()
{
    qDeleteAll(m_pending.keys());
    m_pending.clear();
    m_entries.clear();
    m_order.clear();
    m_size = 0;
}

void MemoryNetworkCache::touch(const QUrl &url)
{
    if (m_order.removeOne(url))
        m_order.append(url);
}

void MemoryNetworkCache::evict()
{
    // With a capacity of 100 and a total of 103, dropping an oldest body of 4 leaves 99 and stops.
    // The entry just inserted is last in line and at most a twentieth of the capacity, so it
    // survives.
    while (m_size > m_capacity && !m_order.isEmpty()) {
        const QUrl oldest = m_order.takeFirst();
        const auto it = m_entries.find(oldest);
        if (it != m_entries.end()) {
            m_size -= it->body.size();
            m_entries.erase(it);
        }
    }
}

} // namespace mirvelta
