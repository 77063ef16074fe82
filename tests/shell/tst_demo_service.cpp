// The demo catalogue as the application reads it: every reply decodes with the model's strict
// readers, artwork and media come back as what they claim to be, and ranges are honoured.
#include "DemoEnvironment.h"
#include "DemoMedia.h"

#include "Json.h"
#include "Model.h"
#include "Net.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <QCoroTask>

using namespace mirvelta;

namespace {

// A file that can't be opened reads as empty, just like an empty file, so callers check isEmpty()
// before they rely on the content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a nested event loop until the task ends, which lets a test slot read top to bottom while
// network replies are still delivered on this thread.
template <class T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

// Most tests share the one DemoEnvironment started in initTestCase; the certificate and first-run
// tests start further ones of their own. Requests go through get(), which returns the raw reply,
// or json(), which prepares the body for the model's fromJson readers. Tests that need clips call
// prepareBlocking() themselves, so they don't depend on which test ran before.
class DemoServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // Created only once the folder is known to be valid, and declared after it so that the
    // environment is gone before its folder is removed.
    std::unique_ptr<demo::DemoEnvironment> m_env;
    QNetworkAccessManager m_manager;

    // Sends any method to a path on the shared environment and returns the reply whatever its
    // status, so tests of 404, 416 or HEAD use it directly.
    HttpReply get(const QString &pathAndQuery, QByteArray method = "GET", QByteArray body = {},
                  QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        QNetworkRequest request = makeRequest(m_env->service().url(pathAndQuery), 20000);
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        // Set after the caller's headers, so with a body the type is JSON even if the caller
        // passed another. Requests without a body carry no content type from here.
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        return await(send(&m_manager, request, SendOptions{method, body}));
    }
    // A status other than 200 is logged but does not stop the test here. The body is still parsed,
    // and one that is not a JSON object becomes an empty object, so the failure shows in the
    // caller's decoding or checks. Keys are converted from snake case before the model reads them.
    QJsonValue json(const QString &pathAndQuery, QByteArray method = "GET", QByteArray body = {})
    {
        const HttpReply reply = get(pathAndQuery, method, body);
        if (reply.status != 200)
            qWarning() << pathAndQuery << reply.status << reply.body;
        return convertFromSnakeCase(QJsonDocument::fromJson(reply.body).object());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_env = std::make_unique<demo::DemoEnvironment>(m_folder.path());
        QString error;
        QVERIFY2(m_env->start(&error), qPrintable(error));
    }

    // The data folder keeps the certificates made at first run; a later start reuses them, and one
    // whose kept set is about to expire makes a new set rather than serving with an expired one.
    void keptCertificatesAreReusedUntilNearExpiry()
    {
        const QString kept = m_folder.path() + QStringLiteral("/certificates/");
        // The start in initTestCase has already written this file; its bytes are the baseline for
        // the reuse check.
        const QByteArray ca = readAll(kept + QStringLiteral("ca.pem"));
        QVERIFY(!ca.isEmpty());
        {
            // Starts a second environment on the same folder while the shared one still runs. A
            // newly made authority would have different bytes, so equal content proves the kept
            // one was reused. The inner scope ends this environment before the renewal part
            // begins.
            demo::DemoEnvironment again(m_folder.path());
            QString error;
            QVERIFY2(again.start(&error), qPrintable(error));
            QCOMPARE(readAll(kept + QStringLiteral("ca.pem")), ca);
        }

        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        // Only the renewal half needs openssl. The reuse checks above have already run, though the
        // function as a whole is then reported as skipped.
        if (openssl.isEmpty())
            QSKIP("openssl is not installed");
        QTemporaryDir other;
        const QString folder = other.path() + QStringLiteral("/certificates");
        QVERIFY(QDir().mkpath(folder));
        // Copies the complete kept set into a second folder, so the leaf and its key replaced
        // below are the only files that differ and the shared environment's own files stay
        // untouched.
        for (const QString &name : QDir(kept).entryList(QDir::Files))
            QVERIFY(QFile::copy(kept + name, folder + QLatin1Char('/') + name));
        // A leaf that ends within the day.
        QProcess make;
        // Writes a self-signed certificate valid for one day over the copied leaf, with its key
        // left unencrypted by -nodes.
        make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                             QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
                             folder + QStringLiteral("/leaf-key.pem"), QStringLiteral("-out"),
                             folder + QStringLiteral("/leaf.pem")});
        // waitForFinished also returns false when openssl can't start or runs past 20 seconds, so
        // the exit code is read only after a finished run.
        QVERIFY(make.waitForFinished(20000) && make.exitCode() == 0);
        // Read before the start below, which is expected to overwrite the file; otherwise there
        // would be nothing to compare with.
        const QByteArray ending = readAll(folder + QStringLiteral("/leaf.pem"));
        demo::DemoEnvironment renewed(other.path());
        QString error;
        QVERIFY2(renewed.start(&error), qPrintable(error));
        const QSslCertificate leaf(readAll(folder + QStringLiteral("/leaf.pem")), QSsl::Pem);
        QVERIFY(readAll(folder + QStringLiteral("/leaf.pem")) != ending);
        // The planted leaf has at most one day left, so more than seven days can only come from a
        // new one. The null check catches a file that is not a readable PEM certificate.
        QVERIFY(!leaf.isNull() && leaf.expiryDate() > QDateTime::currentDateTimeUtc().addDays(7));
    }

    void catalogueRepliesDecode()
    {
        const Catalog home = Catalog::fromJson(json(QStringLiteral("/api/discover?fresh=1")));
        const Catalog browse = Catalog::fromJson(json(QStringLiteral("/api/browse?fresh=1")));
        QVERIFY(!home.movies.isEmpty() && !home.series.isEmpty());
        QCOMPARE(browse.movies.size() + browse.series.size(), qsizetype(30));
        // The home page carries only part of the films, so the comparison is strict: equal sizes
        // would mean it returned the full list.
        QVERIFY(home.movies.size() < browse.movies.size());
        // These fields are optional in the model, so a title lacking them would still decode. The
        // loop is what requires them of each demo title.
        for (const Title &t : browse.movies + browse.series) {
            QVERIFY(t.faTitle.has_value());
            QVERIFY(t.posterUrl && t.posterUrl->scheme() == QLatin1String("https"));
            QVERIFY(t.rating.has_value());
        }
        const CollectionsResponse shelves = CollectionsResponse::fromJson(json(QStringLiteral("/api/collections")));
        QVERIFY(shelves.collections.size() >= 3);
    }

    // atLeast is a lower bound, so titles can be added without touching the rows. Zero is special:
    // it means that nothing at all may match.
    void searchAndFilters_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("atLeast");
        QTest::newRow("latin text") << QStringLiteral("/api/search?q=orbit&page=1") << 1;
        // The same Persian word that the client test searches for, here as percent-encoded UTF-8.
        QTest::newRow("persian text") << QStringLiteral("/api/search?q=%D8%AE%D8%A7%D9%86%D9%87&page=1") << 2;
        QTest::newRow("genre") << QStringLiteral("/api/filter?type=series&genre=comedy&page=1") << 2;
        QTest::newRow("dubbed, rated") << QStringLiteral("/api/filter?dubbed=1&min_rating=7.5&sort=imdb&page=1") << 3;
        QTest::newRow("nothing matches") << QStringLiteral("/api/search?q=zzzz&page=1") << 0;
    }
    void searchAndFilters()
    {
        QFETCH(QString, path);
        QFETCH(int, atLeast);
        const QJsonValue reply = json(path);
        QList<Title> results;
        // The path prefix picks the reader, so a new row must be a search path or one whose reply
        // FilterResults can read.
        if (path.startsWith(QLatin1String("/api/search")))
            results = SearchResults::fromJson(reply).results;
        else
            results = FilterResults::fromJson(reply).results;
        QVERIFY2(results.size() >= atLeast, qPrintable(QString::number(results.size())));
        // The bound above holds for any size when atLeast is 0, so the empty result needs a check
        // of its own.
        if (atLeast == 0)
            QVERIFY(results.isEmpty());
    }

    void filterHonoursItsRules()
    {
        const FilterResults rated = FilterResults::fromJson(json(QStringLiteral("/api/filter?min_rating=8&sort=imdb&page=1")));
        QVERIFY(!rated.results.isEmpty());
        // Starts above the ten-point scale so that the first title passes. After that ratings may
        // repeat but not rise: 9.1, 8.4, 8.4 passes, while 8.4 followed by 8.5 fails.
        double previous = 11;
        for (const Title &t : rated.results) {
            const double r = t.rating->toDouble();
            QVERIFY(r >= 8 && r <= previous);
            previous = r;
        }
        // Paging: twelve a page, and the last page says nothing more follows.
        const FilterResults first = FilterResults::fromJson(json(QStringLiteral("/api/filter?page=1")));
        // Without criteria the filter returns the whole catalogue of 30: twelve on each of the
        // first two pages, which leaves 30 - 24 = 6 for the third.
        const FilterResults third = FilterResults::fromJson(json(QStringLiteral("/api/filter?page=3")));
        QCOMPARE(first.results.size(), qsizetype(12));
        QVERIFY(first.canLoadMore());
        QCOMPARE(third.results.size(), qsizetype(6));
        QVERIFY(!third.canLoadMore());
    }

    void personAndSuggestions()
    {
        const PersonResults person = PersonResults::fromJson(
            json(QStringLiteral("/api/person?name=Leila%20Samadi&role=actor")));
        QVERIFY(person.results.size() >= 3);
        // Read as plain JSON to count the entries first. A missing "results" gives an empty array,
        // so the size check fails instead of the loop passing over nothing.
        const QJsonArray suggestions =
            json(QStringLiteral("/api/suggest?q=the&limit=2&type=movie")).toObject().value(QStringLiteral("results")).toArray();
        QCOMPARE(suggestions.size(), qsizetype(2));
        for (const QJsonValue &v : suggestions)
            QCOMPARE(Title::fromJson(v).type, Kind::movie);
    }

    void versionsEpisodesAndPlayback()
    {
        const QByteArray body = R"({"sources":[{"provider":"demo","id":"caspian-files"}]})";
        const Versions versions = Versions::fromJson(json(QStringLiteral("/api/versions"), "POST", body));
        QVERIFY(versions.variants.size() >= 24);
        QVERIFY(versions.metadata.trailerUrl.has_value());
        const Variant first = versions.variants.first();
        // The variants of a series must begin with its first season, since the playback part below
        // plays this first one.
        QCOMPARE(first.season, std::optional<int>(1));

        const EpisodePreview preview = EpisodePreview::fromJson(
            json(QStringLiteral("/api/episode?imdb=tt9900117&season=1&episode=2")));
        QVERIFY(preview.name.has_value() && preview.stillUrl.has_value());

        // Everything above needs no clip and has been checked by now; only the playback part
        // depends on ffmpeg.
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is not installed");
        // A job answers with its stream once the clip it plays is made.
        QVERIFY(m_env->demo().media().prepareBlocking());
        // Built as a QJsonObject instead of text so that the id, which comes from the service's
        // reply, is escaped properly.
        const QByteArray start = QJsonDocument(QJsonObject{{QStringLiteral("id"), first.id},
                                                           {QStringLiteral("offset"), 0},
                                                           {QStringLiteral("height"), 1080},
                                                           {QStringLiteral("announce"), false}})
                                     .toJson();
        // One reply holds both the job's id and its stream, so the same object is read for the id
        // and then decoded as a Stream.
        const QJsonObject started = json(QStringLiteral("/api/play?wait=1"), "POST", start).toObject();
        const QString job = started.value(QStringLiteral("id")).toString();
        QVERIFY(!job.isEmpty());
        const Stream ready = Stream::fromJson(started);
        QCOMPARE(ready.audio.size(), qsizetype(2));
        // Polling the job must give the same address as the start did, otherwise a player that
        // polls would be sent to another stream.
        const Stream polled = Stream::fromJson(json(QStringLiteral("/api/play/") + job + QStringLiteral("?wait=1")));
        QCOMPARE(polled.url, ready.url);
        // Integer division accepts any status from 200 to 299, for example 204 / 100 == 2.
        QVERIFY(get(QStringLiteral("/api/play/") + job, "DELETE").status / 100 == 2);
        // An unknown version is refused, not answered with someone else's stream.
        QCOMPARE(get(QStringLiteral("/api/play?wait=1"), "POST", R"({"id":"nope"})").status, 404);
    }

    // On a first run the trailer is asked for while its clip is still being made: its address
    // holds the player (a redirect to itself after a wait, which a player follows) until the clip
    // is there and then serves it, instead of answering "not found".
    void trailerWaitsForItsClipOnAFirstRun()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is not installed");
        // A new folder is essential: the shared environment may already have its clips from an
        // earlier test, and then nothing would have to wait.
        QTemporaryDir fresh;
        QVERIFY(fresh.isValid());
        demo::DemoEnvironment env(fresh.path());
        QString error;
        QVERIFY2(env.start(&error), qPrintable(error));
        // Confirms that start() returned with the clips still being made. Without this the test
        // could pass on a finished clip and prove nothing about waiting.
        QVERIFY(env.demo().media().isMaking());
        QUrl target = env.service().url(QStringLiteral("/api/trailer?url=https%3A%2F%2Fdemo.invalid%2Ft.mp4"));
        HttpReply reply;
        int redirects = 0;
        // Follows at most eight redirects by hand. The ninth request runs with redirects at 8; if
        // it is redirected too, the counter reaches 9 and the check after the loop fails.
        for (; redirects <= 8; ++redirects) {
            reply = await(send(&m_manager, makeRequest(target, 20000)));
            if (reply.status / 100 != 3)
                break;
            // resolved() accepts a relative location as well as an absolute one. The trailer's own
            // address must survive each hop, as the next request is built from it.
            target = target.resolved(QUrl(QString::fromUtf8(reply.header("location"))));
            QCOMPARE(QUrlQuery(target).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
                     QStringLiteral("https://demo.invalid/t.mp4"));
        }
        QVERIFY(redirects <= 8);
        QCOMPARE(reply.status, 200);
        // Read after the 200 reply, when the clip should be finished. Matching the whole file
        // shows that the service did not hand out a partly written clip.
        const QByteArray made = readAll(env.demo().media().clipsFolder() + QStringLiteral("/trailer.mp4"));
        QVERIFY(!made.isEmpty());
        QVERIFY(reply.body == made);
    }

    void artworkIsServedDirectlyAndThroughTheProxy()
    {
        const HttpReply poster = get(QStringLiteral("/media/posters/orbit-nine.jpg"));
        QCOMPARE(poster.status, 200);
        QCOMPARE(poster.header("content-type"), QByteArray("image/jpeg"));
        QCOMPARE(QImage::fromData(poster.body).size(), QSize(600, 900));

        // The artwork's full address travels as one query value, so it is percent-encoded to keep
        // its own separators from being read as part of the outer address.
        const QString target = m_env->origin() + QStringLiteral("/media/backdrops/orbit-nine.jpg");
        const HttpReply proxied = get(QStringLiteral("/api/image?url=") + QString::fromLatin1(QUrl::toPercentEncoding(target)));
        QCOMPARE(proxied.status, 200);
        QCOMPARE(QImage::fromData(proxied.body).size(), QSize(1920, 1080));
        // The proxy serves only this service's own artwork.
        const QString outside = QStringLiteral("https://example.invalid/x.jpg");
        QCOMPARE(get(QStringLiteral("/api/image?url=") + QString::fromLatin1(QUrl::toPercentEncoding(outside))).status, 404);
        // This address begins with the service's own origin and /media/ but climbs out with "..".
        // Inside the encoded query value the dots reach the service unresolved, so it is the
        // service that has to refuse them.
        QCOMPARE(get(QStringLiteral("/api/image?url=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(m_env->origin() + QStringLiteral("/media/../x"))))
                     .status,
                 404);
    }

    // contentRange holds only the start of the header, because the total size after the slash
    // depends on the file. An empty range means that no Range header is sent, and an empty
    // contentRange matches any value.
    void rangesOfAFile_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("whole") << QByteArray() << 200 << QByteArray();
        QTest::newRow("first byte") << QByteArray("bytes=0-0") << 206 << QByteArray("bytes 0-0/");
        QTest::newRow("open end") << QByteArray("bytes=10-") << 206 << QByteArray("bytes 10-");
        QTest::newRow("past the end") << QByteArray("bytes=99999999-") << 416 << QByteArray("bytes */");
    }
    void rangesOfAFile()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        const QString path = QStringLiteral("/media/subs/feature.vtt");
        // Fetched without a range in each row, as the reference that the partial bodies are cut
        // from.
        const HttpReply whole = get(path);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers << qMakePair(QByteArray("Range"), range);
        const HttpReply reply = get(path, "GET", {}, headers);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.header("content-range").startsWith(contentRange));
        // Range positions count from zero and include both ends, so "10-" drops the first ten
        // bytes and "0-0" is exactly one byte.
        if (status == 206 && range == "bytes=10-")
            QCOMPARE(reply.body, whole.body.mid(10));
        if (status == 206 && range == "bytes=0-0")
            QCOMPARE(reply.body, whole.body.left(1));
    }

    void clipsHaveTwoAudioLanguagesAndSubtitles()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            QSKIP("ffprobe is not installed");
        QVERIFY(m_env->demo().media().prepareBlocking());
        for (const QString &clip : {QStringLiteral("feature.mp4"), QStringLiteral("episode.mkv")}) {
            QProcess probe;
            // Prints one line per stream with its type and language, such as "audio,per"; p=0
            // leaves out the section name that would otherwise come first. The checks look for
            // these pairs in any order.
            probe.start(QStringLiteral("ffprobe"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                         QStringLiteral("stream=codec_type:stream_tags=language"), QStringLiteral("-of"),
                         QStringLiteral("csv=p=0"), m_env->demo().media().clipsFolder() + QLatin1Char('/') + clip});
            QVERIFY(probe.waitForFinished(20000));
            const QString out = QString::fromUtf8(probe.readAllStandardOutput());
            QVERIFY2(out.contains(QLatin1String("audio,per")) && out.contains(QLatin1String("audio,eng")),
                     qPrintable(out));
            QVERIFY2(out.contains(QLatin1String("subtitle,per")), qPrintable(out));
        }
        // The offline download of a version serves its clip, HEAD included.
        const HttpReply head = get(QStringLiteral("/api/offline-download/orbit-nine-s1e1-1080"), "HEAD");
        QCOMPARE(head.status, 200);
        // A missing or unreadable length converts to 0, so this also fails when the header is
        // absent.
        QVERIFY(head.header("content-length").toLongLong() > 10000);
        QCOMPARE(head.header("accept-ranges"), QByteArray("bytes"));
        // A film's 1080p version downloads a clip large enough for four connections.
        const HttpReply large = get(QStringLiteral("/api/offline-download/glass-orchard-1080"), "HEAD");
        QCOMPARE(large.status, 200);
        // 24 * 1024 * 1024 is 25,165,824 bytes, which is 6 MiB for each of the four connections.
        QVERIFY2(large.header("content-length").toLongLong() >= 24 * 1024 * 1024, large.header("content-length"));
    }
};

// Supplies main() for the test. The class is declared in this .cpp, so the moc output has to be
// included after it.
QTEST_MAIN(DemoServiceTest)
#include "tst_demo_service.moc"
