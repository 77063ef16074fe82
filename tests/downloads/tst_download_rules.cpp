// The engine's shared rules: backoff, network errors, the first partition, failure wording, the
// poster check, and the transfer coordinator's decisions that need no service.
#include "DownloadManager.h"
#include "DownloadTexts.h"
#include "TransferCoordinator.h"
#include "WorkerControlError.h"

#include <QCoroTask>
#include <QTest>

using namespace mirvelta;

// Checks the download engine's decisions on plain values, without a server. Most cases call static
// functions of DownloadManager and TransferCoordinator and compare the results with fixed
// expectations; the last two build coordinators and watch their state over several calls. Those
// coordinators get a null first argument and an empty second one, so the tests must stay on paths
// that settle the matter before a request would be made.
class TestDownloadRules : public QObject {
    Q_OBJECT

private slots:
    // The bounds fit min(2^attempt, 30) seconds with 25 percent jitter either way: attempt 5 gives
    // 32, held to 30, so 22.5 to 37.5, and attempt 9 gives the same. A longer Retry-After replaces
    // that step before the jitter: 50 gives 37.5 to 62.5, and the upper end is held to 60. At
    // attempt 3 the step is 8, so a Retry-After of 2 changes nothing.
    void backoffDelay_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("retryAfter"); // 0: none
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("first") << 0 << 0.0 << 0.75 << 1.25;
        QTest::newRow("negative is the first") << -1 << 0.0 << 0.75 << 1.25;
        QTest::newRow("fifth") << 5 << 0.0 << 22.5 << 37.5;
        QTest::newRow("ninth") << 9 << 0.0 << 22.5 << 37.5;
        QTest::newRow("Retry-After 50 wins, held to 60") << 4 << 50.0 << 37.5 << 60.0;
        QTest::newRow("shorter Retry-After loses") << 3 << 2.0 << 6.0 << 10.0;
    }

    void backoffDelay()
    {
        QFETCH(int, attempt);
        QFETCH(double, retryAfter);
        QFETCH(double, low);
        QFETCH(double, high);
        const auto after = retryAfter > 0 ? std::optional<double>(retryAfter) : std::nullopt;
        double least = 1e9, most = 0;
        // The delay is random, so many draws are taken: each has to lie in the range, and together
        // they have to span more than a quarter of it. A constant delay would pass the first check
        // and fail the second.
        for (int i = 0; i < 2000; ++i) {
            const double d = DownloadManager::backoffDelay(attempt, after);
            QVERIFY2(d >= low && d <= high, qPrintable(QString::number(d)));
            least = std::min(least, d);
            most = std::max(most, d);
        }
        // The jitter spreads over the range, not one value.
        QVERIFY(most - least > (high - low) / 4);
    }

    void networkErrors()
    {
        using C = URLError::Code;
        for (auto c : {C::notConnectedToInternet, C::networkConnectionLost, C::timedOut, C::cannotFindHost,
                       C::cannotConnectToHost, C::dnsLookupFailed, C::resourceUnavailable, C::secureConnectionFailed})
            QVERIFY(DownloadManager::isNetworkError(URLError(c)));
        // Neither a cancelled request nor an untrusted certificate counts as a network error,
        // although a failed secure connection does.
        for (auto c : {C::unknown, C::cancelled, C::badServerResponse, C::serverCertificateUntrusted, C::badURL})
            QVERIFY(!DownloadManager::isNetworkError(URLError(c)));
    }

    // Ends are inclusive. 10,000,000 bytes in three parts give 3,333,333 each, and the last part
    // takes the remainder, so it holds 3,333,334. A file just under 8 MiB, or one without ranges,
    // stays in one segment. An end of -1 marks a size that is unknown or zero.
    void partition_data()
    {
        QTest::addColumn<qint64>("total"); // -1: none
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<QList<qint64>>("bounds"); // start, end pairs
        QTest::newRow("just under 8 MiB") << qint64(8'388'607) << true << QList<qint64>{0, 8'388'606};
        QTest::newRow("10,000,000") << qint64(10'000'000) << true
                                    << QList<qint64>{0, 3'333'332, 3'333'333, 6'666'665, 6'666'666, 9'999'999};
        QTest::newRow("30,000,000") << qint64(30'000'000) << true
                                    << QList<qint64>{0, 7'499'999, 7'500'000, 14'999'999, 15'000'000, 22'499'999,
                                                     22'500'000, 29'999'999};
        QTest::newRow("30,000,000 without ranges") << qint64(30'000'000) << false << QList<qint64>{0, 29'999'999};
        QTest::newRow("no size") << qint64(-1) << true << QList<qint64>{0, -1};
        QTest::newRow("zero") << qint64(0) << true << QList<qint64>{0, -1};
    }

    void partition()
    {
        QFETCH(qint64, total);
        QFETCH(bool, ranges);
        QFETCH(QList<qint64>, bounds);
        const auto segments = DownloadManager::partitionSegments(total >= 0 ? std::optional<qint64>(total) : std::nullopt,
                                                                 ranges);
        QCOMPARE(segments.size(), bounds.size() / 2);
        for (qsizetype i = 0; i < segments.size(); ++i) {
            QCOMPARE(segments[i].index, i);
            QCOMPARE(segments[i].start, bounds[2 * i]);
            QCOMPARE(segments[i].end, bounds[2 * i + 1]);
            QCOMPARE(segments[i].current, segments[i].start);
            QVERIFY(!segments[i].active);
        }
        DownloadRecord r;
        // Here 0 also becomes no size, so the open segment from 0 to -1 is judged against a record
        // without one.
        r.totalBytes = total > 0 ? std::optional<qint64>(total) : std::nullopt;
        r.segments = segments;
        QVERIFY(r.segmentsDescribeFile());
    }

    // The errors travel as exception_ptr, so one function can sort unrelated types. A fatal
    // control error, an API error and a URL error bring their own wording; a stall and a foreign
    // exception get the general retry text, so the runtime_error's "x" is not shown.
    void friendlyMessages()
    {
        QCOMPARE(DownloadManager::friendlyErrorMessage(std::make_exception_ptr(WorkerControlError::fatal(QStringLiteral("پیام")))),
                 QStringLiteral("پیام"));
        QCOMPARE(DownloadManager::friendlyErrorMessage(std::make_exception_ptr(WorkerControlError::stalled())),
                 DownloadTexts::failedRetry);
        const auto api = MirveltaError::api(404, QStringLiteral("download_failed"));
        QCOMPARE(DownloadManager::friendlyErrorMessage(std::make_exception_ptr(api)), api.errorDescription());
        const URLError lost(URLError::Code::networkConnectionLost);
        QCOMPARE(DownloadManager::friendlyErrorMessage(std::make_exception_ptr(lost)), Persian::message(lost));
        QCOMPARE(DownloadManager::friendlyErrorMessage(std::make_exception_ptr(std::runtime_error("x"))),
                 DownloadTexts::failedRetry);
    }

    // The lengths are given because the samples hold zero bytes, at which QByteArray would
    // otherwise stop reading the literal. RIFF is a container shared by several formats, so the
    // WEBP at bytes 8 to 11 decides, and WAVE in that place is refused.
    void imageData_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("image");
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << true;
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) << true;
        QTest::newRow("webp") << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) << true;
        QTest::newRow("gif") << QByteArray("GIF89a\x01\0\x01\0", 10) << true;
        QTest::newRow("html error page") << QByteArray("<!DOCTYPE html><html><body>404</body></html>") << false;
        QTest::newRow("riff that is not webp") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void imageData()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, image);
        QCOMPARE(DownloadManager::isValidImageData(bytes), image);
    }

    // The old size is 100,000,000 in every row. The first row meets all conditions and the others
    // each break one. A weak tag is refused even when old and new agree, since weak tags don't
    // promise identical bytes.
    void sameFileDecision_data()
    {
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<QString>("newTag");
        QTest::addColumn<QString>("oldTag"); // empty: none
        QTest::addColumn<bool>("same");
        const QString tag = QStringLiteral("\"v1\"");
        QTest::newRow("same size, ranges and strong tag") << true << qint64(100'000'000) << tag << tag << true;
        QTest::newRow("another size") << true << qint64(99'999'999) << tag << tag << false;
        QTest::newRow("no ranges") << false << qint64(100'000'000) << tag << tag << false;
        QTest::newRow("another tag") << true << qint64(100'000'000) << QStringLiteral("\"v2\"") << tag << false;
        QTest::newRow("weak old tag") << true << qint64(100'000'000) << QStringLiteral("W/\"v1\"")
                                      << QStringLiteral("W/\"v1\"") << false;
        QTest::newRow("no old tag") << true << qint64(100'000'000) << tag << QString() << false;
    }

    void sameFileDecision()
    {
        QFETCH(bool, ranges);
        QFETCH(qint64, newSize);
        QFETCH(QString, newTag);
        QFETCH(QString, oldTag);
        QFETCH(bool, same);
        DownloadProbe probe;
        probe.acceptRanges = ranges;
        probe.totalBytes = newSize;
        probe.etag = newTag;
        QCOMPARE(TransferCoordinator::isSameFile(probe, qint64(100'000'000),
                                                 oldTag.isEmpty() ? std::nullopt : std::optional<QString>(oldTag)),
                 same);
    }

    void variantMatching()
    {
        DownloadVariantInfo info;
        info.provider = QStringLiteral("alpha");
        info.label = QStringLiteral("WEB-DL");
        info.quality = QStringLiteral("1080p");
        info.format = QStringLiteral("mkv");
        info.dubbed = false;
        Variant v;
        // The id has no counterpart set in info, and the two still have to match, so the id plays
        // no part in the decision.
        v.id = QStringLiteral("new");
        v.provider = info.provider;
        v.label = info.label;
        v.quality = info.quality;
        v.format = QStringLiteral("MKV"); // the service's format is lower-cased
        v.dubbed = false;
        QVERIFY(TransferCoordinator::matchesVariant(v, info));
        Variant other = v;
        other.label = QStringLiteral("web-dl"); // every other text exact
        QVERIFY(!TransferCoordinator::matchesVariant(other, info));
        other = v;
        other.dubbed = true;
        QVERIFY(!TransferCoordinator::matchesVariant(other, info));
        other = v;
        other.season = 1;
        QVERIFY(!TransferCoordinator::matchesVariant(other, info));
    }

    void coordinatorVerdicts()
    {
        DownloadVariantInfo info;
        TransferCoordinator c(nullptr, {}, info, QStringLiteral("clip"), QStringLiteral("W/\"weak\""),
                              QStringLiteral("Tue, 01 Jul 2025 00:00:00 GMT"), qint64(10));
        // If-Range needs a strong validator, so the weak tag is passed over for the Last-Modified
        // date. A strong tag is used as it is, and with neither there is no value to send.
        QCOMPARE(c.rangeRequestContext().ifRange, std::optional<QString>(QStringLiteral("Tue, 01 Jul 2025 00:00:00 GMT")));
        TransferCoordinator strong(nullptr, {}, info, QStringLiteral("clip"), QStringLiteral("\"s\""), std::nullopt, {});
        QCOMPARE(strong.rangeRequestContext().ifRange, std::optional<QString>(QStringLiteral("\"s\"")));
        TransferCoordinator none(nullptr, {}, info, QStringLiteral("clip"), std::nullopt, std::nullopt, {});
        QVERIFY(!none.rangeRequestContext().ifRange);

        c.recordFatal(QStringLiteral("first"));
        // The first fatal message wins, and so does the first reset request below: later calls do
        // not overwrite them, so the verdict does not depend on who reports last.
        c.recordFatal(QStringLiteral("second"));
        QCOMPARE(c.fatalMessage(), std::optional<QString>(QStringLiteral("first")));
        c.requestReset(ResetInstruction::collapseToSingle(qint64(10)));
        c.requestReset(ResetInstruction::reprobe(QStringLiteral("x"), std::nullopt));
        QCOMPARE(c.resetInstruction()->kind, ResetInstruction::Kind::collapseToSingle);
        QVERIFY(!c.handleUnauthorized(true));
        QVERIFY(c.authPaused());
        c.markOfflineRequested();
        c.markOfflineRequested();
        QVERIFY(c.offlineRequested());
    }

    void refreshWithoutSourcesFailsBeforeAnyRequest()
    {
        DownloadVariantInfo info;
        TransferCoordinator c(nullptr, {}, info, QStringLiteral("old"), std::nullopt, std::nullopt, {});
        std::optional<int> status;
        bool done = false;
        // The lambda coroutine may use its captures after it suspends, and they live in the
        // closure, so run has to stay a named object until the coroutine is finished.
        auto run = [&]() -> QCoro::Task<void> {
            try {
                auto refresh = c.refreshClip(QStringLiteral("old"));
                co_await refresh;
            } catch (const MirveltaError &e) {
                status = e.isApi(410) && e.reason() == QLatin1String("refresh_versions") ? 410 : e.status();
            }
            done = true;
        };
        auto task = run();
        QTRY_VERIFY(done);
        QCOMPARE(status, std::optional<int>(410));
        // A failed refresh has to clean up after itself: it no longer counts as running, and the
        // old clip id still stands.
        QVERIFY(!c.isRefreshing());
        QCOMPARE(c.currentValidators().clipId, QStringLiteral("old"));
        // A later caller with an older clip id is answered from the state without a request.
        bool answered = false;
        auto late = [&]() -> QCoro::Task<void> {
            auto refresh = c.refreshClip(QStringLiteral("older"));
            const auto outcome = co_await refresh;
            // This turns true only if all three parts fit, so a wrong outcome shows as a timeout
            // below. Range support is expected although this coordinator was given no probe.
            answered = outcome.kind == ClipRefreshOutcome::Kind::updated && outcome.clipId == QLatin1String("old")
                       && outcome.probe.acceptRanges;
        };
        auto lateTask = late();
        QTRY_VERIFY(answered);
    }
};

QTEST_GUILESS_MAIN(TestDownloadRules)
#include "tst_download_rules.moc"
