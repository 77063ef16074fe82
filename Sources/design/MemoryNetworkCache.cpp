#include "MemoryNetworkCache.h"

#include <QBuffer>

namespace mirvelta {

MemoryNetworkCache::MemoryNetworkCache(qint64 capacity, QObject *parent)
    : QAbstractNetworkCache(parent), m_capacity(capacity)
{
}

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
    buffer->setData(it->body);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

bool MemoryNetworkCache::remove(const QUrl &url)
{
    bool removed = false;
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
    for (const auto &header : metaData.rawHeaders())
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0 && header.second.toLongLong() > m_capacity)
            return nullptr;
    auto *buffer = new QBuffer;
    buffer->open(QIODevice::ReadWrite);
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
    auto *buffer = qobject_cast<QBuffer *>(device);
    const QByteArray body = buffer ? buffer->data() : QByteArray();
    delete device;
    if (body.size() > m_capacity)
        return;
    const QUrl url = metaData.url();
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
