// The playback engine against real clips made by ffmpeg, read from disk and served over HTTPS by the
// fake service on loopback: readiness, playing to the end, failures, buffering, tracks, which URLs
// may open, where cookies go, and tearing an engine down while it works. No video or audio output.
#include "Errors.h"
#include "FakeService.h"
#include "PlaybackEngine.h"
#include "TestCertificates.h"
#include "TestMedia.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Every engine here is built with these options, so the tests need neither a display nor a sound
// device.
PlaybackEngine::Options headless()
{
    PlaybackEngine::Options options;
    options.video = false;
    options.audio = false;
    return options;
}

// Events are processed while it polls, so the engine's signals still arrive. It returns false on a
// time-out, and callers wrap it in QVERIFY to make that a failure.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList languages(const QList<MediaTrack> &tracks)
{
    QStringList out;
    for (const MediaTrack &t : tracks)
        out << t.language;
    return out;
}

// Keeps the track order, so {true, false} means that the first track is the default and the second
// is not.
QList<bool> defaults(const QList<MediaTrack> &tracks)
{
    QList<bool> out;
    for (const MediaTrack &t : tracks)
        out << t.isDefault;
    return out;
}

} // namespace

// The clips and the service are made once and shared by the tests, while each engine belongs to
// one test and is gone before the service is.
class TestPlaybackEngine : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Created in initTestCase, so it is null until then. If ffmpeg is missing it stays null, and
    // Qt Test skips the test functions that would use it.
    std::unique_ptr<FakeService> m_service;
    QString m_mp4;
    QString m_mkv;
    QString m_hls;

    // Serves an HLS clip under `prefix`; the playlist's segment lines become absolute URLs at
    // `segmentOrigin` when given.
    void serveHls(const QString &prefix, const QString &segmentOrigin = {})
    {
        // The first entry is the playlist and the rest are its segments, which is why the loop
        // starts at 1.
        const QStringList files = TestMedia::hlsFiles(m_hls);
        QByteArray playlist = readAll(files.first());
        for (int i = 1; i < files.size(); ++i) {
            // The bare file name is used because the playlist refers to its segments by it; served
            // under the same prefix, those relative lines resolve.
            const QString name = QFileInfo(files.at(i)).fileName();
            m_service->serveBytes(prefix + name, readAll(files.at(i)), "video/mp2t");
            // For example, with prefix /scoped/ a line "a.ts" becomes segmentOrigin followed by
            // "/scoped/a.ts". Just the copy in memory is edited, so a later call with another
            // prefix starts again from relative lines.
            if (!segmentOrigin.isEmpty())
                playlist.replace(name.toUtf8(), (segmentOrigin + prefix + name).toUtf8());
        }
        m_service->serveBytes(prefix + QStringLiteral("index.m3u8"), playlist, "application/vnd.apple.mpegurl");
    }

private slots:
    void initTestCase()
    {
        // Comes before any clip is made, since all of them need ffmpeg.
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        TestCertificates::installTrust();
        ClipSpec spec;
        spec.seconds = 4;
        // One spec serves all three clips and just its form changes. The first two share the base
        // name and differ by extension, giving the clip.mp4 and clip.mkv that the tables below
        // name.
        m_mp4 = TestMedia::make(m_dir.path(), spec, QStringLiteral("clip"));
        spec.form = ClipSpec::Form::mkv;
        m_mkv = TestMedia::make(m_dir.path(), spec, QStringLiteral("clip"));
        spec.form = ClipSpec::Form::hls;
        m_hls = TestMedia::make(m_dir.path() + QStringLiteral("/hls"), spec, QStringLiteral("index"));
        // An empty path means that the clip could not be made; stopping here keeps later tests
        // from failing for that reason.
        QVERIFY(!m_mp4.isEmpty() && !m_mkv.isEmpty() && !m_hls.isEmpty());

        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->listen());
        m_service->serveBytes(QStringLiteral("/clip.mp4"), readAll(m_mp4), "video/mp4");
        m_service->serveBytes(QStringLiteral("/clip.mkv"), readAll(m_mkv), "video/x-matroska");
        serveHls(QStringLiteral("/hls/"));
    }

    // Runs before each test and each table row. It empties the log, so the cookie test counts its
    // own requests, while the served clips stay in place.
    void init() { m_service->clearRequests(); }

    // A "file:" prefix marks a name in the temporary directory, and anything else is a path on the
    // service. The test cuts off those five characters with mid(5).
    void playsToTheEnd_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("mp4 from disk") << QStringLiteral("file:clip.mp4");
        QTest::newRow("mkv from disk") << QStringLiteral("file:clip.mkv");
        QTest::newRow("mp4 served") << QStringLiteral("/clip.mp4");
        QTest::newRow("mkv served") << QStringLiteral("/clip.mkv");
        QTest::newRow("hls served") << QStringLiteral("/hls/index.m3u8");
    }
    void playsToTheEnd()
    {
        QFETCH(QString, source);
        PlaybackEngine engine(headless());
        // Created before the item is opened, so an early end would still be recorded.
        QSignalSpy ended(&engine, &PlaybackEngine::itemEnded);
        const int item = source.startsWith(QLatin1String("file:"))
                             ? engine.openFile(m_dir.path() + QLatin1Char('/') + source.mid(5))
                             : engine.open(m_service->url(source));
        // Waits for the status to leave unknown instead of waiting for ready, so a failed load
        // shows at once and not as a time-out.
        QVERIFY(waitUntil([&] { return engine.status() != PlaybackEngine::ItemStatus::unknown; }));
        QCOMPARE(engine.status(), PlaybackEngine::ItemStatus::ready);
        // Opening alone must not start playback; that takes the call to play() below.
        QCOMPARE(engine.timeControl(), PlaybackEngine::TimeControl::paused);
        // The duration is waited for separately, as it need not be known the moment the item is
        // ready. The clip is made 4 seconds long, and half a second either way is allowed.
        QVERIFY(waitUntil([&] { return engine.duration() > 3.5; }));
        QVERIFY(engine.duration() < 4.5);
        QVERIFY(!engine.seekableRanges().isEmpty());

        engine.play(2.0);
        QVERIFY(waitUntil([&] { return engine.timeControl() == PlaybackEngine::TimeControl::playing; }));
        QVERIFY(ended.wait(15000));
        QCOMPARE(ended.constFirst().constFirst().toInt(), item);
        QVERIFY(engine.ended());
        // Reaching the end leaves the engine paused with its position near the end; it does not
        // jump back to the start.
        QCOMPARE(engine.timeControl(), PlaybackEngine::TimeControl::paused);
        QVERIFY(engine.time() > 3.0);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("missing file") << QStringLiteral("file:nothing-here.mp4");
        // A subtitle file under another name: it exists and can be read, so the failure must come
        // from its content.
        QTest::newRow("not a video") << QStringLiteral("file:clip-0-per.srt.txt");
        QTest::newRow("404") << QStringLiteral("/missing.mp4");
    }
    // These sources pass the address check in open() and fail later, so the error arrives as a
    // status and not as an exception.
    void failures()
    {
        QFETCH(QString, source);
        // QFile::copy does not overwrite, so after the first row this leaves the existing copy as
        // it is.
        QFile::copy(m_dir.path() + QStringLiteral("/clip-0-per.srt"), m_dir.path() + QStringLiteral("/clip-0-per.srt.txt"));
        PlaybackEngine engine(headless());
        QSignalSpy status(&engine, &PlaybackEngine::itemStatusChanged);
        const int item = source.startsWith(QLatin1String("file:"))
                             ? engine.openFile(m_dir.path() + QLatin1Char('/') + source.mid(5))
                             : engine.open(m_service->url(source));
        QVERIFY(waitUntil([&] { return engine.status() != PlaybackEngine::ItemStatus::unknown; }));
        QCOMPARE(engine.status(), PlaybackEngine::ItemStatus::failed);
        // The failure is reported once, and the initial unknown state is not reported at all.
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.constFirst().at(0).toInt(), item);
        QVERIFY(!engine.failure().isEmpty());
    }

    // A newer item makes the older one's reports disappear: only the current number is ever reported.
    void replacingAnItemReportsOnlyTheNewOne()
    {
        PlaybackEngine engine(headless());
        QSignalSpy status(&engine, &PlaybackEngine::itemStatusChanged);
        // Left alone, this address would end in a failure as the 404 row does, so a late report
        // from it would be easy to notice.
        const int first = engine.open(m_service->url(QStringLiteral("/missing.mp4")));
        // No events are processed between the two calls, so the first item is replaced while its
        // load is still pending.
        const int second = engine.openFile(m_mp4);
        QVERIFY(second != first);
        QVERIFY(waitUntil([&] { return engine.status() == PlaybackEngine::ItemStatus::ready; }));
        // Gives a late report from the first item time to arrive before the list is checked.
        QTest::qWait(200);
        for (const QList<QVariant> &report : status)
            QCOMPARE(report.at(0).toInt(), second);
        engine.clear();
        // Item number 0 stands for no item. The position is then NaN, which equals nothing, not
        // even itself, so it needs isnan.
        QCOMPARE(engine.currentItem(), 0);
        QVERIFY(std::isnan(engine.time()));
    }

    void tracks_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::newRow("mp4") << QStringLiteral("mp4");
        QTest::newRow("mkv") << QStringLiteral("mkv");
    }
    void tracks()
    {
        QFETCH(QString, clip);
        PlaybackEngine engine(headless());
        engine.openFile(clip == QLatin1String("mp4") ? m_mp4 : m_mkv);
        // Both lists have to be complete before their order is compared, as tracks may become
        // known one by one.
        QVERIFY(waitUntil([&] { return engine.audioTracks().size() == 2 && engine.subtitleTracks().size() == 2; }));
        QCOMPARE(languages(engine.audioTracks()), QStringList({"per", "eng"}));
        QCOMPARE(languages(engine.subtitleTracks()), QStringList({"per", "eng"}));
        QCOMPARE(defaults(engine.audioTracks()), QList<bool>({true, false}));
        QCOMPARE(defaults(engine.subtitleTracks()), QList<bool>({true, false}));
        QVERIFY(engine.subtitleTracks().first().isPersian());
        QVERIFY(!engine.subtitleTracks().last().isPersian());
        // Track numbers start at 1 within each kind, so 1 is the first audio track, here the
        // default one.
        QVERIFY(waitUntil([&] { return engine.selectedAudio() == 1; }));

        // Number 2 is the second track of its kind, "eng" in both lists, and so differs from the
        // defaults.
        engine.selectSubtitle(2);
        engine.selectAudio(2);
        // What the core reports afterwards, not only what was asked.
        QTest::qWait(300);
        QCOMPARE(engine.selectedSubtitle(), 2);
        QCOMPARE(engine.selectedAudio(), 2);
        // 0 selects no subtitle track.
        engine.selectSubtitle(0);
        QTest::qWait(300);
        QCOMPARE(engine.selectedSubtitle(), 0);
    }

    // Persian has a two-letter code and two three-letter ones, and case must not matter. The "fao"
    // row is another language that also starts with "fa", so comparing prefixes would be wrong.
    void languageCodes_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("persian");
        QTest::newRow("fa") << "fa" << true;
        QTest::newRow("fas") << "fas" << true;
        QTest::newRow("per") << "per" << true;
        QTest::newRow("PER") << "PER" << true;
        QTest::newRow("eng") << "eng" << false;
        QTest::newRow("fao") << "fao" << false;
        QTest::newRow("none") << "" << false;
    }
    void languageCodes()
    {
        QFETCH(QString, tag);
        QFETCH(bool, persian);
        MediaTrack track;
        track.language = tag;
        QCOMPARE(track.isPersian(), persian);
    }

    // Acceptance goes by scheme: http and https open, while local files, other player sources,
    // inline data and an address without a scheme do not.
    void onlyWebAddressesOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        // Nothing has to listen on port 1: the row asks whether open() accepts the address, not
        // whether the connection succeeds.
        QTest::newRow("https") << QStringLiteral("https://127.0.0.1:1/a.mp4") << true;
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:1/a.mp4") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("edl") << QStringLiteral("edl://%0%/etc/passwd") << false;
        QTest::newRow("av") << QStringLiteral("av://lavfi:sine") << false;
        QTest::newRow("data") << QStringLiteral("data:video/mp4;base64,AAAA") << false;
        QTest::newRow("relative") << QStringLiteral("/clip.mp4") << false;
    }
    void onlyWebAddressesOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        PlaybackEngine engine(headless());
        bool refused = false;
        try {
            engine.open(QUrl(url));
        } catch (const MirveltaError &e) {
            // An error of another kind leaves refused false, so a row that should be refused then
            // fails.
            refused = e.kind() == MirveltaError::Kind::response;
        }
        QCOMPARE(refused, !opens);
        // A refused address must not leave an item behind, so the current number stays 0.
        QCOMPARE(engine.currentItem() != 0, opens);
    }

    // The playlist is on 127.0.0.1 and names its segments on "localhost": a cookie of the first
    // host reaches the playlist and never the other host.
    void cookiesReachOnlyTheirHost()
    {
        // Both names lead to the same service and port. The host name alone differs, and that is
        // what a cookie's scope goes by.
        const QString other = QStringLiteral("https://localhost:%1").arg(m_service->port());
        serveHls(QStringLiteral("/scoped/"), other);
        // No domain is set, so the engine has to tie this cookie to the host of the address being
        // opened.
        QNetworkCookie hostOnly("session", "s3cret");
        hostOnly.setPath(QStringLiteral("/"));
        QNetworkCookie elsewhere("other", "x");
        elsewhere.setDomain(QStringLiteral("example.invalid"));
        elsewhere.setPath(QStringLiteral("/"));
        // Copied into a request as it stands, the line break in this value would start a header
        // line of its own.
        QNetworkCookie forged("bad", "x\nevil=1");

        PlaybackEngine engine(headless());
        engine.open(m_service->url(QStringLiteral("/scoped/index.m3u8")), {hostOnly, elsewhere, forged});
        QVERIFY(waitUntil([&] { return engine.status() == PlaybackEngine::ItemStatus::ready; }));

        int playlist = 0;
        int segments = 0;
        for (const FakeService::Request &r : m_service->requests()) {
            const QByteArray host = r.header("host");
            if (r.path.endsWith(QLatin1String(".m3u8"))) {
                ++playlist;
                QVERIFY2(host.startsWith("127.0.0.1"), host.constData());
                // Exact equality also proves that the cookie for another domain and the one with
                // the line break were left out.
                QCOMPARE(r.header("cookie"), QByteArray("session=s3cret"));
            } else if (r.path.endsWith(QLatin1String(".ts"))) {
                ++segments;
                QVERIFY2(host.startsWith("localhost"), host.constData());
                QVERIFY(!r.hasHeader("cookie"));
            }
        }
        // Without these two counts the test would pass even if the loop had met no playlist or
        // segment request.
        QVERIFY(playlist >= 1);
        QVERIFY(segments >= 1);
    }

    // A transfer that stops sending leaves the engine waiting for data; once the connection is
    // dropped it reconnects for the rest and plays on.
    void stalledStreamWaitsAndRecovers()
    {
        const QByteArray bytes = readAll(m_mp4);
        int served = 0;
        m_service->route("GET", QStringLiteral("/stalling.mp4"), [bytes, &served](const FakeService::Request &r) {
            FakeService::Response reply = FakeService::bytesReply(r, bytes, "video/mp4");
            // Just the first request is cut off, at half the clip; the ones after it are answered
            // in full, so a reconnect can succeed.
            if (served++ == 0)
                reply.stallAfterBytes = bytes.size() / 2;
            return reply;
        });
        PlaybackEngine engine(headless());
        QSignalSpy ended(&engine, &PlaybackEngine::itemEnded);
        engine.open(m_service->url(QStringLiteral("/stalling.mp4")));
        engine.play(1.0);
        QVERIFY(waitUntil([&] { return engine.status() == PlaybackEngine::ItemStatus::ready; }));
        // Playback must have begun first, or the waiting state checked next could be the initial
        // loading instead of the stall.
        QVERIFY(waitUntil([&] { return engine.time() > 0.2; }));
        // The engine plays what it already has before it runs dry, hence the longer limit.
        QVERIFY(waitUntil([&] { return engine.timeControl() == PlaybackEngine::TimeControl::waiting; }, 20000));
        const double stuck = engine.time();
        // Shows that playback stopped short of the end of the 4 second clip.
        QVERIFY(stuck < 3.5);
        m_service->dropConnections();
        QVERIFY(ended.wait(30000));
        // One request for the stalled transfer and at least one more for the reconnect.
        QVERIFY(served >= 2);
        QVERIFY(engine.time() > stuck);
    }

    // Tearing an engine down while a load is under way, or while it plays, reaches nothing freed.
    void destroyedWhileWorking_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::newRow("at once") << 0;
        QTest::newRow("while opening") << 30;
        QTest::newRow("while playing") << 700;
    }
    void destroyedWhileWorking()
    {
        QFETCH(int, afterMs);
        // A plain pointer lets the test choose the exact moment of destruction, with work still
        // going on.
        auto *engine = new PlaybackEngine(headless());
        engine->open(m_service->url(QStringLiteral("/hls/index.m3u8")));
        engine->play(1.0);
        QTest::qWait(afterMs);
        delete engine;
        // Events and callbacks still pending after the delete run during this wait, so one that
        // touches the dead engine would show up here.
        QTest::qWait(300);
    }
};

// Creates a QCoreApplication, whose event handling the waits and signal spies rely on, without
// needing a display.
QTEST_GUILESS_MAIN(TestPlaybackEngine)
#include "tst_playback_engine.moc"
