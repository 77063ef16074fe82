// Whole runs of a download inside the download manager, against the fake service over HTTPS:
// files of every shape to the library, refusals, resumes from journals and part files, and the
// hand-over after a kill or a refused store write.
#include "Companion.h"
#include "DownloadFixtures.h"
#include "DownloadManager.h"
#include "DownloadTexts.h"
#include "FakeService.h"
#include "TestCertificates.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::testing;
using mirvelta::test::FakeService;

namespace {

constexpr qint64 MB = 1'000'000;
const QString clipPath = QStringLiteral("/api/offline-download/clip-1");
const QString newClipPath = QStringLiteral("/api/offline-download/clip-2");
const QByteArray tag = "\"v1\"";
const QByteArray modified = "Tue, 04 Mar 2025 10:00:00 GMT";
constexpr quint32 seed = 7;

class SteadyNetwork final : public NetworkSource {
public:
    void start(std::function<void(bool)> onChange) override { onChange(true); }
};

Title film()
{
    Title t;
    t.title = QStringLiteral("Heron Lake");
    t.type = Kind::movie;
    t.year = QStringLiteral("2021");
    t.imdbId = QStringLiteral("tt0111161");
    t.sources = {Source{QStringLiteral("alpha"), QStringLiteral("a-1")}};
    return t;
}

Variant version()
{
    Variant v;
    v.id = QStringLiteral("clip-1");
    v.provider = QStringLiteral("alpha");
    v.quality = QStringLiteral("1080p");
    v.format = QStringLiteral("mkv");
    v.label = QStringLiteral("WEB-DL");
    v.dubbed = false;
    return v;
}

FakeService::FileSpec fileOf(qint64 size, bool ranges = true, const QByteArray &etag = tag,
                             const QByteArray &lastModified = modified)
{
    FakeService::FileSpec spec;
    spec.size = size;
    spec.seed = seed;
    spec.etag = etag;
    spec.lastModified = lastModified;
    spec.acceptRanges = ranges;
    return spec;
}

// A journalled download of the served file with the segments given; the part file is written by
// the caller.
DownloadRecord resumable(qint64 size, QList<DownloadSegment> segments, bool ranges = true)
{
    DownloadRecord r = fullRecord(QUuid::createUuid());
    r.posterUrl.reset();
    r.posterFileName.reset();
    r.subtitleFileName.reset();
    r.errorMessage.reset();
    r.completedAt.reset();
    r.variant.clipId = QStringLiteral("clip-1");
    r.variant.season.reset();
    r.variant.episode.reset();
    r.kind = Kind::movie;
    r.state = DownloadState::paused;
    r.totalBytes = size;
    r.etag = QString::fromLatin1(tag);
    r.lastModified = QString::fromLatin1(modified);
    r.acceptRanges = ranges;
    r.segments = std::move(segments);
    return r;
}

// The served content of [from, to) at its place, zeros elsewhere.
void writePart(const QString &path, qint64 size, const QList<std::pair<qint64, qint64>> &ranges)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.resize(size));
    for (const auto &[from, to] : ranges) {
        QVERIFY(f.seek(from));
        QCOMPARE(f.write(FakeService::contentRange(seed, from, to - from)), to - from);
    }
}

using Request = FakeService::Request;
using Response = FakeService::Response;

Response wholeFile(quint32 contentSeed, qint64 size, const QByteArray &etag)
{
    Response reply = Response::text(FakeService::contentRange(contentSeed, 0, size));
    reply.headers.clear();
    reply.header("Content-Type", "video/x-matroska").header("ETag", etag).header("Last-Modified", modified);
    return reply.header("Accept-Ranges", "bytes");
}

// The service's versions of the film after a refresh: the same version under clip-2.
QByteArray versionsWithNewClip()
{
    const Variant v = version();
    const QJsonObject own{{"id", QStringLiteral("clip-2")}, {"provider", v.provider}, {"quality", v.quality},
                          {"format", v.format}, {"label", v.label}, {"dubbed", false}};
    return QJsonDocument(QJsonObject{{"variants", QJsonArray{own}}, {"metadata", QJsonObject{}}}).toJson();
}

} // namespace

class TestDownloadPipeline : public QObject {
    Q_OBJECT

    FakeService server;
    std::unique_ptr<Companion> client;
    std::unique_ptr<DownloadManager> manager;
    QList<OfflineFile> completed;
    bool storeTakes = true;

    void makeManager()
    {
        manager = std::make_unique<DownloadManager>(client.get(), nullptr, std::make_unique<SteadyNetwork>());
        manager->onComplete = [this](const OfflineFile &file) {
            completed.append(file);
            return storeTakes;
        };
    }

    // Waits until nothing runs and nothing is queued: the download finished or stopped.
    bool settled(int timeoutMs = 60'000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const bool queued = std::any_of(manager->items().cbegin(), manager->items().cend(), [](const auto &i) {
                return i.record.state == DownloadState::queued;
            });
            if (manager->runningCount() == 0 && !queued)
                return true;
            if (deadline.hasExpired())
                return false;
        }
    }

    QString folder() const { return offlineFolderPath(); }
    // The run removes its journal after the hand-over, once the manager has let it go.
    QStringList leftovers() const
    {
        if (manager)
            manager->joinRunners(10'000);
        DownloadJournalStore::shared().drain();
        return QDir(folder()).entryList({QStringLiteral("*.part"), QStringLiteral("*.dl.json")}, QDir::Files);
    }
    QList<FakeService::Request> gets() const { return server.requests("GET", clipPath); }

    void restoreAndResume(const DownloadRecord &record)
    {
        DownloadJournalStore::writeAtomicallyNow(record);
        makeManager();
        manager->restoreFromDisk();
        QCOMPARE(manager->items().size(), 1);
        manager->resume(record.id);
    }

private slots:
    void initTestCase()
    {
        isolateHome();
        test::TestCertificates::installTrust();
        QVERIFY(server.listen());
        client = std::make_unique<Companion>(AccountClient::loopback(QUrl(server.origin())));
    }

    void init()
    {
        manager.reset();
        DownloadJournalStore::shared().drain();
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        server.clearRequests();
        server.removeFile(clipPath);
        server.removeFile(newClipPath);
        for (const QByteArray method : {"GET", "HEAD"})
            server.removeRoute(method, clipPath);
        server.removeRoute("POST", "/api/versions");
        completed.clear();
        storeTakes = true;
    }

    void filesReachTheLibrary_data();
    void filesReachTheLibrary();
    void refusedProbesEndTheRun_data();
    void refusedProbesEndTheRun();
    void resumes_data();
    void resumes();
    void resets_data();
    void resets();
    void finishedVideoIsHandedOverWithoutARequest();
    void refusedHandOverKeepsTheJournal();
    void olderFileOfTheSameNameIsReplaced();
};

// Each row: the served file, then the requests the run sends for it: whether they carry ranges
// and which If-Range.
void TestDownloadPipeline::filesReachTheLibrary_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<bool>("undeclared");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QByteArray>("ifRange"); // empty: no Range and no If-Range

    QTest::newRow("ten megabytes in three ranges") << 10 * MB << true << tag << modified << false << 3 << tag;
    QTest::newRow("thirty megabytes in four") << 30 * MB << true << tag << modified << false << 4 << tag;
    QTest::newRow("weak tag, ranges tied to Last-Modified") << 10 * MB << true << QByteArray("W/\"v1\"") << modified
                                                            << false << 3 << modified;
    QTest::newRow("one megabyte in one range") << 1 * MB << true << tag << QByteArray() << false << 1 << tag;
    QTest::newRow("no validator: the file comes whole") << 10 * MB << true << QByteArray() << QByteArray() << false
                                                        << 1 << QByteArray();
    QTest::newRow("no ranges") << 10 * MB << false << tag << modified << false << 1 << QByteArray();
    QTest::newRow("unknown size") << 3 * MB << false << QByteArray() << QByteArray() << true << 1 << QByteArray();
}

void TestDownloadPipeline::filesReachTheLibrary()
{
    QFETCH(qint64, size);
    QFETCH(bool, ranges);
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(bool, undeclared);
    QFETCH(int, requests);
    QFETCH(QByteArray, ifRange);

    FakeService::FileSpec spec = fileOf(size, ranges, etag, lastModified);
    spec.undeclaredLength = undeclared;
    server.serveFile(clipPath, spec);
    makeManager();
    manager->enqueue(film(), version(), {});
    QVERIFY(settled());

    QCOMPARE(completed.size(), 1);
    const OfflineFile &file = completed.first();
    QCOMPARE(file.fileSize, std::optional<qint64>(size));
    QCOMPARE(file.fileExtension, QStringLiteral("mkv"));
    QCOMPARE(file.name, QStringLiteral("Heron Lake · 1080p"));
    QCOMPARE(sha256OfFile(*file.videoPath()), FakeService::sha256Of(seed, size));
    QVERIFY(manager->items().isEmpty());
    QCOMPARE(leftovers(), QStringList());
    QCOMPARE(server.count("HEAD", clipPath), 1);
    const auto sent = gets();
    QVERIFY(sent.size() >= requests); // an idle worker may take half of a long segment's rest
    for (const auto &r : sent) {
        QCOMPARE(r.header("If-Range"), ifRange);
        QCOMPARE(r.hasHeader("Range"), !ifRange.isEmpty());
    }
}

void TestDownloadPipeline::refusedProbesEndTheRun_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message");
    QTest::newRow("401 pauses") << 401 << "paused" << DownloadTexts::failedRetry;
    QTest::newRow("410 without the version fails")
        << 410 << "failed" << MirveltaError::api(410, QStringLiteral("refresh_versions")).errorDescription();
}

void TestDownloadPipeline::refusedProbesEndTheRun()
{
    QFETCH(int, status);
    QFETCH(QString, state);
    QFETCH(QString, message);
    server.route("HEAD", clipPath, FakeService::Response::error(status, "no"));
    server.route("POST", "/api/versions", FakeService::Response::json(QByteArray(R"({"variants":[],"metadata":{}})")));
    makeManager();
    manager->enqueue(film(), version(), {});
    QVERIFY(settled());
    server.removeRoute("HEAD", clipPath);
    server.removeRoute("POST", "/api/versions");
    QCOMPARE(manager->items().size(), 1);
    const DownloadRecord &r = manager->items().first().record;
    QCOMPARE(downloadStateText(r.state), state);
    QCOMPARE(r.errorMessage, std::optional<QString>(message));
    QVERIFY(completed.isEmpty());
    QCOMPARE(gets().size(), 0);
}

// Each row: a journalled download of a 10 MB file with bytes counted in its three segments, the
// part file as it stands, and where the resumed requests must start.
void TestDownloadPipeline::resumes_data()
{
    QTest::addColumn<QString>("part"); // "kept", "short", "gone"
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<int>("probes");
    QTest::addColumn<QList<qint64>>("starts");

    QTest::newRow("part file kept: each range goes on") << "kept" << true << 0
                                                        << QList<qint64>{1'000'000, 4'333'333, 9'999'000};
    QTest::newRow("part file shorter than counted: afresh") << "short" << true << 0
                                                            << QList<qint64>{0, 3'333'333, 6'666'666};
    // The journal's loader drops a table whose part file is gone, so the run probes again.
    QTest::newRow("part file gone: probed afresh") << "gone" << true << 1 << QList<qint64>{0, 3'333'333, 6'666'666};
    QTest::newRow("no ranges: again from zero") << "kept" << false << 0 << QList<qint64>{-1};
}

void TestDownloadPipeline::resumes()
{
    QFETCH(QString, part);
    QFETCH(bool, ranges);
    QFETCH(int, probes);
    QFETCH(QList<qint64>, starts);

    const qint64 size = 10 * MB;
    server.serveFile(clipPath, fileOf(size, ranges));
    QList<DownloadSegment> segments = DownloadManager::partitionSegments(size, true);
    if (!ranges)
        segments = DownloadManager::partitionSegments(size, false);
    QList<std::pair<qint64, qint64>> written;
    const QList<qint64> counted = ranges ? QList<qint64>{1'000'000, 1'000'000, 3'332'334} : QList<qint64>{2'000'000};
    for (int i = 0; i < segments.size(); ++i) {
        segments[i].current = segments[i].start + counted[i];
        written.append({segments[i].start, segments[i].current});
    }
    const DownloadRecord record = resumable(size, segments, ranges);
    if (part != QLatin1String("gone"))
        writePart(record.partURL(), size, written);
    if (part == QLatin1String("short"))
        QVERIFY(QFile::resize(record.partURL(), 9'000'000));

    restoreAndResume(record);
    QVERIFY(settled());
    QCOMPARE(completed.size(), 1);
    QCOMPARE(sha256OfFile(*completed.first().videoPath()), FakeService::sha256Of(seed, size));
    QCOMPARE(server.count("HEAD", clipPath), probes);
    QList<qint64> sentStarts;
    for (const auto &r : gets()) {
        const QByteArray range = r.header("Range");
        sentStarts.append(range.isEmpty() ? -1 : range.mid(6, range.indexOf('-') - 6).toLongLong());
        if (!range.isEmpty())
            QCOMPARE(r.header("If-Range"), tag);
    }
    std::sort(sentStarts.begin(), sentStarts.end());
    QCOMPARE(sentStarts, starts);
    QCOMPARE(leftovers(), QStringList());
}

// Each row: a service that makes the run start over, and how the run ends: in the library with the
// content of the path named, or failed; the last request for that path shows the connection the
// final attempt used (no If-Range: one connection without ranges).
void TestDownloadPipeline::resets_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("finalPath"); // empty: nothing reaches the library
    QTest::addColumn<quint32>("contentSeed");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("probes");
    QTest::addColumn<QByteArray>("lastIfRange");
    QTest::addColumn<QString>("message");

    QTest::newRow("ranges offered but ignored: collapsed to one connection")
        << "ignores ranges" << clipPath << seed << 10 * MB << 1 << QByteArray() << QString();
    QTest::newRow("collapsed, then a new clip that offers ranges: still one connection")
        << "ignores ranges, then expires" << newClipPath << 8u << 12 * MB << 1 << QByteArray() << QString();
    QTest::newRow("replaced while paused: probed again and fetched afresh")
        << "replaced" << clipPath << 8u << 10 * MB << 1 << QByteArray("\"v2\"") << QString();
    QTest::newRow("changed at every request: the third reset fails")
        << "changes at every request" << QString() << 0u << 0ll << 2 << QByteArray()
        << DownloadTexts::fileChanged;
}

void TestDownloadPipeline::resets()
{
    QFETCH(QString, script);
    QFETCH(QString, finalPath);
    QFETCH(quint32, contentSeed);
    QFETCH(qint64, size);
    QFETCH(int, probes);
    QFETCH(QByteArray, lastIfRange);
    QFETCH(QString, message);

    const qint64 served = 10 * MB;
    std::optional<DownloadRecord> journalled;
    if (script == QLatin1String("replaced")) {
        QList<DownloadSegment> segments = DownloadManager::partitionSegments(served, true);
        QList<std::pair<qint64, qint64>> written;
        for (auto &s : segments) {
            s.current = s.start + 1'000'000;
            written.append({s.start, s.current});
        }
        journalled = resumable(served, segments);
        writePart(journalled->partURL(), served, written);
        FakeService::FileSpec replaced = fileOf(served, true, "\"v2\"");
        replaced.seed = contentSeed;
        server.serveFile(clipPath, replaced);
    } else {
        // The probe offers ranges; the answers ignore them. Only the range from byte 0 is
        // answered, so that the collapse, not a reprobe, decides each time.
        const bool expires = script.endsWith(QLatin1String("expires"));
        const bool changing = script == QLatin1String("changes at every request");
        // Every answer of a changing file comes from another file: a new tag and size each time.
        auto generation = std::make_shared<int>(0);
        const auto answer = [changing, generation](const Request &r) {
            if (!changing)
                return wholeFile(seed, 10 * MB, tag);
            const int g = ++*generation;
            const qint64 length = 10 * MB + g * 1000;
            Response reply = wholeFile(seed + quint32(g), r.method == "HEAD" ? 0 : length,
                                       "\"g" + QByteArray::number(g) + '"');
            if (r.method == "HEAD")
                reply.header("Content-Length", QByteArray::number(length));
            return reply;
        };
        if (changing)
            server.route("HEAD", clipPath, answer);
        else
            server.serveFile(clipPath, fileOf(served));
        server.route("GET", clipPath, [expires, answer](const Request &r) {
            if (!r.hasHeader("Range"))
                return expires ? Response::error(410, "expired") : answer(r);
            if (r.header("Range").startsWith("bytes=0-"))
                return answer(r);
            Response never;
            never.stall = true;
            return never;
        });
        if (expires) {
            FakeService::FileSpec other = fileOf(size, true, "\"v2\"");
            other.seed = contentSeed;
            server.serveFile(newClipPath, other);
            server.route("POST", "/api/versions", Response::json(versionsWithNewClip()));
        }
    }

    if (journalled) {
        restoreAndResume(*journalled);
    } else {
        makeManager();
        manager->enqueue(film(), version(), {});
    }
    QVERIFY(settled());

    if (finalPath.isEmpty()) {
        QVERIFY(completed.isEmpty());
        QCOMPARE(manager->items().size(), 1);
        const DownloadRecord &r = manager->items().first().record;
        QCOMPARE(r.state, DownloadState::failed);
        QCOMPARE(r.errorMessage, std::optional<QString>(message));
        QVERIFY(!QFileInfo::exists(*r.finalVideoPath()));
        // Three attempts: collapsed to one connection, then twice the whole file refused for its
        // new length, with a fresh probe between; the third reset is one too many.
        QCOMPARE(server.count("HEAD", clipPath), probes);
        const auto sent = server.requests("GET", clipPath);
        QCOMPARE(std::count_if(sent.cbegin(), sent.cend(), [](const Request &r) { return !r.hasHeader("Range"); }), 2);
        return;
    }
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().fileSize, std::optional<qint64>(size));
    QCOMPARE(sha256OfFile(*completed.first().videoPath()), FakeService::sha256Of(contentSeed, size));
    QCOMPARE(server.count("HEAD", clipPath), probes);
    const auto sent = server.requests("GET", finalPath);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.last().header("If-Range"), lastIfRange);
    QCOMPARE(sent.last().hasHeader("Range"), !lastIfRange.isEmpty());
    if (lastIfRange.isEmpty()) {
        const auto whole = std::count_if(sent.cbegin(), sent.cend(), [](const Request &r) { return !r.hasHeader("Range"); });
        QCOMPARE(whole, 1);
    }
    QCOMPARE(leftovers(), QStringList());
}

// A kill after the finished file took its name: the journal counts every byte, the part file is
// gone and the video is in place. It reaches the library without a request.
void TestDownloadPipeline::finishedVideoIsHandedOverWithoutARequest()
{
    const qint64 size = 2 * MB;
    server.serveFile(clipPath, fileOf(size));
    DownloadRecord record = resumable(size, {DownloadSegment{0, 0, size - 1, size, false}});
    QVERIFY(writeBytes(*record.finalVideoPath(), FakeService::contentRange(seed, 0, size)));
    restoreAndResume(record);
    QVERIFY(settled());
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().fileSize, std::optional<qint64>(size));
    QCOMPARE(server.requests().size(), 0);
    QCOMPARE(leftovers(), QStringList());
}

// The store could not write its list: the journal stays, so the next start hands the video over
// again instead of losing it.
void TestDownloadPipeline::refusedHandOverKeepsTheJournal()
{
    const qint64 size = 2 * MB;
    server.serveFile(clipPath, fileOf(size));
    storeTakes = false;
    makeManager();
    manager->enqueue(film(), version(), {});
    QVERIFY(settled());
    QCOMPARE(completed.size(), 1);
    const OfflineFile first = completed.first();
    DownloadJournalStore::shared().drain();
    QCOMPARE(leftovers().size(), 1);
    QVERIFY(leftovers().first().endsWith(QLatin1String(".dl.json")));

    storeTakes = true;
    completed.clear();
    server.clearRequests();
    makeManager();
    manager->restoreFromDisk();
    QCOMPARE(manager->items().size(), 1);
    manager->resume(first.id);
    QVERIFY(settled());
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().id, first.id);
    QCOMPARE(sha256OfFile(*completed.first().videoPath()), FakeService::sha256Of(seed, size));
    // The subtitle is fetched after the hand-over and may still be on its way: only the video
    // must not be asked for again.
    QCOMPARE(server.count("*", clipPath), 0);
    DownloadJournalStore::shared().drain();
    QCOMPARE(leftovers(), QStringList());
}

void TestDownloadPipeline::olderFileOfTheSameNameIsReplaced()
{
    const qint64 size = 1 * MB;
    server.serveFile(clipPath, fileOf(size));
    const DownloadRecord record = resumable(size, {});
    QVERIFY(writeBytes(*record.finalVideoPath(), QByteArray(3 * MB, 'x')));
    restoreAndResume(record);
    QVERIFY(settled());
    QCOMPARE(completed.size(), 1);
    QCOMPARE(QFileInfo(*completed.first().videoPath()).size(), size);
    QCOMPARE(sha256OfFile(*completed.first().videoPath()), FakeService::sha256Of(seed, size));
}

QTEST_GUILESS_MAIN(TestDownloadPipeline)
#include "tst_download_pipeline.moc"
