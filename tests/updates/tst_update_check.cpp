// The update check against the fake service: which fresh feeds are refused and which accepted,
// how the cache and the fresh feed decide together, and the updater's observed state.
#include "UpdateFixture.h"

#include "SignedDocument.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace mirvelta;
using namespace mirvelta::test;
using Response = FakeService::Response;

namespace {

// Sixty-four hex digits, the length of a SHA-256 digest. acceptedFeeds() expects this same value
// from feeds made without naming a digest, so it must stay equal to the default of
// ReleaseSigning::feed().
const QString kDigest = QString(64, QLatin1Char('a'));

// Joins parts that are already base64 into the signed envelope, so that a row can pair a payload
// with a signature that does not fit or with malformed base64. Nothing is escaped: what the caller
// passes lands in the JSON string as it is.
QByteArray outer(const QByteArray &payloadBase64, const QByteArray &signatureBase64)
{
    return "{\"payload\":\"" + payloadBase64 + "\",\"signature\":\"" + signatureBase64 + "\"}";
}

// A valid feed padded with trailing white space (which JSON allows) to exactly `size` bytes.
QByteArray paddedTo(QByteArray feed, qsizetype size)
{
    // `size` must not be below the feed's own length. A feed of 900 bytes padded to 65,536 gets
    // 64,636 spaces. They stand outside the signed payload, so the signature still holds.
    feed.append(QByteArray(size - feed.size(), ' '));
    return feed;
}

} // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fx.setUpProcess(); }
    // Runs before each data row, while a _data() function runs once before all of its rows. Feeds
    // signed there still verify in the rows because reset() replaces the folder, the server and
    // the updater but leaves the fixture's key alone.
    void init() { QVERIFY(fx.reset()); }

    void rejectedFeedLeavesTheCacheToDecide_data();
    void rejectedFeedLeavesTheCacheToDecide();
    void acceptedFeeds_data();
    void acceptedFeeds();
    void cacheAndFreshFeed_data();
    void cacheAndFreshFeed();
    void keyOnAnotherCurveVerifiesNothing();
    void redirectIsNotFollowed();
    void overlappingChecksAndNotifications();
    void laterChecksNeverClearRequired();
    void unconfiguredBuildRequiresNothing();

private:
    UpdateFixture fx;
};

// Rows built on a release offer 3.0.0 or a malformed form of it. That is newer than both the
// cached 1.2.0 and the running 1.0.0, so a feed taken by mistake would show up as another required
// version.
void UpdateCheckTest::rejectedFeedLeavesTheCacheToDecide_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const SigningKey &key = fx.key;
    // Signs whatever the release holds, so the signature is good and only the field under test can
    // cause the refusal.
    const auto feed = [&](const QJsonObject &release, int schema = 1) {
        return key.document(ReleaseSigning::payload(release, schema));
    };
    const auto release = [](const QString &version, qint64 size = 1024, const QString &sha = kDigest,
                            const QString &file = QString::fromLatin1(ReleaseSigning::imageFile)) {
        return ReleaseSigning::release(version, size, sha, file);
    };
    QJsonObject decimalSize = release(QStringLiteral("3.0.0"));
    // A reader that cut the fraction off would get 1024, an acceptable size.
    decimalSize.insert("size", 1024.5);
    QJsonObject textSize = release(QStringLiteral("3.0.0"));
    textSize.insert("size", "1024");
    QJsonObject lacking = release(QStringLiteral("3.0.0"));
    lacking.remove("sha256");

    QTest::newRow("schema 2") << feed(release("3.0.0"), 2) << 200;
    QTest::newRow("no entry for this platform")
        << key.document(ReleaseSigning::payload(release("3.0.0"), 1, "macos")) << 200;
    // This platform's own entry is complete, yet the feed is refused: a flaw in another platform's
    // entry spoils the whole document.
    const QByteArray otherPlatform = QJsonDocument(QJsonObject{
        {"schema", 1},
        {"releases", QJsonObject{{"linux-x86_64", release("3.0.0")}, {"windows", lacking}}}}).toJson();
    QTest::newRow("another platform lacking sha256") << key.document(otherPlatform) << 200;
    QTest::newRow("file without its extension") << feed(release("3.0.0", 1024, kDigest, "Mirvelta-linux-x86_64")) << 200;
    QTest::newRow("file in other case") << feed(release("3.0.0", 1024, kDigest, "mirvelta-linux-x86_64.squashfs")) << 200;
    QTest::newRow("the other platform's image") << feed(release("3.0.0", 1024, kDigest, "Mirvelta-macOS-arm64.dmg")) << 200;
    QTest::newRow("size 0") << feed(release("3.0.0", 0)) << 200;
    // One byte above the limit of 268,435,456, which is 256 * 1024 * 1024. acceptedFeeds_data()
    // holds the limit itself.
    QTest::newRow("size 268,435,457") << feed(release("3.0.0", 268'435'457)) << 200;
    QTest::newRow("size with a fraction") << feed(decimalSize) << 200;
    QTest::newRow("size as text") << feed(textSize) << 200;
    QTest::newRow("upper-case digest") << feed(release("3.0.0", 1024, QString(64, QLatin1Char('A')))) << 200;
    QTest::newRow("63-digit digest") << feed(release("3.0.0", 1024, QString(63, QLatin1Char('a')))) << 200;
    // In a regular expression `$` also matches before a final line feed, so a pattern ended that
    // way would let this digest through. The version with a line feed below tests the same edge.
    QTest::newRow("digest with a line feed") << feed(release("3.0.0", 1024, kDigest + "\n")) << 200;
    QTest::newRow("two version groups") << feed(release("3.0")) << 200;
    QTest::newRow("four version groups") << feed(release("3.0.0.1")) << 200;
    QTest::newRow("letter in a group") << feed(release("3.0.0b")) << 200;
    QTest::newRow("four-digit group") << feed(release("3.0.1000")) << 200;
    QTest::newRow("version with a line feed") << feed(release("3.0.0\n")) << 200;

    const QByteArray payload = ReleaseSigning::payload(release("3.0.0"));
    const QByteArray signature = key.sign(payload).toBase64();
    // The signature is genuine, but for the payload plus one space. The JSON would mean the same;
    // the signature covers bytes, not meaning.
    QTest::newRow("signature over other bytes")
        << outer(payload.toBase64(), key.sign(payload + " ").toBase64()) << 200;
    QTest::newRow("signature by another key")
        << SigningKey::generate().document(payload) << 200;
    // A DER signature begins with the byte 0x30. These 64 bytes are all 'x', 0x78, so they decode
    // well from base64 and then fail as a signature.
    QTest::newRow("signature that is not DER")
        << outer(payload.toBase64(), QByteArray(64, 'x').toBase64()) << 200;
    QByteArray broken = payload.toBase64();
    // The signature fits the decoded payload, so the line break alone is at fault. A lenient
    // base64 decoder would skip it and accept the feed.
    broken.insert(8, "\n");
    QTest::newRow("payload base64 with a line break") << outer(broken, signature) << 200;
    // A payload whose base64 ends in padding, sent without it.
    QByteArray unpadded = payload.size() % 3 ? payload : payload + " ";
    // Base64 ends in padding only when the length is not a multiple of 3. A payload of 300 bytes
    // would encode to 400 characters without any, so it gets a space: 301 bytes leave one over and
    // end in "==". The signature is made over these final bytes, which leaves the missing padding
    // as the only flaw.
    const QByteArray unpaddedSignature = key.sign(unpadded).toBase64();
    QTest::newRow("payload base64 without its padding")
        << outer(unpadded.toBase64(QByteArray::OmitTrailingEquals), unpaddedSignature) << 200;
    QTest::newRow("payload that is not JSON") << key.document("not json") << 200;
    QTest::newRow("feed that is not JSON") << QByteArray("<html></html>") << 200;
    // The same feed is good under 200, so here and in the next row the status decides.
    QTest::newRow("valid feed under 404") << feed(release("3.0.0")) << 404;
    QTest::newRow("valid feed under 500") << feed(release("3.0.0")) << 500;
    QTest::newRow("body of 65,537 bytes") << paddedTo(feed(release("3.0.0")), 65'537) << 200;
}

void UpdateCheckTest::rejectedFeedLeavesTheCacheToDecide()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const QByteArray cached = ReleaseSigning::feed(fx.key, QStringLiteral("1.2.0"));
    fx.setCache(cached);
    fx.serveFeed(Response::json(body, status));
    fx.make(QStringLiteral("1.0.0"));
    fx.check();
    // Shows that the fresh feed was really fetched and refused, not that the check stopped at the
    // cache.
    QCOMPARE(fx.feedRequests(), 1);
    // Only the cached release could decide, and the cache was not replaced.
    QCOMPARE(fx.requiredVersion(), QStringLiteral("1.2.0"));
    QCOMPARE(fx.cache(), cached);
    // A refused feed still completes the initial check, so whatever waits for it is not held up by
    // a bad answer.
    QVERIFY(fx.updates->initialCheckComplete());
    QVERIFY(!fx.updates->checking());
}

// An empty `required` means that no release is required, which is how the fixture's
// requiredVersion() reports it.
void UpdateCheckTest::acceptedFeeds_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("required");
    const QByteArray plain = ReleaseSigning::feed(fx.key, QStringLiteral("1.1.0"));
    QTest::newRow("size at the limit")
        << "1.0.0" << ReleaseSigning::feed(fx.key, QStringLiteral("1.1.0"), 268'435'456) << "1.1.0";
    QTest::newRow("body of exactly 65,536 bytes") << "1.0.0" << paddedTo(plain, 65'536) << "1.1.0";
    // Versions compare group by group as numbers: 10 is above 9. Compared as text, "1.10.0" would
    // sort before "1.9.3" and the release would be missed.
    QTest::newRow("1.10.0 over a running 1.9.3")
        << "1.9.3" << ReleaseSigning::feed(fx.key, QStringLiteral("1.10.0")) << "1.10.0";
    // An equal version is not newer, so the running copy does not require itself.
    QTest::newRow("1.9.3 over a running 1.9.3")
        << "1.9.3" << ReleaseSigning::feed(fx.key, QStringLiteral("1.9.3")) << "";
    QTest::newRow("older than the running copy") << "1.2.0" << plain << "";
    QTest::newRow("no running version takes any release")
        << "" << ReleaseSigning::feed(fx.key, QStringLiteral("0.0.1")) << "0.0.1";
}

void UpdateCheckTest::acceptedFeeds()
{
    QFETCH(QString, running);
    QFETCH(QByteArray, body);
    QFETCH(QString, required);
    fx.serveFeed(Response::json(body));
    fx.make(running);
    fx.check();
    QCOMPARE(fx.requiredVersion(), required);
    // Accepted feeds are kept byte for byte, newer than the running copy or not.
    QCOMPARE(fx.cache(), body);
    if (!required.isEmpty()) {
        // Copied out so that the fields can be compared one by one, and then as a whole with the
        // value that requiredValue() hands out in a QVariant.
        const AppRelease release = *fx.updates->required();
        QCOMPARE(release.file, QStringLiteral("Mirvelta-linux-x86_64.squashfs"));
        QCOMPARE(release.sha256, kDigest);
        QCOMPARE(fx.updates->requiredValue().value<AppRelease>(), release);
    }
}

void UpdateCheckTest::cacheAndFreshFeed_data()
{
    QTest::addColumn<QByteArray>("cached");
    QTest::addColumn<QByteArray>("fresh"); // empty: the service is gone
    QTest::addColumn<QString>("required");
    QTest::addColumn<bool>("cacheReplaced");
    const QByteArray v2 = ReleaseSigning::feed(fx.key, QStringLiteral("2.0.0"));
    // The same version as v2 with another size, so the two feeds differ in bytes and the test can
    // tell which of them was kept.
    const QByteArray v2other = ReleaseSigning::feed(fx.key, QStringLiteral("2.0.0"), 2048);
    const QByteArray v15 = ReleaseSigning::feed(fx.key, QStringLiteral("1.5.0"));
    const QByteArray v3 = ReleaseSigning::feed(fx.key, QStringLiteral("3.0.0"));
    // The older feed is valid, but it neither lowers the required version nor replaces the newer
    // cache.
    QTest::newRow("cached 2.0.0 over a fresh 1.5.0") << v2 << v15 << "2.0.0" << false;
    QTest::newRow("a fresh 2.0.0 replaces a cached 2.0.0") << v2 << v2other << "2.0.0" << true;
    QTest::newRow("a fresh 3.0.0 replaces a cached 2.0.0") << v2 << v3 << "3.0.0" << true;
    QTest::newRow("no network with a newer cache") << v2 << QByteArray() << "2.0.0" << false;
    QTest::newRow("damaged cache, no network") << QByteArray("{\"payload\":") << QByteArray() << "" << false;
    // Without its last three bytes the cached document no longer parses. Its 2.0.0 must not count,
    // so the lower 1.5.0 wins and takes the cache's place.
    QTest::newRow("damaged cache, fresh 1.5.0") << v2.left(v2.size() - 3) << v15 << "1.5.0" << true;
    QTest::newRow("cache signed by another key")
        << ReleaseSigning::feed(SigningKey::generate(), QStringLiteral("2.0.0")) << QByteArray() << "" << false;
}

void UpdateCheckTest::cacheAndFreshFeed()
{
    QFETCH(QByteArray, cached);
    QFETCH(QByteArray, fresh);
    QFETCH(QString, required);
    QFETCH(bool, cacheReplaced);
    fx.setCache(cached);
    // Must come before the server is dropped, because make() reads the server's origin and would
    // otherwise go through a null pointer.
    fx.make(QStringLiteral("1.0.0"));
    if (fresh.isEmpty())
        fx.server.reset(); // nothing listens on the port any more
    else
        fx.serveFeed(Response::json(fresh));
    fx.check();
    QCOMPARE(fx.requiredVersion(), required);
    if (cacheReplaced) {
        QCOMPARE(fx.cache(), fresh);
        // Compares the whole release, not just its version: with v2 cached and v2other fresh, both
        // are 2.0.0 and only the size, 2048, shows that the fresh one was taken.
        QCOMPARE(*fx.updates->required(), ReleaseFeed::parse(fresh, fx.key.publicPem()));
    } else {
        // A cache that does not verify is ignored, never deleted.
        QCOMPARE(fx.cache(), cached);
    }
    QVERIFY(fx.updates->initialCheckComplete());
}

void UpdateCheckTest::keyOnAnotherCurveVerifiesNothing()
{
    // A P-384 key signs both the cache and the fresh feed well; the updater takes neither.
    const SigningKey p384 = SigningKey::generate("P-384");
    fx.setCache(ReleaseSigning::feed(p384, QStringLiteral("2.0.0")));
    fx.serveFeed(Response::json(ReleaseSigning::feed(p384, QStringLiteral("3.0.0"))));
    // The updater is given the P-384 public key itself, so the signatures do fit the configured
    // key. Only the curve is left as a reason to refuse them.
    fx.make(QStringLiteral("1.0.0"), p384.publicPem());
    fx.check();
    QCOMPARE(fx.feedRequests(), 1);
    QVERIFY(!fx.updates->required());
    // The same refusal seen directly: parsing throws, whether the bytes come from the cache or
    // from the service.
    QVERIFY_THROWS_EXCEPTION(DocumentError, ReleaseFeed::parse(ReleaseSigning::feed(p384, "3.0.0"), p384.publicPem()));
}

void UpdateCheckTest::redirectIsNotFollowed()
{
    fx.setCache(ReleaseSigning::feed(fx.key, QStringLiteral("1.2.0")));
    // The redirect leads to a valid feed for 3.0.0. Following it would change the required version
    // and add a second request, and both are checked below.
    fx.serveFeed(Response::empty(302).header("Location", fx.server->url("/elsewhere.json").toEncoded()));
    fx.server->route("GET", "/elsewhere.json", Response::json(ReleaseSigning::feed(fx.key, QStringLiteral("3.0.0"))));
    fx.make();
    fx.check();
    // Counts requests to every path, so one to the redirect's target would show here.
    QCOMPARE(fx.server->requests().size(), 1);
    QCOMPARE(fx.requiredVersion(), QStringLiteral("1.2.0"));
}

void UpdateCheckTest::overlappingChecksAndNotifications()
{
    fx.serveFeed([&] {
        Response r = Response::json(ReleaseSigning::feed(fx.key, QStringLiteral("2.0.0")));
        // Holds the answer back for 400 ms, so that the first check is still waiting when the
        // second one is made.
        r.delayMs = 400;
        return r;
    }());
    AppUpdates *updates = fx.make();
    QStringList order;
    connect(updates, &AppUpdates::requiredChanged, this, [&] { order << "required"; });
    // Reads the state while the signal is being handled, so the list also shows that checking()
    // already has its new value when listeners are told.
    connect(updates, &AppUpdates::checkingChanged, this, [&] { order << (updates->checking() ? "checking" : "checked"); });
    connect(updates, &AppUpdates::initialCheckCompleteChanged, this, [&] { order << "initialCheckComplete"; });

    updates->startCheck();
    QVERIFY(updates->checking());
    // A second check while the first waits returns at once and touches nothing.
    bool secondEnded = false;
    // The coroutine runs at once up to its first real wait. As no event loop turns before the next
    // line, `secondEnded` can be true only if check() returned without waiting. The pointers are
    // parameters, not captures, because the lambda object is gone after this statement while a
    // waiting coroutine would still need them.
    auto second = [](AppUpdates *u, bool *ended) -> QCoro::Task<void> {
        co_await u->check();
        *ended = true;
    }(updates, &secondEnded);
    QVERIFY(secondEnded);
    QVERIFY(!updates->initialCheckComplete());
    QTRY_VERIFY(updates->initialCheckComplete());
    QCOMPARE(fx.feedRequests(), 1);
    // The order is part of the contract: the required release is known before the initial check is
    // reported complete, so a listener that acts on completion can already read it.
    QCOMPARE(order, QStringList({"checking", "required", "checked", "initialCheckComplete"}));

    // The address carries a fresh upper-case UUID each time, so no cache on the way answers it.
    const auto request = fx.server->requests("GET", "/updates.json").first();
    // Anchored at both ends, so the query may hold nothing besides `t`.
    static const QRegularExpression query(
        QStringLiteral("^t=[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QVERIFY2(query.match(QString::fromLatin1(request.rawQuery)).hasMatch(), request.rawQuery.constData());
    QVERIFY(!request.hasHeader("Cookie"));

    // A later check that finds the same release notifies nothing but its own running.
    order.clear();
    fx.check();
    QCOMPARE(order, QStringList({"checking", "checked"}));
}

void UpdateCheckTest::laterChecksNeverClearRequired()
{
    fx.serveFeed(Response::json(ReleaseSigning::feed(fx.key, QStringLiteral("2.0.0"))));
    fx.make();
    fx.check();
    QCOMPARE(fx.requiredVersion(), QStringLiteral("2.0.0"));
    // A damaged cache and a failing origin: the release found earlier stays required.
    fx.setCache("damaged");
    // Serving the feed again replaces the route set before, so each check in this test meets a
    // different answer.
    fx.serveFeed(Response::error(503, "down"));
    fx.check();
    QCOMPARE(fx.requiredVersion(), QStringLiteral("2.0.0"));
    // A fresh feed with nothing newer than the running copy leaves it too.
    fx.serveFeed(Response::json(ReleaseSigning::feed(fx.key, QStringLiteral("0.9.0"))));
    fx.check();
    QCOMPARE(fx.requiredVersion(), QStringLiteral("2.0.0"));
    // One request for each of the three checks: the release stayed because of what the checks
    // found, not because they were skipped.
    QCOMPARE(fx.feedRequests(), 3);
}

void UpdateCheckTest::unconfiguredBuildRequiresNothing()
{
    // This build is configured with no feed key: the check asks nobody and opens the gate.
    AppUpdates updates;
    QVERIFY(AppUpdates::production().feedKey.trimmed().isEmpty());
    bool done = false;
    auto task = [](AppUpdates *u, bool *flag) -> QCoro::Task<void> {
        co_await u->check();
        *flag = true;
    }(&updates, &done);
    // True without any turn of the event loop, so the check cannot have waited for a network
    // answer.
    QVERIFY(done);
    QVERIFY(updates.initialCheckComplete());
    QVERIFY(!updates.required());
    AppUpdates::Setup outside;
    outside.origin = QUrl("https://example.com:8443");
    // loopback() throws for an origin on another host, so an updater with a test setup cannot be
    // pointed at an outside service.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, AppUpdates::loopback(outside));
}

QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "tst_update_check.moc"
