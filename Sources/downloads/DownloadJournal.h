#pragma once
// The journal of unfinished downloads: one JSON file per download in the offline folder, holding
// its record. Every operation runs on one worker thread in submission order, so the writes of a
// download land in the order they were asked for, a cancelled download's journal is never written
// again, and loading sees every write asked for before it. Failures are silent: the journal is a
// best-effort copy of what the manager holds in memory.
#include "DownloadRecord.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QUuid>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mirvelta {

class DownloadJournalStore final {
public:
    // The one store of the process, made on first use.
    static DownloadJournalStore &shared();

    DownloadJournalStore(const DownloadJournalStore &) = delete;
    DownloadJournalStore &operator=(const DownloadJournalStore &) = delete;
    ~DownloadJournalStore();

    // Queues a rewrite of the record's journal (nothing for a tombstoned id) and returns at once.
    void writeAsync(const DownloadRecord &record);
    // The same, resuming the caller on its own thread once the block has run.
    QCoro::Task<void> write(DownloadRecord record);
    // The same, blocking the caller until the block has run (for quitting).
    void writeSync(const DownloadRecord &record);
    // From now on no journal write for the id takes effect. Returns at once.
    void tombstone(const QUuid &id);
    // Tombstones the id and deletes its journal file; resumes the caller once both are done.
    QCoro::Task<void> removeAndTombstone(QUuid id, QString journalURL);
    // Returns once everything asked for so far has run.
    void drain();
    // Every decodable journal of the offline folder, normalised for a new launch, newest first.
    QList<DownloadRecord> loadAll();

    // The write itself: folder created, compact JSON through a temporary file, synced and renamed
    // over the old one. Only ever called on the store's thread.
    static void writeAtomicallyNow(const DownloadRecord &record);

private:
    DownloadJournalStore();
    void post(std::function<void()> block);
    void runSync(std::function<void()> block);
    void writeBlock(const DownloadRecord &record);
    void workerLoop();

    class QueueAwaiter;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks;
    bool m_stopping = false;
    QSet<QUuid> m_tombstoned; // touched only on the worker thread
    std::thread m_worker;
};

} // namespace mirvelta
