// The artwork pipeline: candidate rewriting, fetching through the image proxy and directly against
// the fake service over real TLS on loopback, bounded decoding, and the decoded-image cache.
#include "ArtworkCache.h"
#include "Async.h"
#include "Fixtures.h"
#include "MemoryNetworkCache.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QScopeGuard>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Both film-site hosts lie under the reserved .invalid domain, which DNS never resolves, so a
// direct request to them can get an answer only through the loopback managers that init()
// installs.
const QString filmSite = QStringLiteral("films-a.mirvelta.invalid");
const QString otherFilmSite = QStringLiteral("films-b.mirvelta.invalid");
// The length matters: the 26 and 28 character rows in choices_data() are cut from this string or
// extend it by one, and they test the boundary only while it stays at 27.
const QString identifier = QStringLiteral("kqjL17yufvn9OVLyXYpvtyrFfak"); // 27 letters and digits

// Keeps the order of the texts, because choices() compares whole lists and a swapped candidate has
// to fail.
QList<QUrl> urls(const QStringList &texts)
{
    QList<QUrl> out;
    for (const QString &t : texts)
        out.append(QUrl(t));
    return out;
}

// Lets a data table write an absent URL as an empty string. The result is then no value at all,
// not an optional that holds an empty QUrl.
std::optional<QUrl> optionalUrl(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return QUrl(text);
}

// RGB32 takes four bytes a pixel, so the byte cost of a picture follows from its size: 100 by 100
// comes to 40,000.
QImage filled(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A task started now whose result the test collects later (while it moves the clock meanwhile).
template <class T>
struct Pending {
    // Kept apart from the value so that a test can poll for the end of the task without looking at
    // the result.
    bool done = false;
    // The loads here yield an optional image, so two levels are in play: an empty outer optional
    // means no result yet, while a filled outer one with an empty inner one means the load ended
    // without a picture.
    std::optional<T> value;
};

// Both parameters are taken by value and so live in the coroutine frame. The shared pointer keeps
// the result slot alive even when a failed check makes the test function return before the task
// ends.
template <class T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Pending<T>> into)
{
    // The result is stored before the flag is set, so whoever sees `done` can read `value`.
    into->value = co_await std::move(task);
    into->done = true;
}

} // namespace

// Each test sets routes on the fake service, calls the static functions of ArtworkCache, and then
// checks both the picture returned and the requests that the service recorded. The service lives
// for the whole run, while clock, sessions and cache contents are renewed around every data row.
// ArtworkCache and Clock hold global state that points at members of this object, so init()
// installs those pointers and cleanup() withdraws them before the objects go.
class ArtworkPipelineTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls these four by name: the TestCase pair once for the run, init() and cleanup()
    // around each test function and again around each of its data rows.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row,
    // so the two have to be renamed together.
    void originalArtwork_data();
    void originalArtwork();
    void choices_data();
    void choices();
    void bannerWidth_data();
    void bannerWidth();

    void proxyThenDirect_data();
    void proxyThenDirect();
    void proxyRedirectIsNotFollowed_data();
    void proxyRedirectIsNotFollowed();
    void slowProxyFallsBackAfterTheTimeout();
    void directSessionGoneWhileTheProxyWaits();
    void prominentArtworkUsesTheFeatureSession();
    void loadsToOneHostWaitForASlot();
    void abandonedLoadDoesNotHoldBackTheNext_data();
    void abandonedLoadDoesNotHoldBackTheNext();
    void skipsWhatCannotBeLoaded();
    void cacheKeysPerPixelLimit();
    void refusedImageStaysCachedAndIsNotFetchedAgain();
    void cancelledCallerGetsOnlyCacheHits();
    void costLimitEvicts();
    void urlCacheKeepsOnlySmallBodies_data();
    void urlCacheKeepsOnlySmallBodies();

    void decodesBounded_data();
    void decodesBounded();
    void scaledJpegMatchesTheReader_data();
    void scaledJpegMatchesTheReader();

private:
    // A film-site upload served by the fake service: "https://<film site>/wp-content/uploads/<name>".
    QUrl upload(const QString &name) const
    {
        // The name goes in as it is, so it should need no percent-encoding; the tests also append
        // it to the route path and the two must match.
        return QUrl(QStringLiteral("https://%1/wp-content/uploads/%2").arg(filmSite, name));
    }
    // An address on the service itself, which can be reached without a loopback manager. Tests
    // that set the sessions to null use these URLs.
    QUrl local(const QString &path) const { return m_service->url(path); }

    // Outlives every session made in init(), since the managers are bound to its port.
    std::unique_ptr<FakeService> m_service;
    // Time moves only when a test advances it, so request time-outs never depend on how fast the
    // machine is.
    std::unique_ptr<ManualClock> m_clock;
    // Lent to ArtworkCache as a plain pointer for proxy requests; this object keeps ownership, as
    // it does for the two sessions below.
    std::unique_ptr<QNetworkAccessManager> m_account;
    // Used for loads that pass false as the prominent argument; its `sent()` count shows which
    // session a load took.
    std::unique_ptr<LoopbackManager> m_ordinary;
    std::unique_ptr<LoopbackManager> m_prominent;
    // A 300 by 450 picture, smaller than the 700 pixel ordinary limit, so tests expect it back at
    // exactly that size.
    QByteArray m_jpeg;
};

void ArtworkPipelineTest::initTestCase()
{
    // Has to come before the first connection, because the service speaks TLS with a test
    // certificate that would otherwise be rejected.
    TestCertificates::installTrust();
    m_service = std::make_unique<FakeService>();
    // A failure in initTestCase() makes Qt Test skip every test function, so none of them runs
    // against a service that is not listening.
    QVERIFY(m_service->listen());
    m_jpeg = encode(drawArtwork({300, 450}, QColor(40, 70, 120), QColor(10, 15, 30), QStringLiteral("A")));
    QVERIFY(!m_jpeg.isEmpty());
}

// Builds a fresh world for each row, so counters, cookies and cached pictures of one row cannot
// satisfy the checks of the next.
void ArtworkPipelineTest::init()
{
    m_clock = std::make_unique<ManualClock>();
    // Installed before any load starts, so that each time-out is measured on this clock; it starts
    // at 0, which abandonedLoadDoesNotHoldBackTheNext() relies on.
    Clock::setShared(m_clock.get());
    // The account session carries the account's cookie to the proxy.
    m_account = std::make_unique<QNetworkAccessManager>();
    // Setting the cookie from the service's URL binds it to that host. The proxy is on the same
    // host, so proxy requests carry it and proxyThenDirect() can look for it.
    m_account->cookieJar()->setCookiesFromUrl({QNetworkCookie("session", "account-cookie")}, local(QStringLiteral("/")));
    ArtworkCache::configureProxy(local(QStringLiteral("/")), m_account.get());
    // New managers start with nothing sent and no open connections, so a test can compare `sent()`
    // with plain numbers.
    m_ordinary = std::make_unique<LoopbackManager>(m_service->port());
    m_prominent = std::make_unique<LoopbackManager>(m_service->port());
    ArtworkCache::useSessions(m_ordinary.get(), m_prominent.get());
    // The image cache is shared by the process; a picture left over from an earlier row would be
    // returned without any request.
    ArtworkCache::images().clear();
    m_service->clearRequests();
}

// Runs after a failed test too. The global pointers are cleared first and the objects they named
// are destroyed afterwards, so ArtworkCache and Clock are never left with a dangling pointer.
void ArtworkPipelineTest::cleanup()
{
    ArtworkCache::configureProxy({}, nullptr);
    ArtworkCache::useSessions(nullptr, nullptr);
    // costLimitEvicts() shrinks the limit to 100,000 bytes; without this line later tests would
    // lose their pictures to eviction.
    ArtworkCache::images().setCostLimit(ArtworkCache::imageCostLimit);
    ArtworkCache::images().clear();
    m_ordinary.reset();
    m_prominent.reset();
    m_account.reset();
    // Withdrawn before the clock is destroyed, for the same reason as the sessions above.
    Clock::setShared(nullptr);
    m_clock.reset();
}

// Runs after the last cleanup(), when the managers that talked to the service are already gone.
void ArtworkPipelineTest::cleanupTestCase() { m_service.reset(); }

// ---------------------------------------------------------------------------------------------
// Rewriting

void ArtworkPipelineTest::originalArtwork_data()
{
    // An empty `original` stands for "no rewrite", that is, a URL for which the function returns
    // no value.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("original");
    const QString up = QStringLiteral("https://%1/wp-content/uploads/2023/05/").arg(filmSite);
    QTest::newRow("size suffix removed") << up + "poster-300x450.jpg" << up + "poster.jpg";
    QTest::newRow("any host") << "https://cdn.example.org/wp-content/uploads/a-1x2.png"
                              << "https://cdn.example.org/wp-content/uploads/a.png";
    QTest::newRow("query and fragment kept") << up + "poster-300x450.jpg?v=2#top" << up + "poster.jpg?v=2#top";
    // Two size suffixes in one name: only -20x20, right before .webp, is removed, while the
    // earlier -10x10 stays part of the name.
    QTest::newRow("only before the final extension") << up + "a-10x10.b-20x20.webp" << up + "a-10x10.b.webp";
    QTest::newRow("no size suffix") << up + "poster.jpg" << QString();
    QTest::newRow("suffix not at the end") << up + "poster-300x450-final.jpg" << QString();
    // The same file name as in the first row, so the path alone is what prevents the rewrite.
    QTest::newRow("not an uploads path") << QStringLiteral("https://%1/images/poster-300x450.jpg").arg(filmSite)
                                         << QString();
}

void ArtworkPipelineTest::originalArtwork()
{
    QFETCH(QString, url);
    QFETCH(QString, original);
    const auto got = ArtworkCache::originalArtwork(QUrl(url));
    // No value is mapped to an empty string here, matching the empty cells of the table.
    QCOMPARE(got ? got->toString() : QString(), original);
}

// The expected lists follow one pattern. `sharp` holds rewritten candidates, best first: the
// picture by identifier on the image host if the film-site name carries one, then the upload
// without its size suffix. `fast` holds the URLs as they were passed in, the fallback last.
void ArtworkPipelineTest::choices_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<bool>("fullSize");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QStringList>("sharp");
    QTest::addColumn<QStringList>("fast");

    const QString up = QStringLiteral("https://%1/wp-content/uploads/2024/01/").arg(filmSite);
    const QString id = up + identifier + "-300x450.jpg";
    const QString original = up + identifier + ".jpg";
    // The size is left open as %1 and filled in per row, because the size chosen is what the two
    // flags change.
    const QString tmdb = QStringLiteral("https://image.tmdb.org/t/p/%1/") + identifier + ".jpg";
    const QString fallback = QStringLiteral("https://image.tmdb.org/t/p/w500/other.jpg");

    // The plain case takes w500. The next three rows show the other choices: either flag alone
    // raises it to w780, and both together ask for `original`.
    QTest::newRow("poster") << id << fallback << false << false << QStringList{tmdb.arg("w500"), original}
                            << QStringList{id, fallback};
    QTest::newRow("full-size poster") << id << QString() << true << false << QStringList{tmdb.arg("w780"), original}
                                      << QStringList{id};
    QTest::newRow("backdrop") << id << QString() << false << true << QStringList{tmdb.arg("w780"), original}
                              << QStringList{id};
    QTest::newRow("full-size backdrop") << id << QString() << true << true << QStringList{tmdb.arg("original"), original}
                                        << QStringList{id};
    // The unsized upload stays on the host it came from; only the candidate by identifier moves to
    // the image host.
    QTest::newRow("second film site") << QString(id).replace(filmSite, otherFilmSite) << QString() << false << false
                                      << QStringList{tmdb.arg("w500"), QString(original).replace(filmSite, otherFilmSite)}
                                      << QStringList{QString(id).replace(filmSite, otherFilmSite)};
    // Host names reach us canonical (lower case), so capitals name the same film site.
    QTest::newRow("film site in capitals") << QString(id).replace(filmSite, filmSite.toUpper()) << QString() << false
                                           << false << QStringList{tmdb.arg("w500"), original} << QStringList{id};
    // Host names have to match exactly. A subdomain is treated like a foreign host and gets no
    // candidate by identifier, only the unsized upload.
    QTest::newRow("subdomain of a film site") << QString(id).replace(filmSite, "img." + filmSite) << QString() << false
                                              << false << QStringList{QString(original).replace(filmSite, "img." + filmSite)}
                                              << QStringList{QString(id).replace(filmSite, "img." + filmSite)};
    QTest::newRow("other host") << QString(id).replace(filmSite, "example.org") << QString() << false << false
                                << QStringList{QString(original).replace(filmSite, "example.org")}
                                << QStringList{QString(id).replace(filmSite, "example.org")};
    // One character short of an identifier: the name is treated as ordinary and only loses its
    // size suffix.
    QTest::newRow("26 characters") << up + identifier.left(26) + "-300x450.jpg" << QString() << false << false
                                   << QStringList{up + identifier.left(26) + ".jpg"}
                                   << QStringList{up + identifier.left(26) + "-300x450.jpg"};
    QTest::newRow("28 characters") << up + identifier + "x-300x450.jpg" << QString() << false << false
                                   << QStringList{up + identifier + "x.jpg"} << QStringList{up + identifier + "x-300x450.jpg"};
    // 27 characters long, but the last is an underscore, so length alone does not make an
    // identifier.
    QTest::newRow("not letters and digits") << up + identifier.left(26) + "_-300x450.jpg" << QString() << false << false
                                            << QStringList{up + identifier.left(26) + "_.jpg"}
                                            << QStringList{up + identifier.left(26) + "_-300x450.jpg"};
    // A valid identifier is not enough without a size suffix: nothing is rewritten and the given
    // URL is the only candidate.
    QTest::newRow("identifier without size suffix") << up + identifier + ".jpg" << QString() << false << false
                                                    << QStringList{} << QStringList{up + identifier + ".jpg"};
    // Equal URLs appear once in `fast`, so a failing address is not tried twice.
    QTest::newRow("fallback equal to the url") << fallback << fallback << false << false << QStringList{}
                                               << QStringList{fallback};
    // A fallback is never rewritten into `sharp`; it is used as given.
    QTest::newRow("no url") << QString() << fallback << false << false << QStringList{} << QStringList{fallback};
    QTest::newRow("nothing") << QString() << QString() << false << false << QStringList{} << QStringList{};
}

void ArtworkPipelineTest::choices()
{
    QFETCH(QString, url);
    QFETCH(QString, fallback);
    QFETCH(bool, fullSize);
    QFETCH(bool, landscape);
    QFETCH(QStringList, sharp);
    QFETCH(QStringList, fast);
    const auto got = ArtworkCache::choices(optionalUrl(url), optionalUrl(fallback), fullSize, landscape);
    // QList compares element by element, so the order of the candidates is checked along with
    // their presence.
    QCOMPARE(got.sharp, urls(sharp));
    QCOMPARE(got.fast, urls(fast));
}

// The finite rows fit the width times 1.4, rounded up to a multiple of 160 and held between 960
// and 2240. For 700 that is 980, giving 1120.
void ArtworkPipelineTest::bannerWidth_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("pixels");
    QTest::newRow("0") << 0.0 << 960;
    QTest::newRow("500") << 500.0 << 960;
    QTest::newRow("700") << 700.0 << 1120;
    QTest::newRow("1000") << 1000.0 << 1440;
    // These two rows sit on either side of a step: 1028 times 1.4 is 1439.2, which rounds up to
    // 1440, while 1029 times 1.4 is 1440.6 and goes on to 1600.
    QTest::newRow("1028") << 1028.0 << 1440;
    QTest::newRow("1029") << 1029.0 << 1600;
    QTest::newRow("1200") << 1200.0 << 1760;
    QTest::newRow("1600") << 1600.0 << 2240;
    QTest::newRow("2000") << 2000.0 << 2240;
    // Far outside the range of int, where a direct conversion from double is undefined in C++; the
    // value has to be clamped while it is still a double.
    QTest::newRow("huge") << 1.0e300 << 2240;
    QTest::newRow("negative") << -40.0 << 960;
    // NaN compares false with everything, so a plain clamp can let it through; it has to end at
    // the minimum.
    QTest::newRow("nan") << std::nan("") << 960;
    // Infinity is not treated as a very large width: 1e300 gives the maximum of 2240, while
    // infinity gives the minimum of 960.
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 960;
    QTest::newRow("negative infinite") << -std::numeric_limits<double>::infinity() << 960;
}

void ArtworkPipelineTest::bannerWidth()
{
    QFETCH(double, width);
    QFETCH(int, pixels);
    QCOMPARE(ArtworkCache::bannerWidth(width), pixels);
}

// ---------------------------------------------------------------------------------------------
// Fetching

void ArtworkPipelineTest::proxyThenDirect_data()
{
    QTest::addColumn<int>("proxyStatus");
    QTest::addColumn<QByteArray>("proxyType");
    QTest::addColumn<QByteArray>("proxyBody");
    // Empty: the body's own length; "none": no Content-Length, the body ends with the connection.
    QTest::addColumn<QByteArray>("proxyDeclaredLength");
    QTest::addColumn<int>("directStatus");
    QTest::addColumn<QByteArray>("directType");
    QTest::addColumn<QByteArray>("directBody");
    QTest::addColumn<bool>("directAsked");
    QTest::addColumn<bool>("image");

    const QByteArray jpeg = encode(drawArtwork({120, 180}, QColor(200, 120, 40), QColor(60, 20, 10), QStringLiteral("B")));
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
    // A picture that decodes, padded after its end to the limit: only the length cap refuses it.
    const auto padded = [&jpeg](qint64 size) { return jpeg + QByteArray(int(size - jpeg.size()), '\0'); };
    // The limit is exclusive: a body of exactly `bodyLimit` bytes is refused and one byte less is
    // accepted.
    const QByteArray atLimit = padded(ArtworkCache::bodyLimit);
    const QByteArray underLimit = padded(ArtworkCache::bodyLimit - 1);
    // The direct route answers 404 here, so a picture can only have come from the proxy.
    QTest::newRow("proxy answers") << 200 << QByteArray("image/jpeg") << jpeg << QByteArray() << 404 << QByteArray()
                                   << QByteArray() << false << true;
    // The media type has to be compared without regard to case and without its parameters.
    QTest::newRow("proxy type with parameters") << 200 << QByteArray("Image/JPEG; q=1") << jpeg << QByteArray() << 404
                                                << QByteArray() << QByteArray() << false << true;
    QTest::newRow("proxy svg") << 200 << QByteArray("image/svg+xml") << svg << QByteArray() << 200
                               << QByteArray("image/jpeg") << jpeg << true << true;
    // The body is a perfectly good picture, so the declared type alone causes the refusal.
    QTest::newRow("proxy text") << 200 << QByteArray("text/plain") << jpeg << QByteArray() << 200
                                << QByteArray("image/jpeg") << jpeg << true << true;
    // Type and body are fine in this row, which leaves the status as the only reason to go on.
    QTest::newRow("proxy 404") << 404 << QByteArray("image/jpeg") << jpeg << QByteArray() << 200
                               << QByteArray("image/jpeg") << jpeg << true << true;
    QTest::newRow("proxy empty") << 200 << QByteArray("image/jpeg") << QByteArray() << QByteArray() << 200
                                 << QByteArray("image/jpeg") << jpeg << true << true;
    // Refused on the declared length alone: the 16 MiB that it promises never come.
    QTest::newRow("proxy declares too much") << 200 << QByteArray("image/jpeg") << jpeg << QByteArray("16777216") << 200
                                             << QByteArray("image/jpeg") << jpeg << true << true;
    QTest::newRow("proxy body at the limit") << 200 << QByteArray("image/jpeg") << atLimit << QByteArray() << 200
                                             << QByteArray("image/jpeg") << jpeg << true << true;
    // Without a declared length only what arrives is counted.
    QTest::newRow("undeclared proxy body at the limit") << 200 << QByteArray("image/jpeg") << atLimit
                                                        << QByteArray("none") << 200 << QByteArray("image/jpeg")
                                                        << jpeg << true << true;
    QTest::newRow("undeclared proxy body under the limit") << 200 << QByteArray("image/jpeg") << underLimit
                                                           << QByteArray("none") << 404 << QByteArray()
                                                           << QByteArray() << false << true;
    // The type rule applies to the proxy only: the same text/plain that was refused there is
    // accepted from the image's host if the bytes decode.
    QTest::newRow("direct of any type") << 500 << QByteArray("image/jpeg") << QByteArray() << QByteArray() << 200
                                        << QByteArray("text/plain") << jpeg << true << true;
    // The length limit, in contrast, binds both ways of fetching, and with no further source the
    // load ends empty.
    QTest::newRow("direct body at the limit") << 500 << QByteArray() << QByteArray() << QByteArray() << 200
                                              << QByteArray("image/jpeg") << atLimit << true << false;
    QTest::newRow("both fail") << 502 << QByteArray() << QByteArray() << QByteArray() << 404 << QByteArray()
                               << QByteArray() << true << false;
    // A successful direct answer still counts as a failure when the decoder makes nothing of it.
    QTest::newRow("bytes that do not decode") << 404 << QByteArray() << QByteArray() << QByteArray() << 200
                                              << QByteArray("image/jpeg") << QByteArray("not a picture") << true << false;
}

void ArtworkPipelineTest::proxyThenDirect()
{
    QFETCH(int, proxyStatus);
    QFETCH(QByteArray, proxyType);
    QFETCH(QByteArray, proxyBody);
    QFETCH(QByteArray, proxyDeclaredLength);
    QFETCH(int, directStatus);
    QFETCH(QByteArray, directType);
    QFETCH(QByteArray, directBody);
    QFETCH(bool, directAsked);
    QFETCH(bool, image);

    // A path of its own for each row keeps the request counts apart. The spaces of the row name
    // become hyphens so that the URL and the route read the same without encoding.
    const QString name = QStringLiteral("row-%1.jpg").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    const QUrl url = upload(name);

    FakeService::Response proxy;
    proxy.status = proxyStatus;
    proxy.body = proxyBody;
    if (!proxyType.isEmpty())
        proxy.header("Content-Type", proxyType);
    // Three cases: "none" leaves the header out, a number replaces the true length, and an empty
    // cell adds nothing, so the service can declare the real one.
    if (proxyDeclaredLength == "none")
        proxy.undeclaredLength = true;
    else if (!proxyDeclaredLength.isEmpty())
        proxy.header("Content-Length", proxyDeclaredLength);
    m_service->route("GET", QStringLiteral("/api/image"), proxy);
    FakeService::Response direct;
    direct.status = directStatus;
    direct.body = directBody;
    if (!directType.isEmpty())
        direct.header("Content-Type", directType);
    m_service->route("GET", QStringLiteral("/wp-content/uploads/") + name, direct);

    const auto got = awaitTask(ArtworkCache::image({url}, ArtworkCache::ordinaryPixels, false), 20000);
    QCOMPARE(got.has_value(), image);

    // The proxy is asked first, with the whole image URL encoded and the account's cookie.
    const auto proxied = m_service->requests("GET", QStringLiteral("/api/image"));
    // QCOMPARE leaves the function on a mismatch, which is what makes reading element 0 below
    // valid.
    QCOMPARE(proxied.size(), 1);
    // Colons and slashes are encoded as well, so the query starts with url=https%3A%2F%2F and a
    // query inside the image URL could not be mistaken for one of the proxy's own parameters.
    QCOMPARE(proxied[0].rawQuery, "url=" + QUrl::toPercentEncoding(url.toString()));
    QVERIFY(proxied[0].header("Cookie").contains("session=account-cookie"));
    const auto directs = m_service->requests("GET", QStringLiteral("/wp-content/uploads/") + name);
    QCOMPARE(directs.size(), directAsked ? 1 : 0);
    if (directAsked) {
        // The direct request is addressed to loopback, so the film-site host it was meant for is
        // checked through this header.
        QCOMPARE(directs[0].header("X-Original-Host"), filmSite.toUtf8());
        // The account's cookie belongs to the proxy session and must not reach an image host.
        QVERIFY(!directs[0].header("Cookie").contains("account-cookie"));
    }
    // A picture that was loaded is also stored, and a failed load leaves no entry behind.
    QCOMPARE(ArtworkCache::cached({url}, ArtworkCache::ordinaryPixels).has_value(), image);
}

// Qt 6 follows redirects from https to https by default, to the same host as well as to another,
// so both kinds need a row.
void ArtworkPipelineTest::proxyRedirectIsNotFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("host"); // where the redirect points, on the fake service's port
    QTest::newRow("302 to another host") << 302 << QStringLiteral("localhost");
    QTest::newRow("301 to the same host") << 301 << QStringLiteral("127.0.0.1");
}

void ArtworkPipelineTest::proxyRedirectIsNotFollowed()
{
    QFETCH(int, status);
    QFETCH(QString, host);
    const QString name = QStringLiteral("moved-%1.jpg").arg(status);
    const QUrl url = upload(name);
    const QString target = QStringLiteral("/art/redirected-%1.jpg").arg(status);
    FakeService::Response moved;
    moved.status = status;
    moved.header("Location", QStringLiteral("https://%1:%2%3").arg(host).arg(m_service->port()).arg(target).toUtf8());
    m_service->route("GET", QStringLiteral("/api/image"), moved);
    // The target holds a real picture. If the redirect were followed the load would still succeed,
    // and only the request counts below would reveal it.
    serveImage(*m_service, target, m_jpeg);
    serveImage(*m_service, QStringLiteral("/wp-content/uploads/") + name, m_jpeg);

    const auto got = awaitTask(ArtworkCache::image({url}, ArtworkCache::ordinaryPixels, false), 20000);
    QVERIFY(got && !got->isNull());
    // The account's cookie store goes nowhere the proxy points: the 3xx is a failed proxy answer.
    QCOMPARE(m_service->count("GET", QStringLiteral("/api/image")), 1);
    QCOMPARE(m_service->count("GET", target), 0);
    QCOMPARE(m_service->count("GET", QStringLiteral("/wp-content/uploads/") + name), 1);
}

// Walks the clock up to the time-out in two steps to pin the exact moment at which the load gives
// up on the proxy.
void ArtworkPipelineTest::slowProxyFallsBackAfterTheTimeout()
{
    const QUrl url = upload(QStringLiteral("slow.jpg"));
    FakeService::Response stall;
    // The service accepts the request but never answers, so only the time-out can end the wait.
    stall.stall = true;
    m_service->route("GET", QStringLiteral("/api/image"), stall);
    serveImage(*m_service, QStringLiteral("/wp-content/uploads/slow.jpg"), m_jpeg);

    auto pending = std::make_shared<Pending<std::optional<QImage>>>();
    // Detached instead of awaited, because the test has to move the clock while the load is still
    // running.
    detach(collect(ArtworkCache::image({url}, ArtworkCache::ordinaryPixels, false), pending));
    QTRY_COMPARE(m_service->count("GET", QStringLiteral("/api/image")), 1);
    // The time-out must already be sleeping on the manual clock before the clock moves, or the
    // steps below would not count toward it.
    QVERIFY(m_clock->waitForSleepers());
    // Short of the time-out the proxy is still awaited.
    m_clock->advance(ArtworkCache::requestTimeoutMs - 1);
    // Gives the event loop 50 ms of real time, enough for a fallback that came too early to show
    // up in the checks below.
    QTest::qWait(50);
    QVERIFY(!pending->done);
    QCOMPARE(m_service->count("GET", QStringLiteral("/wp-content/uploads/slow.jpg")), 0);
    // Brings the total to exactly `requestTimeoutMs`, so the time-out fires on reaching its limit
    // and not one step later.
    m_clock->advance(1);
    QTRY_VERIFY(pending->done);
    // The first test asks whether a result arrived, the second whether it holds a picture.
    QVERIFY(pending->value && *pending->value);
    QCOMPARE((*pending->value)->size(), QSize(300, 450));
    QCOMPARE(m_service->count("GET", QStringLiteral("/wp-content/uploads/slow.jpg")), 1);
}

void ArtworkPipelineTest::directSessionGoneWhileTheProxyWaits()
{
    const QUrl url = upload(QStringLiteral("session-gone.jpg"));
    FakeService::Response stall;
    stall.stall = true;
    m_service->route("GET", QStringLiteral("/api/image"), stall);
    serveImage(*m_service, QStringLiteral("/wp-content/uploads/session-gone.jpg"), m_jpeg);

    auto pending = std::make_shared<Pending<std::optional<QImage>>>();
    detach(collect(ArtworkCache::image({url}, ArtworkCache::ordinaryPixels, false), pending));
    QTRY_COMPARE(m_service->count("GET", QStringLiteral("/api/image")), 1);
    QVERIFY(m_clock->waitForSleepers());
    // The window's sessions close while the proxy is awaited; its time-out then ends the load
    // without a request on the session that went.
    m_ordinary.reset();
    m_clock->advance(ArtworkCache::requestTimeoutMs);
    QTRY_VERIFY(pending->done);
    // The load does finish, with an empty result, rather than hanging or trying another session.
    QVERIFY(pending->value && !*pending->value);
    QCOMPARE(m_service->count("GET", QStringLiteral("/wp-content/uploads/session-gone.jpg")), 0);
}

void ArtworkPipelineTest::prominentArtworkUsesTheFeatureSession()
{
    // Without a proxy every fetch goes directly to the image URL.
    ArtworkCache::configureProxy({}, nullptr);
    serveImage(*m_service, QStringLiteral("/wp-content/uploads/feature.jpg"), m_jpeg);
    QVERIFY(awaitTask(ArtworkCache::image({upload(QStringLiteral("feature.jpg"))}, ArtworkCache::bannerPixels, true)));
    QCOMPARE(m_prominent->sent(), 1);
    QCOMPARE(m_ordinary->sent(), 0);
    QCOMPARE(m_service->count("GET", QStringLiteral("/api/image")), 0);
    // The same picture with another pixel limit has its own cache key, so this call fetches again
    // and can be counted on the other session.
    QVERIFY(awaitTask(ArtworkCache::image({upload(QStringLiteral("feature.jpg"))}, ArtworkCache::ordinaryPixels, false)));
    QCOMPARE(m_ordinary->sent(), 1);
}

// Starts two loads more than a host has slots. One of the two gives up in the queue and the other
// must inherit the first slot that comes free.
void ArtworkPipelineTest::loadsToOneHostWaitForASlot()
{
    // Without a proxy every load goes directly to the one film-site host, which never answers.
    ArtworkCache::configureProxy({}, nullptr);
    FakeService::Response stall;
    stall.stall = true;
    const int width = ArtworkCache::prominentLoadsPerHost;
    auto path = [](int i) { return QStringLiteral("/wp-content/uploads/held-%1.jpg").arg(i); };
    QList<CancelToken> tokens;
    QList<std::shared_ptr<Pending<std::optional<QImage>>>> loads;
    // The index ties route, token and result together: 0 to width - 1 take the slots, width is
    // next in line, and width + 1 is last.
    for (int i = 0; i < width + 2; ++i) {
        m_service->route("GET", path(i), stall);
        tokens.append(CancelToken());
        loads.append(std::make_shared<Pending<std::optional<QImage>>>());
        // upload() adds the directory itself, so only the last part of the path is passed on.
        detach(collect(ArtworkCache::image({upload(path(i).section('/', -1))}, ArtworkCache::bannerPixels, true, {},
                                           tokens.last()),
                       loads.last()));
    }
    // Counts what has arrived at the service, not what was started, because a queued load is
    // visible only by its absence there.
    auto sent = [&] {
        int n = 0;
        for (int i = 0; i < width + 2; ++i)
            n += m_service->count("GET", path(i));
        return n;
    };
    QTRY_COMPARE(sent(), width);
    // A load that gives up while it waits never asks.
    tokens[width + 1].cancel();
    // The load ends while all slots are still held, so giving up does not depend on getting a
    // turn.
    QTRY_VERIFY(loads[width + 1]->done);
    // A load that ends hands its slot to the next in line, and only to it.
    tokens[0].cancel();
    QTRY_COMPARE(m_service->count("GET", path(width)), 1);
    // Leaves time for a surplus request to arrive; without the pause the next two checks could
    // pass merely by being early.
    QTest::qWait(50);
    QCOMPARE(sent(), width + 1);
    QCOMPARE(m_service->count("GET", path(width + 1)), 0);

    // The stalled requests would never end by themselves and the clock stands still, so each load
    // is cancelled and awaited before the sessions are destroyed. Two of the tokens have been
    // cancelled before, and cancelling again must be harmless.
    for (const CancelToken &token : tokens)
        token.cancel();
    for (const auto &load : loads)
        QTRY_VERIFY(load->done);
}

void ArtworkPipelineTest::abandonedLoadDoesNotHoldBackTheNext_data()
{
    QTest::addColumn<bool>("proxied");
    QTest::newRow("direct") << false;
    QTest::newRow("through the proxy") << true;
}

void ArtworkPipelineTest::abandonedLoadDoesNotHoldBackTheNext()
{
    // A title page replaced at once: its load to a host gives up while the session is still
    // connecting there, and the next page's load to the same host must go out at once. The clock
    // stands still, so only a prompt answer ends the second load.
    QFETCH(bool, proxied);
    if (proxied)
        serveImage(*m_service, QStringLiteral("/api/image"), m_jpeg);
    else
        ArtworkCache::configureProxy({}, nullptr);
    // Both pictures are available in both rows, so a missing result cannot be blamed on the
    // service.
    serveImage(*m_service, QStringLiteral("/wp-content/uploads/first.jpg"), m_jpeg);
    serveImage(*m_service, QStringLiteral("/wp-content/uploads/second.jpg"), m_jpeg);

    CancelToken abandoned;
    auto first = std::make_shared<Pending<std::optional<QImage>>>();
    auto second = std::make_shared<Pending<std::optional<QImage>>>();
    detach(collect(ArtworkCache::image({upload(QStringLiteral("first.jpg"))}, ArtworkCache::fullSizePixels, true, {},
                                       abandoned),
                   first));
    detach(collect(ArtworkCache::image({upload(QStringLiteral("second.jpg"))}, ArtworkCache::fullSizePixels, true),
                   second));
    // The event loop has not run since the two loads started, so no answer can have come in: the
    // first load is dropped at its earliest stage, with the second already behind it.
    abandoned.cancel();

    QTRY_VERIFY(first->done);
    // Although first.jpg could be served, the cancelled load must end without a picture.
    QVERIFY(first->value && !*first->value);
    QTRY_VERIFY(second->done);
    QVERIFY(second->value && *second->value);
    QCOMPARE((*second->value)->size(), QSize(300, 450));
    // Through the proxy the image host is not asked at all; without it there is exactly one
    // request and no repeat.
    QCOMPARE(m_service->count("GET", QStringLiteral("/wp-content/uploads/second.jpg")), proxied ? 0 : 1);
    // The clock never moved, so no time-out can have freed the second load.
    QCOMPARE(m_clock->monotonicMs(), 0);
}

void ArtworkPipelineTest::skipsWhatCannotBeLoaded()
{
    serveImage(*m_service, QStringLiteral("/plain.jpg"), m_jpeg);
    QUrl plain = local(QStringLiteral("/plain.jpg"));
    // The picture exists at this path and is loaded over TLS further down, so the scheme is the
    // only reason to skip it here.
    plain.setScheme(QStringLiteral("http"));
    QVERIFY(!awaitTask(ArtworkCache::image({}, ArtworkCache::ordinaryPixels, false)));
    QVERIFY(!awaitTask(ArtworkCache::image({plain, QUrl(QStringLiteral("ftp://example.org/a.jpg"))},
                                           ArtworkCache::ordinaryPixels, false)));
    // Counts requests to any path: unsupported schemes are dropped before the proxy or a host is
    // asked.
    QCOMPARE(m_service->requests().size(), 0);

    // A candidate that yields nothing gives way to the next one.
    ArtworkCache::useSessions(nullptr, nullptr);
    // The first candidate has no picture behind it. The failure stays inside the loop over the
    // candidates, and the caller sees only the second one's picture.
    const auto got = awaitTask(ArtworkCache::image({local(QStringLiteral("/missing.jpg")), local(QStringLiteral("/plain.jpg"))},
                                                   ArtworkCache::ordinaryPixels, false));
    QVERIFY(got);
    QCOMPARE(got->size(), QSize(300, 450));
}

// One picture loaded with two limits must give two independent entries, each found only under its
// own limit.
void ArtworkPipelineTest::cacheKeysPerPixelLimit()
{
    ArtworkCache::useSessions(nullptr, nullptr);
    const QByteArray big = encode(drawArtwork({1200, 1800}, QColor(60, 140, 90), QColor(10, 40, 30), QStringLiteral("C")));
    serveImage(*m_service, QStringLiteral("/big.jpg"), big);
    const QUrl url = local(QStringLiteral("/big.jpg"));
    const auto small = awaitTask(ArtworkCache::image({url}, ArtworkCache::ordinaryPixels, false));
    const auto large = awaitTask(ArtworkCache::image({url}, ArtworkCache::fullSizePixels, true));
    QVERIFY(small && large);
    // The limit applies to the longer side and the other is rounded: 1200 times 700 / 1800 is
    // 466.7, giving 467. With 1600 it is 1066.7, giving 1067.
    QCOMPARE(small->size(), QSize(467, 700));
    QCOMPARE(large->size(), QSize(1067, 1600));
    // The limit comes first in the key, parted by a bar, so the same URL at another size cannot
    // collide.
    QCOMPARE(ArtworkCache::cacheKey(700, url), "700|" + url.toString());
    QVERIFY(ArtworkCache::images().contains("700|" + url.toString()));
    QVERIFY(ArtworkCache::images().contains("1600|" + url.toString()));
    QCOMPARE(ArtworkCache::images().count(), 2);
    // The total has to equal the sum of the entries, or eviction would start too early or too
    // late.
    QCOMPARE(ArtworkCache::images().totalCost(), ArtworkCache::ImageCache::costOf(*small)
                                                     + ArtworkCache::ImageCache::costOf(*large));
    // Counts bytes per line rather than width times depth, so padding at the end of a row is
    // included.
    QCOMPARE(ArtworkCache::ImageCache::costOf(*small), qsizetype(small->bytesPerLine()) * small->height());
    // The larger of the two stored copies does not stand in for a missing size; a lookup matches
    // the exact limit only.
    QVERIFY(!ArtworkCache::cached({url}, 2560));

    // The cache answers before any network work.
    const int before = m_service->requests().size();
    QVERIFY(awaitTask(ArtworkCache::image({url}, ArtworkCache::ordinaryPixels, false)));
    QCOMPARE(m_service->requests().size(), before);
}

// A caller can reject a picture through a predicate. This checks that rejection belongs to the
// call and not to the cache entry.
void ArtworkPipelineTest::refusedImageStaysCachedAndIsNotFetchedAgain()
{
    ArtworkCache::useSessions(nullptr, nullptr);
    serveImage(*m_service, QStringLiteral("/narrow.jpg"), m_jpeg);
    serveImage(*m_service, QStringLiteral("/other.jpg"),
               encode(drawArtwork({90, 60}, QColor(160, 40, 60), QColor(30, 5, 20), QStringLiteral("D"))));
    const QList<QUrl> list{local(QStringLiteral("/narrow.jpg")), local(QStringLiteral("/other.jpg"))};
    // Refuses the 300 by 450 picture and accepts the 90 by 60 one, so the load has to move on to
    // the second URL.
    const auto wide = [](const QImage &image) { return image.width() > image.height(); };

    const auto first = awaitTask(ArtworkCache::image(list, ArtworkCache::ordinaryPixels, false, wide));
    QVERIFY(first);
    QCOMPARE(first->size(), QSize(90, 60));
    // The refused picture was stored before the test and is refused again from the cache.
    QVERIFY(ArtworkCache::images().contains(ArtworkCache::cacheKey(700, list[0])));
    const auto again = awaitTask(ArtworkCache::image(list, ArtworkCache::ordinaryPixels, false, wide));
    QVERIFY(again);
    QCOMPARE(again->size(), QSize(90, 60));
    // Still one request each after two complete loads: the second load took both pictures from the
    // cache, including the one it refused.
    QCOMPARE(m_service->count("GET", QStringLiteral("/narrow.jpg")), 1);
    QCOMPARE(m_service->count("GET", QStringLiteral("/other.jpg")), 1);

    // `cached` takes the first hit in list order, accepting whatever it finds.
    QCOMPARE(ArtworkCache::cached(list, 700)->size(), QSize(300, 450));
    QCOMPARE(ArtworkCache::cached({list[1], list[0]}, 700)->size(), QSize(90, 60));
}

// Cancellation forbids network work but not a look into the cache. The same cancelled token is
// used before and after the picture is stored, to show both sides.
void ArtworkPipelineTest::cancelledCallerGetsOnlyCacheHits()
{
    ArtworkCache::useSessions(nullptr, nullptr);
    serveImage(*m_service, QStringLiteral("/hit.jpg"), m_jpeg);
    const QUrl hit = local(QStringLiteral("/hit.jpg"));
    const QUrl miss = local(QStringLiteral("/miss.jpg"));
    CancelToken token;
    token.cancel();
    // Neither URL is cached yet, so nothing is returned, and even the picture that could be served
    // is not requested.
    QVERIFY(!awaitTask(ArtworkCache::image({miss, hit}, 700, false, {}, token)));
    QCOMPARE(m_service->requests().size(), 0);

    // Loaded without the token, only to fill the cache.
    QVERIFY(awaitTask(ArtworkCache::image({hit}, 700, false)));
    // The missing URL is passed over without a request, and the stored one behind it is still
    // found.
    const auto got = awaitTask(ArtworkCache::image({miss, hit}, 700, false, {}, token));
    QVERIFY(got);
    QCOMPARE(m_service->count("GET", QStringLiteral("/miss.jpg")), 0);

    // Cancelled while the request is under way: nothing is stored.
    FakeService::Response stall;
    stall.stall = true;
    m_service->route("GET", QStringLiteral("/stalled.jpg"), stall);
    CancelToken later;
    auto pending = std::make_shared<Pending<std::optional<QImage>>>();
    detach(collect(ArtworkCache::image({local(QStringLiteral("/stalled.jpg"))}, 700, false, {}, later), pending));
    // Waits for the request to reach the service, so that the cancellation hits a transfer under
    // way and not a load that has not begun.
    QTRY_COMPARE(m_service->count("GET", QStringLiteral("/stalled.jpg")), 1);
    later.cancel();
    QTRY_VERIFY(pending->done);
    QVERIFY(pending->value && !*pending->value);
    QVERIFY(!ArtworkCache::cached({local(QStringLiteral("/stalled.jpg"))}, 700));
}

// Drives the cache directly with pictures of known cost to show that it drops the entry unused for
// longest, not the oldest.
void ArtworkPipelineTest::costLimitEvicts()
{
    // 96 MiB. cleanup() restores this value after every row, so the check holds whatever ran
    // before.
    QCOMPARE(ArtworkCache::images().costLimit(), qsizetype(100'663'296));
    const QImage tile = filled({100, 100}, Qt::red); // 40,000 bytes
    const qsizetype cost = ArtworkCache::ImageCache::costOf(tile);
    QCOMPARE(cost, qsizetype(40'000));
    // Two and a half tiles, 100,000 bytes: two tiles take 80,000 and fit, a third would make
    // 120,000 and forces one out.
    ArtworkCache::images().setCostLimit(cost * 5 / 2);
    ArtworkCache::images().insert(QStringLiteral("700|a"), tile);
    ArtworkCache::images().insert(QStringLiteral("700|b"), tile);
    // Reading counts as a use, so b becomes the next to go although a was inserted first.
    QVERIFY(ArtworkCache::images().object(QStringLiteral("700|a"))); // a is now the most recently used
    ArtworkCache::images().insert(QStringLiteral("700|c"), tile);
    QVERIFY(ArtworkCache::images().totalCost() <= cost * 5 / 2);
    QVERIFY(ArtworkCache::images().contains(QStringLiteral("700|a")));
    QVERIFY(!ArtworkCache::images().contains(QStringLiteral("700|b")));
    QVERIFY(ArtworkCache::images().contains(QStringLiteral("700|c")));
    // An entry larger than the whole limit is not kept.
    ArtworkCache::images().insert(QStringLiteral("700|huge"), filled({200, 200}, Qt::blue));
    QVERIFY(!ArtworkCache::images().contains(QStringLiteral("700|huge")));
}

// The rows separate what is known from the header, before any byte arrives, from what shows only
// while the body is written.
void ArtworkPipelineTest::urlCacheKeepsOnlySmallBodies_data()
{
    QTest::addColumn<qint64>("declared"); // Content-Length, or -1 for none
    QTest::addColumn<qint64>("received");
    QTest::addColumn<bool>("kept");
    // The capacity is 2,000 bytes, so the largest body kept is 100.
    QTest::newRow("small") << qint64(100) << qint64(100) << true;
    QTest::newRow("small, undeclared") << qint64(-1) << qint64(100) << true;
    // One byte past the largest body kept.
    QTest::newRow("declared too large") << qint64(101) << qint64(101) << false;
    // Only the length received shows the size: the copy is dropped as it passes the limit.
    QTest::newRow("undeclared, too large") << qint64(-1) << qint64(1'500) << false;
}

void ArtworkPipelineTest::urlCacheKeepsOnlySmallBodies()
{
    QFETCH(qint64, declared);
    QFETCH(qint64, received);
    QFETCH(bool, kept);
    MemoryNetworkCache cache(2'000);
    const QUrl url(QStringLiteral("https://127.0.0.1/poster.jpg"));
    QNetworkCacheMetaData metaData;
    metaData.setUrl(url);
    metaData.setSaveToDisk(true);
    // With -1 the header is left out, and the cache has to learn the size from the writes.
    if (declared >= 0)
        metaData.setRawHeaders({{"Content-Length", QByteArray::number(declared)}});
    // A null device is how a QNetworkAbstractCache declines to store a reply, so it is a valid
    // outcome here and not an error.
    QIODevice *device = cache.prepare(metaData);
    if (device) {
        // Written in pieces, as a reply arrives.
        for (qint64 at = 0; at < received; at += 50)
            QCOMPARE(device->write(QByteArray(int(qMin<qint64>(50, received - at)), 'x')), qMin<qint64>(50, received - at));
        // Called for a dropped body too, as the caller cannot tell; nothing may be stored then.
        cache.insert(device);
    }
    QCOMPARE(cache.cacheSize(), kept ? received : 0);
    // data() hands over a device that the caller has to delete, hence the owning pointer.
    const std::unique_ptr<QIODevice> stored(cache.data(url));
    QCOMPARE(bool(stored), kept);
    if (stored)
        QCOMPARE(stored->readAll(), QByteArray(int(received), 'x'));
}

// ---------------------------------------------------------------------------------------------
// Decoding

void ArtworkPipelineTest::decodesBounded_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("limit");
    // What Qt's readers may allocate, in MiB: for JPEG far below the picture's full size, so only a
    // decode that scales in the reader succeeds; for the others above our own whole-decode bound,
    // so that the bound, not Qt's limit, is what refuses.
    QTest::addColumn<int>("allocationMiB");
    QTest::addColumn<QSize>("thumbnail"); // invalid: no image
    // At four bytes a pixel the whole picture takes 216,000,000 bytes, against 41,943,040 in 40
    // MiB. The short side becomes 6000 times 700 / 9000, which is 466.7 and rounds to 467.
    QTest::newRow("huge jpeg") << "jpg" << QSize(6000, 9000) << 700 << 40 << QSize(467, 700);
    // 6000 times 2560 / 9000 is 1706.7, giving 1707; a result of that size needs about 17.5
    // million bytes and fits the allowance.
    QTest::newRow("huge jpeg, banner limit") << "jpg" << QSize(6000, 9000) << 2560 << 40 << QSize(1707, 2560);
    // The limit is an upper bound and not a target, so a smaller picture keeps its size.
    QTest::newRow("small jpeg is not enlarged") << "jpg" << QSize(300, 450) << 700 << 40 << QSize(300, 450);
    QTest::newRow("png within the whole-decode bound") << "png" << QSize(900, 600) << 700 << 128 << QSize(700, 467);
    // 64,000,000 bytes at four a pixel, while the refused row below needs 80,000,000; the bound
    // lies between them. Both stay under the 134,217,728 bytes Qt may allocate here.
    QTest::newRow("png just within the whole-decode bound") << "png" << QSize(4000, 4000) << 700 << 128
                                                            << QSize(700, 700);
    QTest::newRow("png past the whole-decode bound") << "png" << QSize(5000, 4000) << 700 << 128 << QSize();
}

void ArtworkPipelineTest::decodesBounded()
{
    QFETCH(QString, format);
    QFETCH(QSize, size);
    QFETCH(int, limit);
    QFETCH(int, allocationMiB);
    QFETCH(QSize, thumbnail);
    // Guards the table: for formats other than JPEG, Qt's allowance has to exceed our own bound,
    // or a refusal would not tell which of the two caused it.
    QVERIFY(allocationMiB * 1024ll * 1024 > ArtworkCache::fullDecodeLimit || format == QLatin1String("jpg"));
    const QByteArray bytes = ffmpegPicture(size, format);
    QVERIFY2(!bytes.isEmpty(), "ffmpeg made no picture");

    // The allocation limit is one setting for the whole process, so the old value is saved before
    // it is changed.
    const int allocationLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(allocationMiB);
    // A guard and not a plain call at the end, because a failing check returns early and would
    // leave the limit changed for the tests that follow.
    const auto restore = qScopeGuard([allocationLimit] { QImageReader::setAllocationLimit(allocationLimit); });
    const bool holdable = qint64(size.width()) * size.height() * 4 <= allocationMiB * 1024ll * 1024;
    // The row's premise: a picture past Qt's limit cannot be read whole, one within it can.
    QCOMPARE(QImage::fromData(bytes).isNull(), !holdable);

    // Goes through the task version of the decoder; the next test calls the direct one.
    const auto decoded = awaitTask(ArtworkCache::decodeDetached(bytes, limit));
    QCOMPARE(decoded.has_value(), thumbnail.isValid());
    if (decoded)
        QCOMPARE(decoded->size(), thumbnail);
}

// Sizes are given after turning: EXIF values 5 to 8 swap the sides, so the portrait source comes
// out as 700 by 467.
void ArtworkPipelineTest::scaledJpegMatchesTheReader_data()
{
    QTest::addColumn<int>("orientation"); // the EXIF value; 0 for none
    QTest::addColumn<int>("limit");
    QTest::addColumn<QSize>("thumbnail");
    QTest::newRow("upright") << 0 << 700 << QSize(467, 700);
    // JPEG decoders can shrink by eighths while decoding. The smallest that still covers 700 of
    // 1800 pixels is 4/8, which leaves 900; for 500 it is 3/8, which leaves 675 and is not a plain
    // halving.
    QTest::newRow("upright, an eighth not a power of two") << 0 << 500 << QSize(333, 500);
    QTest::newRow("mirrored") << 2 << 700 << QSize(467, 700);
    QTest::newRow("half turn") << 3 << 700 << QSize(467, 700);
    QTest::newRow("transposed") << 5 << 700 << QSize(700, 467);
    QTest::newRow("quarter turn") << 6 << 700 << QSize(700, 467);
    QTest::newRow("three quarter turn") << 8 << 700 << QSize(700, 467);
}

void ArtworkPipelineTest::scaledJpegMatchesTheReader()
{
    // A colour JPEG is decoded to its thumbnail by our own scaling: the picture must be the one
    // Qt's reader gives, turned the same way.
    QFETCH(int, orientation);
    QFETCH(int, limit);
    QFETCH(QSize, thumbnail);
    // Four differently coloured quarters, so that any wrong turn or mirror shows.
    QImage source(1200, 1800, QImage::Format_RGB32);
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the image is encoded.
        QPainter p(&source);
        p.fillRect(0, 0, 600, 900, QColor(220, 40, 40));
        p.fillRect(600, 0, 600, 900, QColor(40, 200, 60));
        p.fillRect(0, 900, 600, 900, QColor(40, 60, 210));
        p.fillRect(600, 900, 600, 900, QColor(230, 220, 50));
    }
    QByteArray bytes = encode(source, "JPEG", 90);
    if (orientation > 0) {
        // An EXIF segment with only the orientation, straight after the start marker.
        QByteArray exif = QByteArray::fromHex("ffe10022457869660000" "4d4d002a00000008" "0001" "011200030000000100")
                        + char(orientation) + QByteArray::fromHex("0000" "00000000");
        // The segment states its own length, so a byte too many or too few would make readers lose
        // their place in the file.
        QCOMPARE(exif.size(), 36);
        // The start marker takes the first two bytes, hence offset 2. This has to happen before
        // the buffer below is opened on the same bytes.
        bytes.insert(2, exif);
    }
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    // QImageReader does not turn pictures by their EXIF value unless it is told to.
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    const double factor = double(limit) / qMax(declared.width(), declared.height());
    // Qt scales first and turns afterwards, so the size is given for the stored, unturned picture:
    // 467 by 700 comes out as 700 by 467 with orientation 6.
    reader.setScaledSize(QSize(int(std::lround(declared.width() * factor)), int(std::lround(declared.height() * factor))));
    // Converted so that each pixel can be read as a QRgb below. A failed read gives a null image,
    // which the size check catches.
    const QImage expected = reader.read().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(expected.size(), thumbnail);

    const auto decoded = ArtworkCache::decodeThumbnail(bytes, limit);
    QVERIFY(decoded);
    // The loops below use the size of `got` to index into `expected` too, so equal sizes are a
    // condition for reading within bounds.
    QCOMPARE(decoded->size(), thumbnail);
    const QImage got = decoded->convertToFormat(QImage::Format_RGB32);
    qint64 difference = 0;
    for (int y = 0; y < got.height(); ++y) {
        // Both images are RGB32 with four bytes a pixel, which is what allows a row to be read as
        // an array of QRgb.
        const auto *a = reinterpret_cast<const QRgb *>(got.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
        for (int x = 0; x < got.width(); ++x)
            difference += qAbs(qRed(a[x]) - qRed(b[x])) + qAbs(qGreen(a[x]) - qGreen(b[x])) + qAbs(qBlue(a[x]) - qBlue(b[x]));
    }
    // Both average the pixels they cover; only the edges between the quarters may differ a little.
    const double mean = double(difference) / (3.0 * got.width() * got.height());
    // The margin is wide: with left and right swapped, the upper quarters would differ by 360 / 3
    // = 120 and the lower ones by 510 / 3 = 170 a channel, a mean of about 145 against the 2
    // allowed.
    QVERIFY2(mean < 2.0, qPrintable(QStringLiteral("mean difference %1").arg(mean)));
}

// Creates the application object that the event loop and the network classes need, then runs the
// test slots in the order of their declaration. The .moc include after it is required because the
// Q_OBJECT class is declared in a source file.
QTEST_MAIN(ArtworkPipelineTest)
#include "tst_artwork_pipeline.moc"
