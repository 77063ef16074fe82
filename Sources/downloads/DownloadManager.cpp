/*
 * Runs the download queue: user actions and network changes edit m_items, journal the records and
 * publish() them to the list models, while scheduleQueue() fills at most two slots. A run goes
 * through startRunner() and driveRunner() to a thread of its own, where runOnThread() awaits the
 * pipeline and posts the end back to the main thread. A runner sits in m_activeTasks while it
 * holds a slot, in m_drainingTasks after stopRunner(), and in m_liveRunners until it is over.
 * Stopping only cancels a token, so whatever needs the run to be finished awaits ended().
 */
#include "DownloadManager.h"

#include "DownloadTexts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThreadPool>

namespace mirvelta {

namespace {

constexpr qint64 MiB = 1024 * 1024;

bool isActiveState(DownloadState s)
{
    return s != DownloadState::paused && s != DownloadState::completed && s != DownloadState::failed;
}

bool isStoppedState(DownloadState s) { return s == DownloadState::paused || s == DownloadState::failed; }

// Compares with lower-case names, so the caller lowers the format first: enqueue() turns MKV into
// mkv.
bool isSupportedFormat(const QString &format)
{
    static const QStringList formats{QStringLiteral("mkv"), QStringLiteral("mp4"), QStringLiteral("mov"),
                                     QStringLiteral("m4v"), QStringLiteral("webm")};
    return formats.contains(format);
}

// Title, season and episode must agree, then either provider and label or quality and dubbing. A
// field missing from the file fails the pair it belongs to. A copy from another provider with the
// same quality and dubbing still counts.
bool matchesOfflineCopy(const OfflineFile &file, const QString &titleId, const Variant &variant)
{
    if (!file.titleId || *file.titleId != titleId)
        return false;
    if (file.season != variant.season || file.episode != variant.episode)
        return false;
    const bool byLabel = file.provider && *file.provider == variant.provider && file.variantLabel
                         && *file.variantLabel == variant.label;
    const bool byQuality = file.quality && *file.quality == variant.quality && file.dubbed
                           && *file.dubbed == variant.isDubbed();
    return byLabel || byQuality;
}

void removeQuietly(const std::optional<QString> &path)
{
    if (path)
        QFile::remove(*path);
}

} // namespace

// The signal comes once, so a caller arriving after the end must not wait for it.
QCoro::Task<void> DownloadRunner::ended()
{
    if (!m_ended)
        co_await qCoro(this, &DownloadRunner::finished);
}

// A second call does nothing, so finished() is emitted once. The thread may still be winding down
// at that moment, since quit() only asks its event loop to stop.
void DownloadRunner::markEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    if (thread) {
        if (context) {
            QObject *c = context;
            QMetaObject::invokeMethod(c, [c] { c->deleteLater(); }, Qt::QueuedConnection);
            context = nullptr;
        }
        thread->quit();
    }
    emit finished();
}

DownloadManager::DownloadManager(Companion *api, QObject *parent, std::unique_ptr<NetworkSource> network)
    : QObject(parent), m_api(api), m_networkWatcher(std::move(network)),
      m_allModel(new DownloadListModel([](const DownloadItemSnapshot &) { return true; }, this)),
      m_activeModel(new DownloadListModel([](const DownloadItemSnapshot &i) { return isActiveState(i.record.state); }, this)),
      m_stoppedModel(new DownloadListModel([](const DownloadItemSnapshot &i) { return isStoppedState(i.record.state); }, this))
{
    // Every report, the first too, reaches the manager as an event of its own on the main thread,
    // after whatever created it has finished.
    QPointer<DownloadManager> self(this);
    QObject *main = QCoreApplication::instance();
    m_networkWatcher.start([self, main](bool online) {
        if (!main)
            return;
        // Posted to the application object rather than the manager, which may be gone when the
        // event is served; the guarded pointer is checked only then.
        QMetaObject::invokeMethod(main, [self, online] {
            if (self)
                self->handleNetworkChange(online);
        }, Qt::QueuedConnection);
    });
    if (main)
        connect(qApp, &QCoreApplication::aboutToQuit, this, &DownloadManager::handleQuit);
}

DownloadManager::~DownloadManager()
{
    for (const auto &runner : std::as_const(m_liveRunners))
        runner->token.cancel();
}

QDateTime DownloadManager::now() const { return Clock::shared().now().toUTC(); }

qsizetype DownloadManager::index(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].record.id == id)
            return i;
    return -1;
}

void DownloadManager::journal(const DownloadRecord &record) { DownloadJournalStore::shared().writeAsync(record); }

void DownloadManager::notice(const QString &text)
{
    if (onNotice)
        onNotice(text);
}

// Clears what only a running transfer has. The segment table itself stays, as a later run may
// resume from it.
void DownloadManager::idle(DownloadItemSnapshot &item)
{
    for (auto &segment : item.record.segments)
        segment.active = false;
    item.telemetry.speedBytesPerSec = 0;
    item.telemetry.etaSeconds.reset();
    item.telemetry.activeThreads = 0;
}

void DownloadManager::publish()
{
    // The models go first: the active count and the primary item below are both read from
    // m_activeModel. Those two are compared with the last published values, so their signals fire
    // only on a change.
    m_allModel->sync(m_items);
    m_activeModel->sync(m_items);
    m_stoppedModel->sync(m_items);
    const int active = m_activeModel->count();
    if (active != m_activeCount) {
        m_activeCount = active;
        emit activeCountChanged();
    }
    const auto primary = primaryActiveItem();
    if (primary != m_primary) {
        m_primary = primary;
        emit primaryActiveItemChanged();
    }
    emit itemsChanged();
}

// Leaving m_activeTasks frees the slot at once, though the run may still be finishing. The runner
// is kept in m_drainingTasks so that startRunner() can make a new run of the same download wait
// for it.
void DownloadManager::stopRunner(const QUuid &id)
{
    auto runner = m_activeTasks.take(id);
    if (!runner)
        return;
    m_drainingTasks.insert(id, runner);
    runner->token.cancel();
}

void DownloadManager::enqueue(const Title &title, const Variant &variant, const QList<OfflineFile> &existingOffline)
{
    const QString format = variant.format.toLower();
    if (!isSupportedFormat(format)) {
        notice(DownloadTexts::unsupportedFormat);
        return;
    }
    const QString titleId = title.id();
    // The queue is searched before the offline copies, so asking again for a paused or failed
    // download resumes its record instead of adding a second one.
    if (const auto existing = item(titleId, variant)) {
        const auto state = existing->record.state;
        if (state == DownloadState::paused || state == DownloadState::failed)
            resume(existing->id());
        else
            notice(DownloadTexts::alreadyQueued);
        return;
    }
    for (const auto &file : existingOffline) {
        if (matchesOfflineCopy(file, titleId, variant)) {
            notice(DownloadTexts::alreadyDownloaded);
            return;
        }
    }

    DownloadRecord r;
    r.id = QUuid::createUuid();
    r.titleId = titleId;
    r.title = title.title;
    r.faTitle = title.faTitle;
    r.kind = title.type;
    r.year = title.year;
    r.imdbId = title.imdbId;
    r.posterUrl = title.posterUrl;
    r.sources = title.sources;
    r.variant.clipId = variant.id;
    r.variant.provider = variant.provider;
    r.variant.quality = variant.quality;
    r.variant.format = format;
    r.variant.label = variant.label;
    r.variant.dubbed = variant.isDubbed();
    r.variant.season = variant.season;
    r.variant.episode = variant.episode;
    r.state = m_isOnline ? DownloadState::queued : DownloadState::waitingNetwork;
    r.createdAt = r.updatedAt = now();

    DownloadItemSnapshot snapshot{r, DownloadTelemetry{}};
    m_items.prepend(snapshot);
    journal(r);
    // Counted before scheduleQueue() takes a slot: with one run active the notice says started,
    // with two it says added to the queue.
    if (!m_isOnline)
        notice(DownloadTexts::waitingForNetwork);
    else if (m_activeTasks.size() < 2)
        notice(DownloadTexts::started);
    else
        notice(DownloadTexts::addedToQueue);
    scheduleQueue();
    publish();
}

void DownloadManager::resume(const QUuid &id)
{
    const auto i = index(id);
    if (i < 0)
        return;
    auto &record = m_items[i].record;
    // Queued and running downloads leave here, so a repeated resume neither resets their state nor
    // starts a second run.
    if (record.state != DownloadState::paused && record.state != DownloadState::waitingNetwork
        && record.state != DownloadState::failed)
        return;
    m_stopIntents.remove(id);
    record.errorMessage.reset();
    record.state = m_isOnline ? DownloadState::queued : DownloadState::waitingNetwork;
    record.updatedAt = now();
    journal(record);
    scheduleQueue();
    publish();
}

void DownloadManager::pause(const QUuid &id)
{
    const auto i = index(id);
    if (i < 0)
        return;
    // The intent is recorded before the token is cancelled, so the reason is already there when
    // the run reacts.
    m_stopIntents.insert(id, StopIntent::paused);
    stopRunner(id);
    auto &item = m_items[i];
    item.record.state = DownloadState::paused;
    item.record.errorMessage.reset();
    item.record.updatedAt = now();
    idle(item);
    journal(item.record);
    scheduleQueue();
    publish();
}

void DownloadManager::cancel(const QUuid &id)
{
    const auto i = index(id);
    if (i < 0)
        return;
    m_stopIntents.insert(id, StopIntent::cancelled);
    m_latestRunToken.remove(id);
    // Tombstoned before the run is cancelled, so a write asked for while it winds down is dropped
    // by the store.
    DownloadJournalStore::shared().tombstone(id);
    auto runner = m_activeTasks.take(id);
    // A download paused a moment ago may still have a run winding down, and the cleanup has to
    // wait for that one too.
    if (!runner)
        runner = m_drainingTasks.take(id);
    if (runner)
        runner->token.cancel();
    const DownloadRecord record = m_items[i].record;
    m_items.removeAt(i);
    detach(cleanUpCancelled(runner, record));
    notice(DownloadTexts::cancelled);
    scheduleQueue();
    publish();
}

QCoro::Task<void> DownloadManager::cleanUpCancelled(std::shared_ptr<DownloadRunner> runner, DownloadRecord record)
{
    // The files go only after the run has ended, or it could still be using the part file. Without
    // a runner the removal begins at once.
    if (runner)
        co_await runner->ended();
    // The journal goes first and the id stays tombstoned, so no late write brings it back.
    auto removal = DownloadJournalStore::shared().removeAndTombstone(record.id, record.journalURL());
    co_await removal;
    // Only the files the record names safely; the finished video is not among them.
    QThreadPool::globalInstance()->start([record] {
        QFile::remove(record.partURL());
        removeQuietly(record.posterPath());
        removeQuietly(record.subtitlePath());
    });
}

// Going offline moves queued and running downloads to waiting; coming back queues just the waiting
// ones, so paused and failed downloads stay as they are.
void DownloadManager::handleNetworkChange(bool online)
{
    const bool wasOnline = m_isOnline;
    m_isOnline = online;
    if (wasOnline != online)
        emit isOnlineChanged();
    if (!online) {
        for (auto &item : m_items) {
            const auto s = item.record.state;
            if (s != DownloadState::queued && s != DownloadState::probing && s != DownloadState::downloading
                && s != DownloadState::reconnecting)
                continue;
            m_stopIntents.insert(item.record.id, StopIntent::waitingNetwork);
            stopRunner(item.record.id);
            item.record.state = DownloadState::waitingNetwork;
            item.record.updatedAt = now();
            idle(item);
            journal(item.record);
        }
        publish();
        return;
    }
    if (wasOnline)
        return;
    bool changed = false;
    for (auto &item : m_items) {
        if (item.record.state != DownloadState::waitingNetwork)
            continue;
        m_stopIntents.remove(item.record.id);
        item.record.state = DownloadState::queued;
        item.record.updatedAt = now();
        journal(item.record);
        changed = true;
    }
    if (changed)
        scheduleQueue();
    publish();
}

// Unlike the offline branch of handleNetworkChange(), this also changes downloads that wait for
// the network. A synchronous write blocks until the store has run it, behind the writes queued
// earlier.
void DownloadManager::pauseAllWithoutDeleting(bool synchronousJournalWrite)
{
    for (auto &item : m_items) {
        const auto s = item.record.state;
        if (s == DownloadState::paused || s == DownloadState::completed || s == DownloadState::failed)
            continue;
        m_stopIntents.insert(item.record.id, StopIntent::paused);
        stopRunner(item.record.id);
        item.record.state = DownloadState::paused;
        item.record.updatedAt = now();
        idle(item);
        if (synchronousJournalWrite)
            DownloadJournalStore::shared().writeSync(item.record);
        else
            journal(item.record);
    }
    publish();
}

void DownloadManager::handleQuit()
{
    // Set first: joinRunners() serves events, and scheduleQueue() must not start a new run from
    // one of them.
    m_quitting = true;
    pauseAllWithoutDeleting(true);
    for (const auto &runner : std::as_const(m_liveRunners))
        runner->token.cancel();
    joinRunners(3000);
    // The runs' last reports queue journal writes of their own: they land before the process ends.
    DownloadJournalStore::shared().drain();
}

bool DownloadManager::joinRunners(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The list is scanned anew each round, as events served below can remove runners from it.
        // A runner counts as running until its end is marked and its thread, if it has one, has
        // stopped.
        bool running = false;
        for (const auto &runner : std::as_const(m_liveRunners))
            running = running || !runner->hasEnded() || (runner->thread && runner->thread->isRunning());
        if (!running)
            return true;
        if (deadline.hasExpired())
            return false;
        // The runs' last reports hop to this thread, so it keeps serving them while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Fills the slots with the oldest queued downloads. With A, B and C created in that order, A and B
// start; pausing A lets C in, and A, once resumed, goes ahead of newer ones still queued.
void DownloadManager::scheduleQueue()
{
    if (!m_isOnline || m_quitting)
        return;
    while (m_activeTasks.size() < 2) {
        const DownloadItemSnapshot *pick = nullptr;
        for (const auto &item : m_items) {
            // startRunner() leaves the state at queued, so downloads that hold a slot are skipped,
            // or the loop could pick the same one again.
            if (item.record.state != DownloadState::queued || m_activeTasks.contains(item.record.id))
                continue;
            if (!pick || item.record.createdAt < pick->record.createdAt)
                pick = &item;
        }
        if (!pick)
            return;
        startRunner(pick->record.id);
    }
}

void DownloadManager::startRunner(const QUuid &id)
{
    const auto i = index(id);
    if (i < 0)
        return;
    m_stopIntents.remove(id);
    const QUuid token = QUuid::createUuid();
    m_latestRunToken.insert(id, token);
    // One previous runner is enough even after quick pauses and resumes: a third run waits for the
    // second, which does not end before the first has.
    auto previous = m_drainingTasks.take(id);
    const DownloadRecord copy = m_items[i].record;
    auto runner = std::make_shared<DownloadRunner>();
    m_activeTasks.insert(id, runner);
    m_liveRunners.append(runner);
    QPointer<DownloadManager> self(this);
    // The connection belongs to the runner, so a strong pointer captured here would make the
    // runner keep itself alive.
    connect(runner.get(), &DownloadRunner::finished, this, [self, weak = std::weak_ptr<DownloadRunner>(runner)] {
        if (!self)
            return;
        auto ended = weak.lock();
        QThread *thread = ended ? ended->thread.data() : nullptr;
        // A runner stopped before its thread was made has none to wait for. Otherwise it stays
        // listed while the thread winds down, so joinRunners() can still see it.
        if (!thread || thread->isFinished()) {
            self->m_liveRunners.removeIf([&](const auto &r) { return r == ended; });
            return;
        }
        connect(thread, &QThread::finished, self, [self, ended] {
            if (self)
                self->m_liveRunners.removeIf([&](const auto &r) { return r == ended; });
        });
    });
    detach(driveRunner(self, runner, previous, id, token, copy));
}

QCoro::Task<void> DownloadManager::driveRunner(QPointer<DownloadManager> self, std::shared_ptr<DownloadRunner> runner,
                                               std::shared_ptr<DownloadRunner> previous, QUuid id, QUuid token,
                                               DownloadRecord copy)
{
    // Two runs of one download never overlap.
    if (previous)
        co_await previous->ended();
    // During the wait the run may have been stopped or the manager destroyed. The runner is still
    // marked ended, as a later run or a cleanup may be awaiting it.
    if (runner->token.isCancelled() || !self) {
        runner->markEnded();
        co_return;
    }
    const auto i = self->index(id);
    // The record is read again because it may have changed during the wait. The copy serves only
    // if the download has left the list.
    DownloadRun run{self, token, i >= 0 ? self->m_items[i].record : copy, self->m_api, runner->token};

    runner->thread = new QThread;
    runner->thread->setObjectName(QStringLiteral("download ") + id.toString(QUuid::WithoutBraces).left(8));
    QObject::connect(runner->thread, &QThread::finished, runner->thread, &QObject::deleteLater);
    // This object lives on the new thread, so the call queued to it below starts the pipeline
    // there.
    runner->context = new QObject;
    runner->context->moveToThread(runner->thread);
    runner->thread->start(QThread::LowPriority);
    Pipeline pipeline = self->m_pipeline;
    QMetaObject::invokeMethod(runner->context, [pipeline, run, runner] { detach(runOnThread(pipeline, run, runner)); },
                              Qt::QueuedConnection);
}

QCoro::Task<void> DownloadManager::runOnThread(Pipeline pipeline, DownloadRun run, std::shared_ptr<DownloadRunner> runner)
{
    try {
        auto body = pipeline(run);
        co_await body;
    } catch (...) {
        // A run reports its own failures; whatever escapes it ends the run all the same.
    }
    QObject *main = QCoreApplication::instance();
    // The end is marked on the main thread, where it is awaited; the captured pointer keeps the
    // runner alive until then.
    if (main)
        QMetaObject::invokeMethod(main, [runner] { runner->markEnded(); }, Qt::QueuedConnection);
}

std::optional<DownloadItemSnapshot> DownloadManager::item(const QString &matchingTitleId, const Variant &variant) const
{
    for (const auto &item : m_items) {
        const auto &r = item.record;
        if (r.titleId != matchingTitleId || r.variant.season != variant.season || r.variant.episode != variant.episode)
            continue;
        if (r.variant.clipId == variant.id || (r.variant.provider == variant.provider && r.variant.label == variant.label))
            return item;
    }
    return std::nullopt;
}

QVariant DownloadManager::itemMatching(const QString &titleId, const Variant &variant) const
{
    const auto found = item(titleId, variant);
    return found ? QVariant::fromValue(*found) : QVariant();
}

// Without range support, a known size or at least 8 MiB, one connection is planned. Below 12 MiB
// it is three, then one per whole 4 MiB, and five from 20 MiB on: 10 MiB gives 3, 15 MiB gives 3,
// 18 MiB gives 4.
int DownloadManager::plannedConnections(const DownloadRecord &r)
{
    if (!r.acceptRanges || !r.totalBytes || *r.totalBytes < 8 * MiB)
        return 1;
    const qint64 total = *r.totalBytes;
    if (total < 12 * MiB)
        return 3;
    if (total < 20 * MiB)
        return int(total / (4 * MiB));
    return 5;
}

void DownloadManager::restoreFromDisk()
{
    const QList<DownloadRecord> records = DownloadJournalStore::shared().loadAll();
    if (records.isEmpty())
        return;
    for (const auto &r : records) {
        // A download already in the queue wins over its journal.
        if (index(r.id) >= 0)
            continue;
        DownloadTelemetry telemetry;
        telemetry.plannedThreads = plannedConnections(r);
        m_items.append(DownloadItemSnapshot{r, telemetry});
    }
    std::stable_sort(m_items.begin(), m_items.end(), [](const auto &a, const auto &b) {
        return a.record.createdAt > b.record.createdAt;
    });
    // Nothing is scheduled here: loadAll() turns running downloads into paused ones, so they wait
    // for a resume.
    publish();
}

QList<DownloadItemSnapshot> DownloadManager::activeItems() const { return m_activeModel->rows(); }

QList<DownloadItemSnapshot> DownloadManager::stoppedItems() const { return m_stoppedModel->rows(); }

// The first group with a match wins: downloading, then probing and reconnecting together, then
// waiting for the network, and last whatever else is active, which leaves queued. Within a group
// the item nearer the front is taken.
std::optional<DownloadItemSnapshot> DownloadManager::primaryActiveItem() const
{
    const auto &active = m_activeModel->rows();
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

QVariant DownloadManager::primaryActiveItemValue() const
{
    // Returns what the last publish() stored instead of working it out again, so it agrees with
    // the last primaryActiveItemChanged().
    return m_primary ? QVariant::fromValue(*m_primary) : QVariant();
}

} // namespace mirvelta
