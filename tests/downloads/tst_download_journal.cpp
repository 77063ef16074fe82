// The journal store in a test offline folder: loading and its normalisation, the name rules, the
// order of writes and tombstones, awaitable writes, and garbage on disk.
#include "DownloadFixtures.h"
#include "DownloadJournal.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

using namespace mirvelta;
using namespace mirvelta::testing;

namespace {

// All tests share this one store, so a tombstone set by one test is still there for the next.
// Tests that tombstone therefore create a fresh id, which leaves the fixed id of fullRecord()
// writable for the others.
DownloadJournalStore &store() { return DownloadJournalStore::shared(); }

QString folder() { return offlineFolderPath(); }

// Puts the record's bytes on disk without going through the store, so loadAll() meets files as
// another process might have left them. With no name the record's own journal path is used; a name
// replaces just the file name inside the offline folder.
void writeJournal(const DownloadRecord &r, const QString &name = QString())
{
    QVERIFY(writeBytes(name.isEmpty() ? r.journalURL() : QDir(folder()).filePath(name), r.journalBytes()));
}

// One byte is enough: the loader tests for the part file's presence. The segment tables below are
// kept with offsets far beyond that single byte.
void touch(const QString &path) { QVERIFY(writeBytes(path, QByteArray("x"))); }

// Runs a coroutine to its end on the calling thread's event loop.
template <class F> void runToEnd(F &&make)
{
    // Set as the coroutine's last step, so the wait below ends only when everything that make()
    // returned has been awaited.
    bool done = false;
    auto task = [&]() -> QCoro::Task<void> {
        co_await make();
        done = true;
    };
    // The coroutine runs at once up to its first suspension; the wait then turns the event loop,
    // without which it could not resume. The wait also keeps this frame alive while the coroutine
    // still uses the references captured from it.
    auto t = task();
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
}

// Two awaited writes from whatever thread calls it: one that lands and one for a tombstoned id.
QCoro::Task<void> writesFromHere(const DownloadRecord *plain, const DownloadRecord *tombstoned,
                                 std::atomic<QThread *> *back, std::atomic<bool> *written)
{
    // The pointed-to records and atomics belong to the caller and must outlive both writes. The
    // verdict goes into written before back is set, because the test waits for back and reads
    // written straight after.
    co_await DownloadJournalStore::shared().write(*plain);
    co_await DownloadJournalStore::shared().write(*tombstoned); // decided to write nothing, still resumes
    *written = QFileInfo::exists(plain->journalURL()) && !QFileInfo::exists(tombstoned->journalURL());
    *back = QThread::currentThread();
}

// A plain function, so that it can be posted to another thread with invokeMethod. It returns at
// the coroutine's first suspension.
void detachedWrites(const DownloadRecord *plain, const DownloadRecord *tombstoned, std::atomic<QThread *> *back,
                    std::atomic<bool> *written)
{
    // Dropping the task does not stop a QCoro coroutine: it goes on from the event loop of the
    // thread that started it, which is what the test wants to observe.
    auto task = writesFromHere(plain, tombstoned, back, written);
}

} // namespace

// Every test begins without an application folder, since init() deletes it, and makes the files it
// needs either through the store or directly. Slots ending in _data supply the rows for the slot
// of the same name.
class TestDownloadJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Both redirections have to be in place before a path is asked for, because init() deletes
        // the folder recursively.
        isolateHome();
        QStandardPaths::setTestModeEnabled(true);
    }
    void init()
    {
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Mirvelta"))
            .removeRecursively();
    }

    // A missing folder must read as an empty list, and loading must not create it as a side
    // effect; only a write may.
    void noFolderLoadsNothingAndCreatesNothing()
    {
        QVERIFY(store().loadAll().isEmpty());
        QVERIFY(!QFileInfo::exists(folder()));
        // The first write makes the folder.
        store().writeSync(fullRecord());
        QVERIFY(QFileInfo::exists(fullRecord().journalURL()));
        QCOMPARE(readBytes(fullRecord().journalURL()), fullRecord().journalBytes());
    }

    // States that need a live run (queued to reconnecting) load as paused, because no run exists
    // after a restart; paused and failed stay as they are. The segments survive only with their
    // part file, as their offsets describe bytes in it.
    void loadNormalises_data()
    {
        QTest::addColumn<DownloadState>("stored");
        QTest::addColumn<bool>("partFile");
        QTest::addColumn<bool>("returned");
        QTest::addColumn<DownloadState>("loaded");
        QTest::addColumn<bool>("keepsSegments");
        using S = DownloadState;
        QTest::newRow("queued") << S::queued << true << true << S::paused << true;
        QTest::newRow("probing") << S::probing << true << true << S::paused << true;
        QTest::newRow("downloading") << S::downloading << true << true << S::paused << true;
        QTest::newRow("waiting_network") << S::waitingNetwork << true << true << S::paused << true;
        QTest::newRow("reconnecting") << S::reconnecting << true << true << S::paused << true;
        QTest::newRow("paused") << S::paused << true << true << S::paused << true;
        QTest::newRow("failed") << S::failed << true << true << S::failed << true;
        // For this row the last two columns are placeholders: the test returns once it has seen
        // that the list is empty and the journal file is gone.
        QTest::newRow("completed is deleted") << S::completed << true << false << S::completed << false;
        QTest::newRow("part file gone") << S::downloading << false << true << S::paused << false;
        QTest::newRow("failed, part file gone") << S::failed << false << true << S::failed << false;
    }

    // Stores one record in the row's state, with or without its part file, and compares the loaded
    // copy field by field. Everything except the state, the segments and their active flags must
    // come through unchanged.
    void loadNormalises()
    {
        QFETCH(DownloadState, stored);
        QFETCH(bool, partFile);
        QFETCH(bool, returned);
        QFETCH(DownloadState, loaded);
        QFETCH(bool, keepsSegments);
        DownloadRecord r = fullRecord();
        r.state = stored;
        writeJournal(r);
        if (partFile)
            touch(r.partURL());

        const QList<DownloadRecord> all = store().loadAll();
        QCOMPARE(all.size(), returned ? 1 : 0);
        if (!returned) {
            QVERIFY(!QFileInfo::exists(r.journalURL()));
            return;
        }
        const DownloadRecord &got = all.first();
        QCOMPARE(got.state, loaded);
        QCOMPARE(got.errorMessage, r.errorMessage);
        QCOMPARE(got.totalBytes, r.totalBytes);
        QCOMPARE(got.etag, r.etag);
        QCOMPARE(got.lastModified, r.lastModified);
        QCOMPARE(got.segments.isEmpty(), !keepsSegments);
        // No run owns a freshly loaded segment, so its active flag must be off, while current
        // keeps the progress made. With an emptied table the loop does not run.
        for (qsizetype i = 0; i < got.segments.size(); ++i) {
            QVERIFY(!got.segments[i].active);
            QCOMPARE(got.segments[i].current, r.segments[i].current);
        }
        // Loading writes nothing back.
        QCOMPARE(readBytes(r.journalURL()), r.journalBytes());
    }

    // A journal is a visible file whose name ends in exactly ".dl.json". The stem is free and need
    // not match the id inside, as "whatever.dl.json" shows.
    void nameRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("own stem") << QStringLiteral("6f1a2b3c-4d5e-4f60-8172-839405a6b7c8.dl.json") << true;
        QTest::newRow("any stem") << QStringLiteral("whatever.dl.json") << true;
        QTest::newRow("hidden") << QStringLiteral(".hidden.dl.json") << false;
        QTest::newRow("upper-case suffix") << QStringLiteral("x.DL.JSON") << false;
        QTest::newRow("text after the suffix") << QStringLiteral("x.dl.json.bak") << false;
        QTest::newRow("plain json") << QStringLiteral("x.json") << false;
    }

    void nameRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, loaded);
        DownloadRecord r = fullRecord();
        r.segments.clear();
        // The content is the same in every row, so the name alone decides whether the record is
        // found.
        writeJournal(r, name);
        QCOMPARE(store().loadAll().size(), loaded ? 1 : 0);
    }

    // Newest first, with equal times left in listing order. Files 0 and 2 are from April and file
    // 1 from May, so the result is 1, 0, 2; an unstable sort could swap the last two.
    void sameSecondKeepsListingOrder()
    {
        QList<QUuid> ids;
        for (int i = 0; i < 3; ++i) {
            DownloadRecord r = fullRecord(QUuid::createUuid());
            r.segments.clear();
            r.createdAt = utc(i == 1 ? "2025-05-01T00:00:00Z" : "2025-04-01T00:00:00Z");
            writeJournal(r, QStringLiteral("%1.dl.json").arg(i));
            ids.append(r.id);
        }
        const auto all = store().loadAll();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].id, ids[1]);
        QCOMPARE(all[1].id, ids[0]);
        QCOMPARE(all[2].id, ids[2]);
    }

    // The store handles requests in the order they were made: a write queued before the tombstone
    // lands, one queued after it is dropped.
    void tombstoneOrder()
    {
        DownloadRecord before = fullRecord(QUuid::createUuid());
        before.segments.clear();
        // Paused and failed are both states that loading leaves alone, so the loaded state tells
        // which of the two writes reached the disk.
        before.state = DownloadState::paused;
        DownloadRecord after = before;
        after.state = DownloadState::failed;

        store().writeAsync(before);
        store().tombstone(before.id);
        store().writeAsync(after);
        auto all = store().loadAll();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().state, DownloadState::paused); // the earlier write landed, the later one did not

        // The tombstone outlives the removal of the file. Otherwise a late write from a run that
        // is still ending would bring the deleted journal back.
        runToEnd([&] { return store().removeAndTombstone(before.id, before.journalURL()); });
        QVERIFY(!QFileInfo::exists(before.journalURL()));
        store().writeSync(after);
        QVERIFY(!QFileInfo::exists(before.journalURL()));
    }

    void awaitedWriteHasRunAndResumesOnItsThread()
    {
        DownloadRecord r = fullRecord(QUuid::createUuid());
        bool onDisk = false;
        QThread *resumedOn = nullptr;
        // The disk is read right after the co_await, so this fails if the write resumes its caller
        // before the bytes are in place.
        runToEnd([&]() -> QCoro::Task<void> {
            co_await store().write(r);
            onDisk = readBytes(r.journalURL()) == r.journalBytes();
            resumedOn = QThread::currentThread();
        });
        QVERIFY(onDisk);
        QCOMPARE(resumedOn, QThread::currentThread());

        // From a thread of its own, it comes back to that thread.
        QThread worker;
        // A started QThread runs an event loop by default. The context object lives on that
        // thread, so the call posted to it below runs there and not here.
        worker.start();
        QObject context;
        context.moveToThread(&worker);
        std::atomic<QThread *> back = nullptr;
        std::atomic<bool> written = false;
        DownloadRecord tombstoned = fullRecord(QUuid::createUuid());
        // Tombstoned before the worker starts writing, so the second write has nothing to do and
        // must still resume its caller.
        store().tombstone(tombstoned.id);
        const DownloadRecord plain = fullRecord(QUuid::createUuid());
        QMetaObject::invokeMethod(&context, [&] { detachedWrites(&plain, &tombstoned, &back, &written); });
        QTRY_VERIFY(back.load() != nullptr);
        QCOMPARE(back.load(), &worker);
        QVERIFY(written.load());
        // The worker must have stopped before the locals go: destroying a running QThread aborts
        // the process, and context may be destroyed from here only once its thread has ended.
        worker.quit();
        worker.wait();
    }

    void garbageBesideAGoodJournal_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = fullRecord(QUuid::createUuid()).journalBytes();
        QTest::newRow("empty") << QByteArray();
        // Each cut is a prefix of a valid journal, as an interrupted write would leave it.
        for (int cut : {1, 17, 120, 300})
            QTest::addRow("cut at %d", cut) << good.left(cut);
        QTest::newRow("cut before the brace") << good.left(good.size() - 1);
        // The bytes come from a formula, so every run tests the same data: index 0 gives 13, index
        // 1 gives 7932 % 251 = 151.
        QByteArray random(4096, '\0');
        for (int i = 0; i < random.size(); ++i)
            random[i] = char((i * 7919 + 13) % 251);
        QTest::newRow("random bytes") << random;
        QTest::newRow("a JSON list") << QByteArray("[{\"id\":1}]");
        // Valid JSON with an id, but not a download record: having an id is not enough to be
        // loaded.
        QTest::newRow("an offline entry") << QByteArray(R"({"id":"6F1A2B3C-4D5E-4F60-8172-839405A6B7C9","name":"a.mkv"})");
        QTest::newRow("JSON null") << QByteArray("null");
        // Must be rejected like other garbage and not use up the stack of the parser.
        QTest::newRow("deep nesting") << QByteArray(100000, '[');
    }

    void garbageBesideAGoodJournal()
    {
        QFETCH(QByteArray, bytes);
        DownloadRecord good = fullRecord();
        // Brought into the form that loading produces (paused, no active segment, part file
        // present), so the loaded record can be compared as a whole.
        good.state = DownloadState::paused;
        for (auto &segment : good.segments)
            segment.active = false;
        writeJournal(good);
        touch(good.partURL());
        const QString bad = QDir(folder()).filePath(QStringLiteral("0bad.dl.json"));
        QVERIFY(writeBytes(bad, bytes));

        const auto all = store().loadAll();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first(), good);
        QCOMPARE(readBytes(bad), bytes); // left on disk byte for byte
    }

    // A full disk fails the write only when the buffered bytes are flushed; the journal there
    // stays as it was instead of being replaced by a short one.
    void writeThatCannotReachTheDiskKeepsTheJournal()
    {
        DownloadRecord record = fullRecord();
        store().writeSync(record);
        const QByteArray before = readBytes(record.journalURL());
        // Both changes make the new journal differ from the old one, and the 4096-character title
        // alone takes it past the 512-byte limit set below.
        record.segments[2].current += 4096;
        record.title = QString(4096, QLatin1Char('x'));

        const auto previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
        const rlimit saved = limit;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may
        // raise the soft one again.
        limit.rlim_cur = 512;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        // Written directly on this thread, so the attempt falls between lowering and restoring the
        // limit. The limit holds for the whole process and must be gone before other files are
        // written.
        DownloadJournalStore::writeAtomicallyNow(record);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &saved) == 0);
        std::signal(SIGXFSZ, previous);

        QCOMPARE(readBytes(record.journalURL()), before);
        // The journal is the only file left, so the failed attempt leaves no temporary file
        // behind.
        QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{QFileInfo(record.journalURL()).fileName()});
    }

    // Each segment reads as index, start, inclusive end, current, active. With a known size the
    // segments must cover 0 to total - 1 without gap or overlap, each index being its list
    // position. For 300 bytes the last end is 299, and a finished segment has current = end + 1,
    // here 300.
    void inconsistentSegmentTables_data()
    {
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<QList<DownloadSegment>>("segments");
        QTest::addColumn<bool>("kept");
        using Segs = QList<DownloadSegment>;
        const std::optional<qint64> size = 300;
        const std::optional<qint64> unknown;
        QTest::newRow("partition") << size << Segs{{0, 0, 99, 50, true}, {1, 100, 299, 300, false}} << true;
        // Index follows list order, not file order: the third entry covers 100 to 199, between the
        // first two. The check must therefore order by start before looking for gaps.
        QTest::newRow("split appended out of file order")
            << size << Segs{{0, 0, 99, 100, false}, {1, 200, 299, 250, false}, {2, 100, 199, 100, false}} << true;
        QTest::newRow("empty list") << size << Segs{} << true;
        QTest::newRow("index not its position") << size << Segs{{0, 0, 99, 0, false}, {5, 100, 299, 100, false}} << false;
        QTest::newRow("duplicate index") << size << Segs{{0, 0, 99, 0, false}, {0, 100, 299, 100, false}} << false;
        QTest::newRow("gap") << size << Segs{{0, 0, 99, 0, false}, {1, 150, 299, 150, false}} << false;
        QTest::newRow("overlap") << size << Segs{{0, 0, 199, 0, false}, {1, 100, 299, 100, false}} << false;
        QTest::newRow("short of the end") << size << Segs{{0, 0, 99, 0, false}, {1, 100, 250, 100, false}} << false;
        QTest::newRow("beyond the end") << size << Segs{{0, 0, 99, 0, false}, {1, 100, 400, 100, false}} << false;
        QTest::newRow("not from 0") << size << Segs{{0, 10, 299, 10, false}} << false;
        QTest::newRow("negative start") << size << Segs{{0, -100, 299, 0, false}} << false;
        // The other two segments cover the file completely; the empty one from 100 to 99 is enough
        // to reject the table.
        QTest::newRow("end before start") << size << Segs{{0, 0, 99, 0, false}, {1, 100, 99, 100, false}, {2, 100, 299, 100, false}} << false;
        QTest::newRow("current before start") << size << Segs{{0, 0, 99, 0, false}, {1, 100, 299, 50, false}} << false;
        QTest::newRow("current past end + 1") << size << Segs{{0, 0, 99, 101, false}, {1, 100, 299, 100, false}} << false;
        QTest::newRow("open end with a size") << size << Segs{{0, 0, -1, 10, false}} << false;
        QTest::newRow("huge end") << size << Segs{{0, 0, qint64(1) << 52, 0, false}} << false;
        QTest::newRow("unknown size, open") << unknown << Segs{{0, 0, -1, 4096, true}} << true;
        // Without a total, a closed end is accepted only when it agrees with the progress: end
        // 4095 with current 4096 is a finished download, while end 99 with current 4096 in the
        // next row is not.
        QTest::newRow("unknown size, ended") << unknown << Segs{{0, 0, 4095, 4096, false}} << true;
        QTest::newRow("unknown size, wrong end") << unknown << Segs{{0, 0, 99, 4096, false}} << false;
        QTest::newRow("unknown size, two") << unknown << Segs{{0, 0, -1, 0, false}, {1, 0, -1, 0, false}} << false;
        QTest::newRow("unknown size, not from 0") << unknown << Segs{{0, 5, -1, 5, false}} << false;
    }

    void inconsistentSegmentTables()
    {
        QFETCH(std::optional<qint64>, total);
        QFETCH(QList<DownloadSegment>, segments);
        QFETCH(bool, kept);
        DownloadRecord r = fullRecord();
        r.totalBytes = total;
        r.segments = segments;
        writeJournal(r);
        touch(r.partURL());
        const auto all = store().loadAll();
        QCOMPARE(all.size(), 1);
        // A rejected table is emptied, but the record itself stays in the list. The "empty list"
        // row counts as kept and is empty all the same, hence the second condition.
        QCOMPARE(all.first().segments.isEmpty(), !kept || segments.isEmpty());
        // State, size and validators stay.
        QCOMPARE(all.first().state, DownloadState::paused);
        QCOMPARE(all.first().totalBytes, total);
        QCOMPARE(all.first().etag, r.etag);
    }

    // Names that would lead out of the folder are loaded as they stand, but the path getters
    // return nothing for them, so no caller gets a path to open or delete. The format counts too,
    // because it becomes part of the video's file name.
    void hostileNamesLoadWithoutPaths()
    {
        DownloadRecord r = fullRecord();
        r.posterFileName = QStringLiteral("../../../../home/user/.profile");
        r.subtitleFileName = QStringLiteral("/etc/hosts");
        r.variant.format = QStringLiteral("mkv/../../x");
        writeJournal(r);
        const auto all = store().loadAll();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().posterFileName, r.posterFileName);
        QVERIFY(!all.first().posterPath());
        QVERIFY(!all.first().subtitlePath());
        QVERIFY(!all.first().finalVideoPath());
    }
};

QTEST_GUILESS_MAIN(TestDownloadJournal)
#include "tst_download_journal.moc"
