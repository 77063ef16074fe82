#include "DownloadJournal.h"

#include "ThreadHop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <future>

namespace mirvelta {

namespace {

const QString kJournalSuffix = QStringLiteral(".dl.json");

bool isRunningState(DownloadState state)
{
    switch (state) {
    case DownloadState::queued:
    case DownloadState::probing:
    case DownloadState::downloading:
    case DownloadState::waitingNetwork:
    case DownloadState::reconnecting: return true;
    case DownloadState::paused:
    case DownloadState::completed:
    case DownloadState::failed: return false;
    }
    return false;
}

} // namespace

// Suspends the calling coroutine while a block runs on the store's thread, then resumes it
// through its own thread's event queue.
class DownloadJournalStore::QueueAwaiter {
public:
    QueueAwaiter(DownloadJournalStore &store, std::function<void()> block) : m_store(store), m_block(std::move(block)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QPointer<QObject> home = currentThreadContext();
        const bool hasHome = !home.isNull();
        m_store.post([block = std::move(m_block), handle, home, hasHome] {
            block();
            if (hasHome && !home)
                return; // the caller's thread has ended: there is nothing left to resume on
            resumeThrough(home, handle);
        });
    }
    void await_resume() const noexcept {}

private:
    DownloadJournalStore &m_store;
    std::function<void()> m_block;
};

DownloadJournalStore &DownloadJournalStore::shared()
{
    static DownloadJournalStore store;
    return store;
}

DownloadJournalStore::DownloadJournalStore() : m_worker([this] { workerLoop(); }) {}

DownloadJournalStore::~DownloadJournalStore()
{
    {
        std::lock_guard lock(m_mutex);
        // This runs among the process's static destructors, when Qt may be gone: what is still
        // queued is dropped rather than written half-formed. Quitting drains the queue first.
        m_blocks.clear();
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
}

void DownloadJournalStore::workerLoop()
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
            if (m_blocks.empty())
                return; // stopping, and everything asked for has run
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        block();
    }
}

void DownloadJournalStore::post(std::function<void()> block)
{
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
    }
    m_wake.notify_one();
}

void DownloadJournalStore::runSync(std::function<void()> block)
{
    if (std::this_thread::get_id() == m_worker.get_id()) {
        block();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&block, &done] {
        block();
        done.set_value();
    });
    finished.wait();
}

void DownloadJournalStore::writeBlock(const DownloadRecord &record)
{
    if (m_tombstoned.contains(record.id))
        return;
    writeAtomicallyNow(record);
}

void DownloadJournalStore::drain()
{
    runSync([] {});
}

void DownloadJournalStore::writeAsync(const DownloadRecord &record)
{
    post([this, record] { writeBlock(record); });
}

QCoro::Task<void> DownloadJournalStore::write(DownloadRecord record)
{
    // A named awaiter: GCC 12 destroys temporaries of a co_await expression twice.
    QueueAwaiter awaiter(*this, [this, record] { writeBlock(record); });
    co_await awaiter;
}

void DownloadJournalStore::writeSync(const DownloadRecord &record)
{
    runSync([this, &record] { writeBlock(record); });
}

void DownloadJournalStore::tombstone(const QUuid &id)
{
    post([this, id] { m_tombstoned.insert(id); });
}

QCoro::Task<void> DownloadJournalStore::removeAndTombstone(QUuid id, QString journalURL)
{
    QueueAwaiter awaiter(*this, [this, id, journalURL] {
        m_tombstoned.insert(id);
        QFile::remove(journalURL);
    });
    co_await awaiter;
}

void DownloadJournalStore::writeAtomicallyNow(const DownloadRecord &record)
{
    // A record whose dates cannot be written would not load again: keep the last good journal.
    if (!record.createdAt.isValid() || !record.updatedAt.isValid() || (record.completedAt && !record.completedAt->isValid()))
        return;
    const QString folder = offlineFolderPath();
    if (!QDir().mkpath(folder))
        return;
    QSaveFile file(record.journalURL(folder));
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray bytes = record.journalBytes();
    // The bytes sit in a buffer until flushed, and a full disk fails only that flush, which
    // commit() does not heed: it would rename the short temporary file over the good journal.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return;
    }
    file.commit(); // syncs the temporary file, then renames it over the journal
}

QList<DownloadRecord> DownloadJournalStore::loadAll()
{
    QList<DownloadRecord> result;
    runSync([&result] {
        const QString folder = offlineFolderPath();
        const QDir dir(folder);
        if (!dir.exists())
            return;
        // Hidden files stay out: QDir lists them only when asked to.
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        for (const QString &name : names) {
            if (!name.endsWith(kJournalSuffix, Qt::CaseSensitive))
                continue;
            const QString path = dir.filePath(name);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            DownloadRecord record;
            try {
                record = DownloadRecord::fromJournalBytes(file.readAll());
            } catch (const DecodingError &) {
                continue; // left on disk as it is
            }
            file.close();
            if (record.state == DownloadState::completed) {
                QFile::remove(path);
                continue;
            }
            if (isRunningState(record.state))
                record.state = DownloadState::paused;
            for (auto &segment : record.segments)
                segment.active = false;
            // A table that does not describe the file (its part file gone, or its ranges not a
            // partition of it) cannot be resumed from: the next run probes and partitions afresh,
            // keeping the size and validators. A finished video already in place needs no part
            // file: its table is what lets the next run hand it over.
            const bool partGone = !QFileInfo::exists(record.partURL(folder)) && !record.finishedVideoInPlace(folder);
            if (!record.segments.isEmpty() && (partGone || !record.segmentsDescribeFile()))
                record.segments.clear();
            result.append(record);
        }
    });
    sortNewestFirst(result);
    return result;
}

} // namespace mirvelta
