// The application's own service client against the demo catalogue: every catalogue, artwork,
// trailer and playback operation it sends gets an answer it reads, so the demo window has nothing
// to fail on.
#include "DemoService.h"

#include "AccountClient.h"
#include "Companion.h"
#include "FakeService.h"
#include "Net.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace mirvelta;
using test::awaitTask;

// Drives the application's own Companion client against a DemoService mounted on an in-process
// loopback FakeService. initTestCase builds service, demo and client once, and the test functions
// share them. titleNamed looks a title up in the full catalogue, and its sources or id feed the
// calls for versions, previews and playback. Addresses the client hands back are loaded with
// fetch, outside the client, to check the bytes behind them. playback depends on no clip existing
// when it starts, so nothing that runs before it may prepare the media.
class DemoClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<test::FakeService> m_service;
    // Holds the service by reference. Members are destroyed in reverse order, so the client and
    // then the demo go before the service, and the folder goes last.
    std::unique_ptr<demo::DemoService> m_demo;
    std::unique_ptr<Companion> m_api;
    QNetworkAccessManager m_manager;

    HttpReply fetch(const QUrl &url)
    {
        return awaitTask(send(&m_manager, makeRequest(url, 20000), SendOptions{"GET", {}}));
    }
    // Asks for the whole catalogue on each call and returns the first exact match, films before
    // series. QVERIFY can't be used in a function that returns a value, so a miss logs the name
    // and returns a default Title.
    Title titleNamed(const QString &name)
    {
        const Catalog all = awaitTask(m_api->catalog(true));
        for (const Title &t : all.movies + all.series)
            if (t.title == name)
                return t;
        qWarning() << "no title" << name;
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        test::TestCertificates::installTrust();
        // The service must be listening before its origin is read for the client's base address.
        // If a check fails here, Qt Test runs none of the test functions.
        m_service = std::make_unique<test::FakeService>();
        QVERIFY(m_service->listen());
        // The clips are not made here: playback() makes them itself, after its first request.
        m_demo = std::make_unique<demo::DemoService>(*m_service, m_folder.path());
        m_demo->install();
        m_api = std::make_unique<Companion>(AccountClient::loopback(QUrl(m_service->origin())));
    }

    void catalogueOperations()
    {
        const Catalog home = awaitTask(m_api->catalog(false));
        const Catalog all = awaitTask(m_api->catalog(true));
        QVERIFY(!home.movies.isEmpty() && !home.series.isEmpty());
        // Counts the entire demo catalogue, so adding or removing a title means changing this
        // number and the matching checks in tst_demo_service.cpp.
        QCOMPARE(all.movies.size() + all.series.size(), qsizetype(30));

        const QList<CollectionShelf> shelves = awaitTask(m_api->collections());
        QVERIFY(shelves.size() >= 3);
        for (const CollectionShelf &shelf : shelves)
            QVERIFY(!shelf.items.isEmpty());

        QVERIFY(awaitTask(m_api->search(QStringLiteral("خانه"), 1)).results.size() >= 2);
        // Asks for 50 but accepts at most 20: the limit has to be capped on the way.
        const QList<Title> suggested = awaitTask(m_api->suggest(QStringLiteral("the"), Kind::movie, 50));
        QVERIFY(!suggested.isEmpty() && suggested.size() <= 20);
        for (const Title &t : suggested)
            QCOMPARE(t.type, Kind::movie);

        const FilterResults comedies =
            awaitTask(m_api->filter(Kind::series, QStringLiteral("comedy"), false, std::nullopt, std::nullopt, 1));
        QVERIFY(comedies.results.size() >= 2);
        for (const Title &t : comedies.results)
            QCOMPARE(t.type, Kind::series);
        const FilterResults rated =
            awaitTask(m_api->filter(std::nullopt, std::nullopt, true, 7.5, QStringLiteral("imdb"), 1));
        QVERIFY(!rated.results.isEmpty());
        for (const Title &t : rated.results)
            QVERIFY(t.dubbed && t.rating->toDouble() >= 7.5);

        QVERIFY(awaitTask(m_api->person(QStringLiteral("Leila Samadi"), QStringLiteral("actor"))).results.size() >= 3);
    }

    void backdropsAndTrailers()
    {
        // A title of the provider whose wide art the service looks up, and one of another.
        const auto looked = awaitTask(m_api->backdrop(titleNamed(QStringLiteral("Northbound Freight"))));
        QVERIFY(looked.has_value());
        // Bytes that are not an image decode to a null QImage of size 0x0, so this checks the
        // content as well as the address.
        QCOMPARE(QImage::fromData(fetch(*looked).body).size(), QSize(1920, 1080));
        QVERIFY(!awaitTask(m_api->backdrop(titleNamed(QStringLiteral("The Glass Orchard")))).has_value());

        const Title film = titleNamed(QStringLiteral("The Glass Orchard"));
        const Versions versions = awaitTask(m_api->versions(film.sources));
        QVERIFY(versions.metadata.trailerUrl.has_value());
        // The client answers with the service's own trailer address instead of the one in the
        // metadata. Only the address is checked, so no clip is needed here.
        const TrailerStream trailer = awaitTask(m_api->trailerStream(*versions.metadata.trailerUrl));
        QCOMPARE(trailer.url.path(), QStringLiteral("/api/trailer"));
        QCOMPARE(trailer.url.host(), QStringLiteral("127.0.0.1"));
    }

    void playback()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is not installed");
        const Title show = titleNamed(QStringLiteral("The Caspian Files"));
        const Versions versions = awaitTask(m_api->versions(show.sources));
        QVERIFY(!versions.variants.isEmpty());
        const Variant episode = versions.variants.first();
        QVERIFY(show.imdbId.has_value());
        const EpisodePreview preview = awaitTask(m_api->episodePreview(*show.imdbId, EpisodeKey{1, 1}));
        QVERIFY(preview.name.has_value() && preview.stillUrl.has_value());

        // Before its clip exists a job starts without a stream; once the clip is made, the poll
        // hands over a stream that plays from the same host.
        const PlaybackStart waiting = awaitTask(m_api->start(episode, std::nullopt, 0, std::nullopt, false));
        QVERIFY(!waiting.id.isEmpty());
        QVERIFY(!waiting.ready.has_value());
        // Must stay between the start and the poll: made any earlier, the clip would let the first
        // start answer with a stream and the check above would fail.
        QVERIFY(m_demo->media().prepareBlocking());
        const ResolvedStream stream = awaitTask(m_api->stream(waiting.id));
        QCOMPARE(stream.url.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(stream.stream.audio.size(), qsizetype(2));
        const HttpReply clip = fetch(stream.url);
        QCOMPARE(clip.status, 200);
        // An MP4 file opens with a four-byte box size followed by the box type, so bytes 4 to 7
        // read "ftyp".
        QCOMPARE(clip.body.mid(4, 4), QByteArray("ftyp"));
        awaitTask(m_api->stop(waiting.id));

        // With the clip made, the start itself carries the stream and no poll is needed. The audio
        // choice 1 must come back as selectedAudio.
        const PlaybackStart ready = awaitTask(m_api->start(episode, std::nullopt, 30, 1, false));
        QVERIFY(ready.ready.has_value());
        QCOMPARE(ready.ready->stream.selectedAudio, 1);
        awaitTask(m_api->stop(ready.id));
    }
};

QTEST_MAIN(DemoClientTest)
#include "tst_demo_client.moc"
