// The download queue with scripted runs and a scripted network: enqueue and its refusals, the
// scheduler, cancel and its clean-up, restore, the run bookkeeping and the list models.
#include "DownloadFixtures.h"
#include "DownloadManager.h"
#include "DownloadTexts.h"

#include <QAbstractItemModelTester>
#include <QCoroTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <chrono>

using namespace mirvelta;
using namespace mirvelta::testing;
using namespace std::chrono_literals;

namespace {

// Calls back with the initial state from within start(), as soon as the manager connects. The
// manager acts on a report only when its event loop runs, so a test has to process events before
// it sees the effect.
class ScriptedNetwork final : public NetworkSource {
public:
    void start(std::function<void(bool)> onChange) override
    {
        // Kept for report(), which may be called only after start(); calling an empty
        // std::function throws.
        m_onChange = std::move(onChange);
        m_onChange(m_initial);
    }
    // Reports from a thread of its own, as the system does.
    void report(bool online)
    {
        // The join means that the callback has returned when report() does. The manager's reaction
        // still comes later on the main thread, so tests wait for it.
        std::thread([this, online] { m_onChange(online); }).join();
    }
    // Read inside start(), so it has to be set before the source is handed to the manager.
    bool m_initial = true;

private:
    std::function<void(bool)> m_onChange;
};

// What the scripted runs did: each started run waits, on its own thread, until it is cancelled
// or released; a cancelled run reports its stop unless told to stay blocked.
struct Script {
    // Holds the runs in the order they reported in, one entry per start: a download that is
    // resumed appears again with a new token.
    QList<DownloadRun> started;       // main thread
    QList<QThread *> threads;         // main thread
    QMutex mutex;
    // Guarded by the mutex, because the main thread inserts tokens while the run threads look them
    // up.
    QSet<QUuid> released;             // run tokens allowed to return
    // While set, a cancelled run keeps looping until its token is released, which imitates a
    // runner that is slow to stop.
    std::atomic<bool> holdAfterCancel = false;
    std::atomic<int> ended = 0;

    bool isReleased(const QUuid &token)
    {
        QMutexLocker lock(&mutex);
        return released.contains(token);
    }
    void release(const QUuid &token)
    {
        QMutexLocker lock(&mutex);
        released.insert(token);
    }
};

// The run is taken by value, so the coroutine owns its copy across suspensions. The script is a
// bare pointer and must outlive the run, which is why cleanup() joins the runners before it frees
// the script.
QCoro::Task<void> scriptedRun(DownloadRun run, Script *script)
{
    QThread *thread = QThread::currentThread();
    // The lists in the script belong to the main thread, so the run adds itself there. The thread
    // pointer is taken beforehand, since inside the lambda the current thread is the main one.
    auto started = DownloadManager::onMain(run.manager, [&] {
        script->started.append(run);
        script->threads.append(thread);
    });
    co_await started;
    for (;;) {
        // Looked at before cancellation, so a released run returns without reporting a stop, even
        // when it was cancelled as well.
        if (script->isReleased(run.runToken))
            break;
        if (run.cancel.isCancelled() && !script->holdAfterCancel) {
            auto stopped = DownloadManager::onMain(run.manager, [&] {
                run.manager->handleRunnerStopped(run.initialRecord.id, run.runToken, run.initialRecord);
            });
            co_await stopped;
            break;
        }
        // Polling every 2 ms is how the run notices a cancel or a release; nothing wakes it.
        co_await QCoro::sleepFor(2ms);
    }
    // Counted after the stop report has been awaited. Once ended reaches the expected number, the
    // manager has already handled those reports.
    ++script->ended;
}

// The name doubles as the source's id. Without an imdb argument the field stays unset instead of
// holding an empty string.
Title film(const QString &name, const QString &imdb = QString())
{
    Title t;
    t.title = name;
    t.type = Kind::movie;
    t.year = QStringLiteral("2020");
    if (!imdb.isEmpty())
        t.imdbId = imdb;
    t.sources = {Source{QStringLiteral("alpha"), name}};
    return t;
}

// The clip is part of the label, so versions of different clips also differ by label and do not
// match one another by provider and label.
Variant version(const QString &clip, const QString &format = QStringLiteral("mkv"))
{
    Variant v;
    v.id = clip;
    v.provider = QStringLiteral("alpha");
    v.quality = QStringLiteral("1080p");
    v.format = format;
    v.label = QStringLiteral("WEB ") + clip;
    return v;
}

} // namespace

// Each test builds a manager with make(), adds downloads and then either plays the runs' part by
// calling the manager with their tokens or lets the scripted runs react. cleanup() ends all of
// them, so no run reaches into the next test.
class TestDownloadManager : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Not owned: the manager holds the source, so this pointer is good only as long as that
    // manager lives.
    ScriptedNetwork *network = nullptr;
    // Declared before the manager, so it is destroyed after it; the pipeline and the runs use it
    // through a bare pointer.
    std::unique_ptr<Script> script;
    std::unique_ptr<DownloadManager> manager;
    QStringList notices;

    // Builds the manager with a fresh network source and script, and returns with the first
    // network report already applied. A test that needs the state before that report has to build
    // the manager itself.
    DownloadManager &make(bool online = true, bool scripted = true)
    {
        auto source = std::make_unique<ScriptedNetwork>();
        source->m_initial = online;
        network = source.get();
        script = std::make_unique<Script>();
        manager = std::make_unique<DownloadManager>(nullptr, nullptr, std::move(source));
        if (scripted)
            manager->setPipeline([s = script.get()](DownloadRun run) { return scriptedRun(std::move(run), s); });
        manager->onNotice = [this](const QString &text) { notices.append(text); };
        QCoreApplication::processEvents(); // the first network report
        return *manager;
    }

    // Relies on a new download being put at the front of the list. The clip must therefore be new
    // and not blocked by an offline copy, or the first item would be another one or missing.
    QUuid add(const QString &clip, const QList<OfflineFile> &offline = {})
    {
        manager->enqueue(film(clip), version(clip), offline);
        return manager->items().first().id();
    }

    DownloadState stateOf(const QUuid &id) const
    {
        for (const auto &item : manager->items())
            if (item.id() == id)
                return item.record.state;
        // A download that is no longer listed counts as completed, so tests can ask for the state
        // after it has left.
        return DownloadState::completed;
    }

    // Turns the event loop while waiting. That is required, because runs add themselves to the
    // list on the main thread. It returns early once the count is reached and gives up after five
    // seconds.
    bool waitForStarts(int count) { return QTest::qWaitFor([&] { return script->started.size() >= count; }, 5000); }

    // Searches from the latest start backwards, so a resumed download yields the token of its
    // present run. The token is null if no run was ever started for the id.
    QUuid tokenOf(const QUuid &id) const
    {
        for (auto it = script->started.crbegin(); it != script->started.crend(); ++it)
            if (it->initialRecord.id == id)
                return it->runToken;
        return {};
    }

    // Gives queued events and run threads 30 ms to act before a test asserts that nothing has
    // changed.
    void settle() { QTest::qWait(30); }

    // Puts a running download in a state as its run would report it.
    void force(const QUuid &id, DownloadState state)
    {
        // The manager accepts reports only with the token of the current run, so the download must
        // have been started before it can be forced into a state.
        const QUuid token = tokenOf(id);
        QVERIFY(!token.isNull());
        if (state == DownloadState::paused) {
            manager->pause(id);
        } else if (state == DownloadState::failed) {
            // Starts from the manager's own record, so that only the state and the message change.
            // The message "old" lets a later resume show that it clears it.
            DownloadRecord r = *manager->currentRecordIfMatching(id, token);
            r.state = DownloadState::failed;
            r.errorMessage = QStringLiteral("old");
            manager->finishWithNonCompleteState(id, token, r);
        } else {
            manager->updateRecordState(id, token, state, QStringLiteral("old"));
        }
        QCOMPARE(stateOf(id), state);
    }

private slots:
    void initTestCase()
    {
        isolateHome();
        QStandardPaths::setTestModeEnabled(true);
        // Time now moves only through advance(), so creation times, and with them the queue order,
        // are the same in every run.
        Clock::setShared(&clock);
    }
    // The shared pointer refers to a member of this object, so it is taken back before the object
    // goes.
    void cleanupTestCase() { Clock::setShared(nullptr); }
    void init()
    {
        notices.clear();
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Mirvelta"))
            .removeRecursively();
    }
    void cleanup()
    {
        // Every run ends before the next test: stopped ones report, held ones are let go.
        if (script) {
            // The hold is lifted first and the known runs are released. The pause that follows
            // stops those that have not yet added themselves to the list, so the join can finish.
            script->holdAfterCancel = false;
            for (const auto &run : script->started)
                script->release(run.runToken);
        }
        if (manager) {
            manager->pauseAllWithoutDeleting(false);
            if (!manager->joinRunners(5000)) {
                (void)script.release(); // a run still holds it
                QFAIL("a run did not end");
            }
        }
        // The manager goes first: its pipeline still holds a pointer to the script.
        manager.reset();
        script.reset();
    }

    // An empty notice means that none may appear, and an empty stored format means that there is
    // no item to look at. The checks run in a fixed order: format, then the queue, then the
    // offline copies.
    void enqueueChecks_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("existing"); // -1: none, else a DownloadState
        QTest::addColumn<bool>("offlineCopy");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("storedFormat");
        using S = DownloadState;
        QTest::newRow("MKV stored lower case") << "MKV" << -1 << false << DownloadTexts::started << 1 << "mkv";
        QTest::newRow("avi refused") << "avi" << -1 << false << DownloadTexts::unsupportedFormat << 0 << "";
        for (auto s : {S::downloading, S::queued, S::probing, S::reconnecting, S::waitingNetwork})
            QTest::addRow("already %s", qPrintable(downloadStateText(s)))
                << "mp4" << int(s) << false << DownloadTexts::alreadyQueued << 1 << "mp4";
        // The offline copy would match as well, but the queue is asked first, so its notice wins.
        QTest::newRow("list before offline copy") << "mp4" << int(S::downloading) << true << DownloadTexts::alreadyQueued
                                                  << 1 << "mp4";
        QTest::newRow("paused resumes") << "mp4" << int(S::paused) << false << QString() << 1 << "mp4";
        QTest::newRow("failed resumes") << "mp4" << int(S::failed) << false << QString() << 1 << "mp4";
        QTest::newRow("offline copy") << "webm" << -1 << true << DownloadTexts::alreadyDownloaded << 0 << "";
    }

    // Optionally brings a first download into the row's state, then enqueues the same version
    // again and looks at the notice, the number of items and what became of the first one.
    void enqueueChecks()
    {
        QFETCH(QString, format);
        QFETCH(int, existing);
        QFETCH(bool, offlineCopy);
        QFETCH(QString, notice);
        QFETCH(int, count);
        QFETCH(QString, storedFormat);
        auto &m = make();
        const Title title = film(QStringLiteral("Dune"), QStringLiteral("tt1"));
        const Variant v = version(QStringLiteral("c1"), format);
        if (existing >= 0) {
            m.enqueue(title, v, {});
            const QUuid id = m.items().first().id();
            QVERIFY(waitForStarts(1));
            force(id, DownloadState(existing));
            // Drops the notice of the first enqueue, so that only the second one is compared.
            notices.clear();
        }
        QList<OfflineFile> offline;
        if (offlineCopy) {
            // Matches by title id, provider and label; the quality is left unset, so the other
            // pair is not what makes it match.
            OfflineFile f;
            f.id = QUuid::createUuid();
            f.titleId = title.id();
            f.provider = v.provider;
            f.variantLabel = v.label;
            offline.append(f);
        }
        const auto before = m.items();
        m.enqueue(title, v, offline);
        if (notice.isEmpty())
            QVERIFY(notices.isEmpty());
        else
            QCOMPARE(notices, QStringList{notice});
        QCOMPARE(m.items().size(), count);
        if (!storedFormat.isEmpty())
            QCOMPARE(m.items().first().record.variant.format, storedFormat);
        // A second enqueue of a stopped download acts as a resume: the message "old" is gone and
        // the state is queued again. It stays queued because a scripted run never reports a state
        // of its own while running.
        if (existing == int(DownloadState::paused) || existing == int(DownloadState::failed)) {
            QVERIFY(!m.items().first().record.errorMessage);
            QCOMPARE(m.items().first().record.state, DownloadState::queued);
        } else if (existing >= 0) {
            // A refused enqueue must leave the items exactly as they were, including the message
            // "old".
            QCOMPARE(m.items(), before);
        }
    }

    // A copy blocks the download if it has the same title id and episode and also matches in one
    // of two pairs: provider with label, or quality with dubbed. A file without a title id never
    // blocks.
    void offlineCopyRule_data()
    {
        QTest::addColumn<bool>("hasTitleId");
        QTest::addColumn<bool>("sameEpisode");
        QTest::addColumn<bool>("providerAndLabel");
        QTest::addColumn<bool>("qualityAndDubbed");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("no title id") << false << true << true << true << false;
        QTest::newRow("provider and label") << true << true << true << false << true;
        QTest::newRow("quality and dubbed") << true << true << false << true << true;
        QTest::newRow("neither pair") << true << true << false << false << false;
        QTest::newRow("another episode") << true << false << true << true << false;
    }

    void offlineCopyRule()
    {
        QFETCH(bool, hasTitleId);
        QFETCH(bool, sameEpisode);
        QFETCH(bool, providerAndLabel);
        QFETCH(bool, qualityAndDubbed);
        QFETCH(bool, blocks);
        auto &m = make();
        Title series = film(QStringLiteral("Dark"), QStringLiteral("tt5"));
        series.type = Kind::series;
        Variant v = version(QStringLiteral("e1"));
        v.season = 1;
        v.episode = 2;
        v.dubbed = true;
        OfflineFile f;
        f.id = QUuid::createUuid();
        if (hasTitleId)
            f.titleId = series.id();
        f.season = 1;
        // Provider and quality always agree. The label and the dubbed flag vary by row, so a pair
        // that should fail does so by one half only, which shows that both halves count.
        f.episode = sameEpisode ? 2 : 3;
        f.provider = v.provider;
        f.variantLabel = providerAndLabel ? v.label : QStringLiteral("other");
        f.quality = v.quality;
        f.dubbed = qualityAndDubbed;
        m.enqueue(series, v, {f});
        QCOMPARE(m.items().isEmpty(), blocks);
        QCOMPARE(notices.last(), blocks ? DownloadTexts::alreadyDownloaded : DownloadTexts::started);
    }

    // Two downloads may run at once. With one running, the new one takes the second place and is
    // "started"; with two running it is only added to the queue. Offline, it waits for the network
    // whatever the number.
    void enqueueNotices_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<DownloadState>("state");
        QTest::newRow("offline") << false << 0 << DownloadTexts::waitingForNetwork << DownloadState::waitingNetwork;
        QTest::newRow("online, none running") << true << 0 << DownloadTexts::started << DownloadState::queued;
        QTest::newRow("online, one running") << true << 1 << DownloadTexts::started << DownloadState::queued;
        QTest::newRow("online, two running") << true << 2 << DownloadTexts::addedToQueue << DownloadState::queued;
    }

    void enqueueNotices()
    {
        QFETCH(bool, online);
        QFETCH(int, running);
        QFETCH(QString, notice);
        QFETCH(DownloadState, state);
        auto &m = make(online);
        for (int i = 0; i < running; ++i)
            add(QStringLiteral("r%1").arg(i));
        const QUuid id = add(QStringLiteral("new"));
        QCOMPARE(notices.last(), notice);
        QCOMPARE(stateOf(id), state);
        // With two running, min(2 + 1, 2) = 2: the new download gets no place. The state column
        // still says queued for those that run, since no scripted run reports progress.
        QCOMPARE(m.runningCount(), online ? std::min(running + 1, 2) : 0);
    }

    // Follows the two places through each way a run can give one up: failing, being paused and
    // being cancelled. The waiting downloads move up by age.
    void twoRunAtATime()
    {
        auto &m = make();
        const QUuid a = add(QStringLiteral("a"));
        // One second between the additions gives each download its own creation time, so "next
        // oldest" has one answer: a, b, c, d.
        clock.advance(1000);
        const QUuid b = add(QStringLiteral("b"));
        clock.advance(1000);
        const QUuid c = add(QStringLiteral("c"));
        clock.advance(1000);
        const QUuid d = add(QStringLiteral("d"));
        QCOMPARE(m.runningCount(), 2);
        QVERIFY(waitForStarts(2));
        // Compared as sets, because the two runs report from separate threads and may arrive in
        // either order.
        QCOMPARE((QSet<QUuid>{script->started[0].initialRecord.id, script->started[1].initialRecord.id}),
                 (QSet<QUuid>{a, b}));
        // Every run is on a thread of its own, never the main one.
        QVERIFY(script->threads[0] != QThread::currentThread() && script->threads[1] != QThread::currentThread());
        QVERIFY(script->threads[0] != script->threads[1]);

        // Ends by itself: the next oldest starts.
        DownloadRecord failed = m.items().last().record;
        failed.state = DownloadState::failed;
        // The list is newest first, so the last item is a. Its scripted thread goes on looping,
        // yet its place is free at once: the report decides, not the end of the thread.
        m.finishWithNonCompleteState(a, tokenOf(a), failed);
        QCOMPARE(stateOf(a), DownloadState::failed);
        QVERIFY(waitForStarts(3));
        QCOMPARE(script->started[2].initialRecord.id, c);
        // Paused: the next starts at once, while the paused runner still drains.
        m.pause(b);
        QVERIFY(waitForStarts(4));
        QCOMPARE(script->started[3].initialRecord.id, d);
        // c and d run now; b no longer counts, although its runner may not have ended.
        QCOMPARE(m.runningCount(), 2);
        // Cancelled: nothing left to start.
        m.cancel(c);
        QCOMPARE(m.runningCount(), 1);
        QTRY_COMPARE(stateOf(b), DownloadState::paused);
    }

    // Starts offline with three waiting downloads and a paused one, then goes online, offline and
    // online again. The paused download must stay as it is throughout, because only the user's
    // resume may start it.
    void networkLossAndReturn()
    {
        auto &m = make(false);
        QList<QUuid> ids;
        for (const char *name : {"t1", "t2", "t3"}) {
            ids.append(add(QString::fromLatin1(name)));
            clock.advance(1000);
        }
        const QUuid failed = add(QStringLiteral("f"));
        m.pause(failed);
        QCOMPARE(m.items().first().id(), failed); // newest first
        QCOMPARE(m.runningCount(), 0);

        network->report(true);
        QTRY_COMPARE(m.runningCount(), 2);
        QVERIFY(waitForStarts(2));
        const QSet<QUuid> first{script->started[0].initialRecord.id, script->started[1].initialRecord.id};
        // The two oldest start, t1 and t2; t3 moves from waiting to queued until a place is free.
        QCOMPARE(first, (QSet<QUuid>{ids[0], ids[1]}));
        QCOMPARE(stateOf(ids[2]), DownloadState::queued);
        QCOMPARE(stateOf(failed), DownloadState::paused);

        // A second online report changes nothing.
        const auto before = m.items();
        network->report(true);
        settle();
        QCOMPARE(m.items(), before);
        QCOMPARE(script->started.size(), 2);

        // Loss: everything unstopped waits; the paused one stays.
        network->report(false);
        QTRY_VERIFY(!m.isOnline());
        // This includes t3, which never had a run to stop.
        for (const QUuid &id : ids)
            QCOMPARE(stateOf(id), DownloadState::waitingNetwork);
        QCOMPARE(stateOf(failed), DownloadState::paused);
        // The stopped runs report after the loss and stay waiting.
        QTRY_COMPARE(script->ended.load(), 2);
        // A stop report normally leads to paused; after a network loss it must not, or the
        // downloads would not go on by themselves once the network returns.
        for (const QUuid &id : ids)
            QCOMPARE(stateOf(id), DownloadState::waitingNetwork);
        QCOMPARE(m.runningCount(), 0);

        network->report(true);
        QTRY_COMPARE(m.runningCount(), 2);
        QCOMPARE(stateOf(failed), DownloadState::paused);
    }

    // The entry leaves the list at once, but its files are deleted only when the runner has ended,
    // because until then it may still write to them.
    void cancelCleansUpAfterTheRunnerEnds()
    {
        auto &m = make();
        const QUuid id = add(QStringLiteral("gone"));
        QVERIFY(waitForStarts(1));
        const DownloadRecord record = m.items().first().record;
        // This copy only serves to work out paths; the manager learns the two names through the
        // sidecar calls below. The subtitle name points out of the offline folder on purpose.
        DownloadRecord named = record;
        named.posterFileName = record.fileStem() + QStringLiteral(".jpg");
        named.subtitleFileName = QStringLiteral("../outside.vtt");
        QVERIFY(m.applyPosterSidecar(id, *named.posterFileName));
        QVERIFY(m.applySubtitleSidecar(id, *named.subtitleFileName));
        // The journal is written here and now, so its later absence proves a deletion and not a
        // write that had yet to happen.
        DownloadJournalStore::shared().writeSync(m.items().first().record);
        QVERIFY(writeBytes(record.partURL(), "part"));
        QVERIFY(writeBytes(*named.posterPath(), "jpg"));
        const QString outside = QDir(offlineFolderPath()).filePath(QStringLiteral("../outside.vtt"));
        QVERIFY(writeBytes(outside, "keep"));
        QVERIFY(writeBytes(*named.finalVideoPath(), "video"));

        // The run sees the cancel but does not end, which opens the time window in which nothing
        // may be deleted.
        script->holdAfterCancel = true;
        m.cancel(id);
        QVERIFY(m.items().isEmpty());
        QCOMPARE(notices.last(), DownloadTexts::cancelled);
        settle();
        // The runner has not ended: nothing is deleted yet.
        QVERIFY(QFileInfo::exists(record.partURL()));
        QVERIFY(QFileInfo::exists(record.journalURL()));
        // A late write of the cancelled run does not bring the journal back.
        DownloadJournalStore::shared().writeAsync(record);
        // The token was valid until the cancel. The manager has forgotten it with the item, so the
        // report must not add the download again.
        m.syncRecordToMain(id, tokenOf(id), record, {});
        QVERIFY(m.items().isEmpty());

        // The released run returns without a stop report, so it is the end of the runner that
        // starts the clean-up.
        script->release(tokenOf(id));
        QTRY_VERIFY(!QFileInfo::exists(record.partURL()));
        QTRY_VERIFY(!QFileInfo::exists(*named.posterPath()));
        QVERIFY(!QFileInfo::exists(record.journalURL()));
        // Even after the clean-up a write for this id is ignored: the tombstone remains.
        DownloadJournalStore::shared().writeSync(record);
        QVERIFY(!QFileInfo::exists(record.journalURL()));
        // Neither a name that leaves the folder nor the finished video is touched.
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo::exists(*named.finalVideoPath()));
        QVERIFY(m.applyPosterSidecar(id, QStringLiteral("late.jpg")) == false);
    }

    // The planned threads fit one for every full 4 MiB, but at least three: 10 MiB gives 2, raised
    // to 3, and 20 MiB gives 5. Below 8 MiB, without ranges or without a known size it is one.
    void restoreFromJournals_data()
    {
        QTest::addColumn<qint64>("total"); // 0: none
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<int>("planned");
        constexpr qint64 MiB = 1024 * 1024;
        QTest::newRow("below 8 MiB") << 8 * MiB - 1 << true << 1;
        QTest::newRow("8 MiB") << 8 * MiB << true << 3;
        QTest::newRow("10 MiB") << 10 * MiB << true << 3;
        QTest::newRow("12 MiB") << 12 * MiB << true << 3;
        QTest::newRow("16 MiB") << 16 * MiB << true << 4;
        QTest::newRow("20 MiB") << 20 * MiB << true << 5;
        QTest::newRow("no ranges") << 30 * MiB << false << 1;
        QTest::newRow("no size") << qint64(0) << true << 1;
    }

    void restoreFromJournals()
    {
        QFETCH(qint64, total);
        QFETCH(bool, ranges);
        QFETCH(int, planned);
        DownloadRecord older = fullRecord(QUuid::createUuid());
        older.createdAt = utc("2025-01-01T00:00:00Z");
        older.totalBytes = total > 0 ? std::optional<qint64>(total) : std::nullopt;
        older.acceptRanges = ranges;
        // Without stored segments the plan has to come from the size and range support alone.
        older.segments.clear();
        DownloadRecord newer = fullRecord(QUuid::createUuid());
        newer.createdAt = utc("2025-02-01T00:00:00Z");
        newer.segments.clear();
        DownloadJournalStore::shared().writeSync(older);
        DownloadJournalStore::shared().writeSync(newer);

        // Built by hand, because make() processes events and would deliver the network report
        // before the restored list can be looked at.
        auto source = std::make_unique<ScriptedNetwork>();
        network = source.get();
        script = std::make_unique<Script>();
        manager = std::make_unique<DownloadManager>(nullptr, nullptr, std::move(source));
        manager->restoreFromDisk();
        manager->restoreFromDisk(); // the same ids again: nothing added
        // Before the first network report: listed newest first, paused, nothing started.
        QCOMPARE(manager->items().size(), 2);
        QCOMPARE(manager->items()[0].id(), newer.id);
        QCOMPARE(manager->items()[1].id(), older.id);
        QCOMPARE(manager->items()[1].telemetry.plannedThreads, planned);
        QCOMPARE(manager->items()[1].record.state, DownloadState::paused);
        QCoreApplication::processEvents();
        // The online report has now been handled, and restored downloads still wait for a resume.
        QCOMPARE(manager->runningCount(), 0);
    }

    // What a stop report leads to: offline it is waiting for the network, even after a pause;
    // online it is paused, unless the run was stopped by a network loss. A finished report keeps
    // the state it carries. A token that is not the current one changes nothing.
    void bookkeeping_data()
    {
        QTest::addColumn<QString>("token"); // current, stale, missing
        QTest::addColumn<int>("intent");    // -1 none, 0 paused, 1 waitingNetwork, 2 cancelled
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("report"); // stopped, finished
        QTest::addColumn<int>("state");      // -1: item unchanged
        QTest::addRow("stopped, no intent, online") << "current" << -1 << true << "stopped" << int(DownloadState::paused);
        QTest::addRow("stopped, no intent, offline") << "current" << -1 << false << "stopped"
                                                     << int(DownloadState::waitingNetwork);
        QTest::addRow("stopped, paused, online") << "current" << 0 << true << "stopped" << int(DownloadState::paused);
        QTest::addRow("stopped, paused, offline") << "current" << 0 << false << "stopped"
                                                  << int(DownloadState::waitingNetwork);
        QTest::addRow("stopped, waiting, online") << "current" << 1 << true << "stopped"
                                                  << int(DownloadState::waitingNetwork);
        QTest::addRow("stopped, stale token") << "stale" << -1 << true << "stopped" << -1;
        QTest::addRow("stopped, no token") << "missing" << -1 << true << "stopped" << -1;
        QTest::addRow("finished failed") << "current" << -1 << true << "finished" << int(DownloadState::failed);
        QTest::addRow("finished, paused intent keeps its state") << "current" << 0 << true << "finished"
                                                                 << int(DownloadState::failed);
        QTest::addRow("finished, stale") << "stale" << -1 << true << "finished" << -1;
        QTest::addRow("finished, offline") << "current" << -1 << false << "finished" << int(DownloadState::failed);
    }

    // The test takes the run's place and sends one report by hand with a current, stale or null
    // token. Afterwards it checks the merged record, the journal and that a resumed download has a
    // new token.
    void bookkeeping()
    {
        QFETCH(QString, token);
        QFETCH(int, intent);
        QFETCH(bool, online);
        QFETCH(QString, report);
        QFETCH(int, state);
        auto &m = make();
        // Keeps the scripted run from sending its own stop report after the pause or the network
        // loss; only the one made below may count.
        script->holdAfterCancel = true;
        const QUuid id = add(QStringLiteral("b"));
        QVERIFY(waitForStarts(1));
        const QUuid current = tokenOf(id);
        if (intent == 0)
            m.pause(id);
        // The waiting intent comes from a reported network loss, the same step that takes the
        // offline rows offline.
        if (intent == 1 || !online) {
            network->report(false);
            QTRY_VERIFY(!m.isOnline());
        }
        // The run's latest record: progress made, and a poster recorded by id meanwhile.
        QVERIFY(m.applyPosterSidecar(id, QStringLiteral("p.jpg")));
        DownloadRecord latest = script->started.first().initialRecord; // an older copy without the poster
        // Active on purpose, so that the check further down can show that the flag is cleared
        // while the 4096 bytes of progress are kept.
        latest.segments = {{0, 0, -1, 4096, true}};
        latest.errorMessage = QStringLiteral("kept");
        const QUuid quoted = token == QLatin1String("current") ? current
                           : token == QLatin1String("stale") ? QUuid::createUuid() : QUuid();
        const auto before = m.items().first();

        if (report == QLatin1String("stopped")) {
            m.handleRunnerStopped(id, quoted, latest);
        } else {
            latest.state = DownloadState::failed;
            m.finishWithNonCompleteState(id, quoted, latest);
        }
        const auto after = m.items().first();
        if (state < 0) {
            QCOMPARE(after, before);
            return;
        }
        QCOMPARE(after.record.state, DownloadState(state));
        QCOMPARE(after.record.segments.first().current, 4096);
        QVERIFY(!after.record.segments.first().active);
        // The run's copy is older than the poster, so taking it over whole would lose the name.
        // The manager must keep what was recorded by id in the meantime.
        QCOMPARE(after.record.posterFileName, std::optional<QString>(QStringLiteral("p.jpg")));
        QCOMPARE(after.record.errorMessage, std::optional<QString>(QStringLiteral("kept")));
        QCOMPARE(after.telemetry.activeThreads, 0);
        QCOMPARE(m.runningCount(), after.record.state == DownloadState::queued ? 1 : 0);
        // Journalled (the loader then finds no part file and empties the segments, keeping the rest).
        QTRY_COMPARE(DownloadJournalStore::shared().loadAll().value(0).posterFileName, after.record.posterFileName);
        // The same run's later reports no longer match once a new run replaced it.
        m.resume(id);
        // Offline, a resume starts no run, so there is no new token to compare.
        if (m.isOnline()) {
            QVERIFY(waitForStarts(2));
            QVERIFY(!m.currentRecordIfMatching(id, current));
            QVERIFY(m.currentRecordIfMatching(id, tokenOf(id)));
        }
    }

    // Follows three downloads through completion: the store's answer, the place that becomes free,
    // and side files that arrive after the item has left the list.
    void completionAndSidecars()
    {
        auto &m = make();
        const QUuid a = add(QStringLiteral("a"));
        const QUuid b = add(QStringLiteral("b"));
        const QUuid c = add(QStringLiteral("c"));
        QVERIFY(waitForStarts(2));
        QList<OfflineFile> taken;
        bool answer = false;
        // The answer is captured by reference, so the test can let the store refuse first and
        // accept later.
        m.onComplete = [&](const OfflineFile &f) {
            taken.append(f);
            return answer;
        };
        OfflineFile file;
        file.id = a;
        QVERIFY(!m.completeDownload(a, QUuid::createUuid(), file)); // stale: nothing
        QCOMPARE(m.items().size(), 3);
        // The store did not get it to disk: the run must keep its journal.
        QVERIFY(!m.completeDownload(a, tokenOf(a), file));
        // One call so far, so the stale completion above did not reach the store.
        QCOMPARE(taken.size(), 1);
        QCOMPARE(stateOf(a), DownloadState::completed); // left the list
        QVERIFY(waitForStarts(3));
        // The place is passed on although the store refused the file; the refusal only goes back
        // to the run as the return value.
        QCOMPARE(script->started[2].initialRecord.id, c);
        answer = true;
        file.id = b;
        QVERIFY(m.completeDownload(b, tokenOf(b), file));
        QVERIFY(!m.completeDownload(b, tokenOf(b), file)); // the token went with it

        // Side files after the download left the list go to the store's callbacks.
        QVERIFY(!m.applyPosterSidecar(b, QStringLiteral("b.jpg")));
        QList<QString> posters;
        m.onPosterUpdated = [&](const QUuid &, const QString &name) {
            posters.append(name);
            return true;
        };
        m.onSubtitleUpdated = [](const QUuid &, const QString &) { return false; };
        // For a download that has left the list the result is the callback's answer: true for the
        // poster, false for the subtitle. Before the callbacks were set it was false.
        QVERIFY(m.applyPosterSidecar(b, QStringLiteral("b.jpg")));
        QVERIFY(!m.applySubtitleSidecar(b, QStringLiteral("b.vtt")));
        QCOMPARE(posters, QList<QString>{QStringLiteral("b.jpg")});
        QVERIFY(!m.currentRecordIfMatching(b, tokenOf(b)));
        // updateRecordState without a message clears the old one.
        m.updateRecordState(c, tokenOf(c), DownloadState::probing, QStringLiteral("x"));
        m.updateRecordState(c, tokenOf(c), DownloadState::downloading, std::nullopt);
        QCOMPARE(m.currentRecordIfMatching(c, tokenOf(c))->state, DownloadState::downloading);
        QVERIFY(!m.currentRecordIfMatching(c, tokenOf(c))->errorMessage);
    }

    void modelsChangeByRow()
    {
        auto &m = make();
        // The testers watch the models through the whole test and fail it if a change breaks the
        // item model contract, for example rows that vanish without a signal.
        QAbstractItemModelTester allTester(m.itemsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester activeTester(m.activeModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester stoppedTester(m.stoppedModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QUuid a = add(QStringLiteral("a"));
        const QUuid b = add(QStringLiteral("b"));
        QVERIFY(waitForStarts(2));
        QCOMPARE(m.itemsModel()->count(), 2);
        QCOMPARE(m.activeCount(), 2);

        // Created after both downloads have started, so the spies count only what follows.
        QSignalSpy changed(m.itemsModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(m.itemsModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy primary(&m, &DownloadManager::primaryActiveItemChanged);
        DownloadRecord r = m.currentRecordIfMatching(a, tokenOf(a)).value();
        r.state = DownloadState::downloading;
        r.segments = {{0, 0, -1, 10, true}};
        DownloadTelemetry t;
        t.speedBytesPerSec = 100;
        m.syncRecordToMain(a, tokenOf(a), r, t);
        QCOMPARE(changed.size(), 1);
        // Row 1, because a is older than b and the list is newest first.
        QCOMPARE(changed.first().first().toModelIndex().row(), 1);
        QCOMPARE(inserted.size(), 0);
        // The downloading one is featured wherever it stands.
        QCOMPARE(m.primaryActiveItem()->id(), a);
        // With both queued, the newer b was featured; a takes over by downloading, which makes
        // exactly one change.
        QCOMPARE(primary.size(), 1);
        // An equal write notifies nothing.
        m.syncRecordToMain(a, tokenOf(a), r, t);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(primary.size(), 1);

        m.pause(b);
        QCOMPARE(m.stoppedModel()->count(), 1);
        // Pausing moves b from one filtered model to the other, leaving a as the only active row.
        QCOMPARE(m.activeModel()->count(), 1);
        QCOMPARE(m.activeModel()->data(m.activeModel()->index(0), DownloadListModel::IdRole).toUuid(), a);
    }

    // The states stand in list order, newest first. A downloading item goes before a reconnecting
    // one, probing before waiting and waiting before queued. Among equals the newest is taken,
    // hence 0 for two queued ones; stopped downloads are never featured.
    void primaryActiveItem_data()
    {
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<int>("primary"); // index in newest-first order, -1 none
        using S = DownloadState;
        QTest::newRow("queued and waiting") << QList<int>{int(S::queued), int(S::waitingNetwork)} << 1;
        QTest::newRow("reconnecting and downloading") << QList<int>{int(S::reconnecting), int(S::downloading)} << 1;
        QTest::newRow("probing over waiting") << QList<int>{int(S::waitingNetwork), int(S::probing)} << 1;
        QTest::newRow("only queued") << QList<int>{int(S::queued), int(S::queued)} << 0;
        QTest::newRow("none active") << QList<int>{int(S::paused), int(S::failed)} << -1;
    }

    void primaryActiveItem()
    {
        QFETCH(QList<int>, states);
        QFETCH(int, primary);
        auto &m = make();
        for (qsizetype i = 0; i < states.size(); ++i) {
            add(QStringLiteral("p%1").arg(i));
            clock.advance(1000);
        }
        // Each row has two downloads, which is as many as may run at once. Both therefore get a
        // token, and force() needs one for each.
        QVERIFY(waitForStarts(int(states.size())));
        // Addressed by list position, so states[0] goes to the newest item and primary can be used
        // as an index into the same list.
        for (qsizetype i = 0; i < states.size(); ++i)
            force(m.items()[i].id(), DownloadState(states[i]));
        if (primary < 0)
            QVERIFY(!m.primaryActiveItem());
        else
            QCOMPARE(m.primaryActiveItem()->id(), m.items()[primary].id());
        QCOMPARE(m.activeCount(), int(m.activeItems().size()));
    }
};

QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_download_manager.moc"
