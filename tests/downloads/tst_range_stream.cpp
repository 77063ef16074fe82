// One range request streamed into a part file, against the fake service over HTTPS; the watchdog
// on the manual clock.
#include "FakeService.h"
#include "Net.h"
#include "ParsedContentRange.h"
#include "RangeStream.h"
#include "TestCertificates.h"
#include "TestWait.h"
#include "WorkerControlError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvelta;
using mirvelta::test::Background;
using mirvelta::test::FakeService;
using OutcomeKind = RangeStreamOutcome::Kind;

// QVariant carries the test table's cells, so a type used with addColumn and QFETCH has to be
// declared to the meta-type system, and at global scope.
Q_DECLARE_METATYPE(RangeStreamOutcome)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The end is inclusive, so bytes 0 to 99 are 100 bytes; the open-ended tests pass -1 for an end
// not yet known.
DownloadSegment segment(qint64 start, qint64 end, qint64 current)
{
    DownloadSegment s;
    s.start = start;
    s.end = end;
    s.current = current;
    return s;
}

// True only when the stored exception is an E and passes the check; without a check the type is
// enough. A null pointer or another type gives false, so a call that ended normally never counts
// as the expected failure.
template<typename E>
bool failsWith(const std::exception_ptr &error, std::function<bool(const E &)> check = {})
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &e) {
        return !check || check(e);
    } catch (...) {
    }
    return false;
}

bool isControl(const std::exception_ptr &error, WorkerControlError::Kind kind)
{
    return failsWith<WorkerControlError>(error, [kind](const WorkerControlError &e) { return e.kind() == kind; });
}

} // namespace

// The streaming tests share one pattern: serve a body from the fake service, prepare a ledger and
// a part file, run streamRangeWithWatchdog on them, then compare the outcome, the ledger's
// position and the bytes on disk. Server and folder are shared by all tests, so paths and file
// names must not collide.
class TestRangeStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::TestCertificates::installTrust();
        QVERIFY(m_server.listen());
        QVERIFY(m_dir.isValid());
    }

    void contentRange_data();
    void contentRange();
    void answers_data();
    void answers();
    void bodyEnds_data();
    void bodyEnds();
    void stoppedOpenEndedStreamKeepsItsEndUnknown_data();
    void stoppedOpenEndedStreamKeepsItsEndUnknown();
    void splitBelowTheBufferedBytes();
    void silenceStallsWithinTwoTicks();
    void settlingBytesReachOnlyTheSpeedMeter();

private:
    // The streaming call works on references to these three objects, so a Run has to outlive it.
    // Tests that stream in the background declare the Run before the call, which destroys it after
    // the call.
    struct Run {
        std::unique_ptr<PartFileHandle> file;
        std::unique_ptr<SegmentLedger> ledger;
        std::unique_ptr<AdaptiveThreadController> adaptive;
    };
    // Gives a truncated part file under a new name and a ledger whose first segment is already
    // claimed, as a worker would hold it. The controller is started ten seconds in the past so
    // that its settling time is over; the settling test replaces it with one that starts now.
    Run prepare(QList<DownloadSegment> segments, std::optional<qint64> size, bool ranges = true)
    {
        Run run;
        run.file = std::make_unique<PartFileHandle>(m_dir.filePath(QStringLiteral("r%1.part").arg(++m_files)), size, true);
        run.ledger = std::make_unique<SegmentLedger>(segments, ranges, size);
        run.adaptive = std::make_unique<AdaptiveThreadController>(1, 5, 5, engineUptime() - 10);
        run.ledger->claimNextSegment();
        return run;
    }
    RangeStreamRequest request(const QString &path, std::optional<std::pair<qint64, qint64>> range,
                               std::optional<qint64> size)
    {
        RangeStreamRequest r;
        r.request = makeRequest(m_server.url(path), 30'000);
        r.isHosted = true;
        // With a range, the header and the expected bounds are set together from the same pair, so
        // they can't disagree. Without one the request is open-ended and both bounds stay unset.
        if (range) {
            r.request.setRawHeader("Range", "bytes=" + QByteArray::number(range->first) + '-' + QByteArray::number(range->second));
            r.expectedStart = range->first;
            r.expectedEnd = range->second;
        }
        r.expectedSize = size;
        return r;
    }
    QByteArray fileBytes(const Run &run, qint64 from, qint64 length)
    {
        // The name is built from the current counter, so this reads the part file of the latest
        // prepare() and has to be called before the next one.
        QFile f(m_dir.filePath(QStringLiteral("r%1.part").arg(m_files)));
        Q_UNUSED(run);
        f.open(QIODevice::ReadOnly);
        f.seek(from);
        return f.read(length);
    }

    FakeService m_server;
    QTemporaryDir m_dir;
    // Not reset between data rows, so each prepare() gets a file of its own.
    int m_files = 0;
};

void TestRangeStream::contentRange_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("length"); // "-": no Content-Length
    QTest::addColumn<bool>("matches");   // against start 0, end 99, size 200
    QTest::newRow("plain") << "bytes 0-99/200" << true << "-" << true;
    // Case, outer white space and the line break must not matter. Content-Length 100 agrees with
    // the range, because 0 to 99 inclusive is 99 - 0 + 1 = 100 bytes.
    QTest::newRow("upper case, spaced, new line") << " BYTES 0-99/200\n" << true << "100" << true;
    QTest::newRow("space after the slash") << "bytes 0-99/ 200" << true << "-" << true;
    QTest::newRow("length one short") << "bytes 0-99/200" << true << "99" << false;
    // An empty Content-Length is present but unusable and must fail, unlike the missing one that
    // "-" stands for.
    QTest::newRow("empty length") << "bytes 0-99/200" << true << "" << false;
    QTest::newRow("padded length") << "bytes 0-99/200" << true << "100 " << false;
    // An unknown total is valid syntax, so it parses, but it can't be matched against the size of
    // 200.
    QTest::newRow("asterisk") << "bytes 0-99/*" << true << "-" << false;
    QTest::newRow("end before start") << "bytes 100-99/200" << false << "-" << false;
    // Positions count from 0, so the last valid end in 200 bytes is 199.
    QTest::newRow("end not below the total") << "bytes 0-200/200" << false << "-" << false;
    QTest::newRow("no slash") << "bytes 0-99" << false << "-" << false;
    QTest::newRow("request form") << "bytes=0-99/200" << false << "-" << false;
    QTest::newRow("empty first") << "bytes -99/200" << false << "-" << false;
    QTest::newRow("spaces in numbers") << "bytes 0 - 99/200" << false << "-" << false;
    QTest::newRow("another unit") << "items 0-99/200" << false << "-" << false;
    QTest::newRow("empty total") << "bytes 0-99/" << false << "-" << false;
    QTest::newRow("word total") << "bytes 0-99/abc" << false << "-" << false;
    // Twenty nines exceed the 64-bit maximum of about 9.2 * 10^18, so the value must be refused
    // and not wrapped.
    QTest::newRow("overflow") << "bytes 0-99/99999999999999999999" << false << "-" << false;
}

void TestRangeStream::contentRange()
{
    QFETCH(QString, value);
    QFETCH(bool, parses);
    QFETCH(QString, length);
    QFETCH(bool, matches);
    QCOMPARE(ParsedContentRange::parse(value).has_value(), parses);
    const std::optional<QString> contentLength = length == QLatin1String("-") ? std::nullopt : std::optional<QString>(length);
    QCOMPARE(ParsedContentRange::matches(value, 0, 99, 200, contentLength), matches);
    // The same header that matched must fail once the expected end or the expected size is
    // unknown: a match needs both.
    if (matches) {
        QVERIFY(!ParsedContentRange::matches(value, 0, std::nullopt, 200, contentLength));
        QVERIFY(!ParsedContentRange::matches(value, 0, 99, std::nullopt, contentLength));
    }
    // A strong tag comes back with its quotes, and even an empty quoted one counts. Weak and
    // unquoted tags are refused, and so is a lone quote, which can't both open and close the tag.
    QCOMPARE(ParsedContentRange::strongTag(QStringLiteral("\"v1\"")), QStringLiteral("\"v1\""));
    QCOMPARE(ParsedContentRange::strongTag(QStringLiteral("\"\"")), QStringLiteral("\"\""));
    QVERIFY(!ParsedContentRange::strongTag(QStringLiteral("W/\"v1\"")));
    QVERIFY(!ParsedContentRange::strongTag(QStringLiteral("v1")));
    QVERIFY(!ParsedContentRange::strongTag(QStringLiteral("\"")));
}

// What the head alone decides, and the answers that stream. Ranged rows ask for bytes 0-99 of a
// 200-byte file; plain rows for the whole file.
void TestRangeStream::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");  // empty: none
    QTest::addColumn<QByteArray>("contentLength"); // empty: the body's own
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<bool>("ranged");
    QTest::addColumn<RangeStreamOutcome>("outcome");
    QTest::addColumn<qint64>("current");
    const auto done = RangeStreamOutcome::of(OutcomeKind::segmentCompleted);
    // The http416 kind also stands for a 200 or 206 whose range or length contradicts the request,
    // so most rows that use it have another status.
    const auto bad = RangeStreamOutcome::of(OutcomeKind::http416);
    QTest::newRow("206 exact") << 206 << QByteArray("bytes 0-99/200") << QByteArray() << 100 << true << done << 100LL;
    // The range spans 100 bytes but the header declares 99, so the answer is refused before any
    // byte is written and the position stays 0.
    QTest::newRow("206 length 99") << 206 << QByteArray("bytes 0-99/200") << QByteArray("99") << 100 << true << bad << 0LL;
    QTest::newRow("206 total unknown") << 206 << QByteArray("bytes 0-99/*") << QByteArray() << 100 << true << bad << 0LL;
    QTest::newRow("206 range 0-98") << 206 << QByteArray("bytes 0-98/200") << QByteArray() << 99 << true << bad << 0LL;
    // Only 10 bytes are sent for a declared 1,048,576. The outcome still carries the declared
    // length, so it is taken from the head and not from counting the body.
    QTest::newRow("ranged 200 of 1 MiB") << 200 << QByteArray() << QByteArray("1048576") << 10 << true
                                         << RangeStreamOutcome::http200Unexpected(1'048'576) << 0LL;
    // A length of 0 is reported as no length at all.
    QTest::newRow("ranged 200 of length 0") << 200 << QByteArray() << QByteArray() << 0 << true
                                            << RangeStreamOutcome::http200Unexpected(std::nullopt) << 0LL;
    // No range was asked for, so a 206 is a hard failure even when it covers the whole file.
    QTest::newRow("open-ended 206") << 206 << QByteArray("bytes 0-199/200") << QByteArray() << 200 << false
                                    << RangeStreamOutcome::hardHTTP(206) << 0LL;
    QTest::newRow("open-ended 200") << 200 << QByteArray() << QByteArray() << 200 << false << done << 200LL;
    // The body's own length of 250 contradicts the known size of 200, so nothing is written; the
    // shorter body in the next row is treated alike.
    QTest::newRow("plain 200 longer than the file") << 200 << QByteArray() << QByteArray() << 250 << false << bad << 0LL;
    QTest::newRow("plain 200 shorter than the file") << 200 << QByteArray() << QByteArray() << 150 << false << bad << 0LL;
    QTest::newRow("302") << 302 << QByteArray() << QByteArray() << 0 << true << RangeStreamOutcome::hardHTTP(302) << 0LL;
    QTest::newRow("404") << 404 << QByteArray() << QByteArray() << 0 << true << RangeStreamOutcome::hardHTTP(404) << 0LL;
    // The header asks for 120 seconds and the outcome carries 60, so a long wait is cut down; the
    // 503 below sends no header and has no wait.
    QTest::newRow("429 asking 120 s") << 429 << QByteArray() << QByteArray() << 0 << true
                                      << RangeStreamOutcome::retryableHTTP(429, 60.0) << 0LL;
    QTest::newRow("503") << 503 << QByteArray() << QByteArray() << 0 << true
                         << RangeStreamOutcome::retryableHTTP(503, std::nullopt) << 0LL;
    QTest::newRow("401") << 401 << QByteArray() << QByteArray() << 0 << true << RangeStreamOutcome::http401(true) << 0LL;
    QTest::newRow("410") << 410 << QByteArray() << QByteArray() << 0 << true << RangeStreamOutcome::of(OutcomeKind::http410) << 0LL;
    QTest::newRow("416") << 416 << QByteArray() << QByteArray() << 0 << false << bad << 0LL;
}

void TestRangeStream::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, contentLength);
    QFETCH(int, bodyBytes);
    QFETCH(bool, ranged);
    QFETCH(RangeStreamOutcome, outcome);
    QFETCH(qint64, current);
    // The row's name becomes its route, for example /answer/206_exact, so no row can receive the
    // answer set up for another.
    const QString path = QStringLiteral("/answer/%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    FakeService::Response response = FakeService::Response::text(FakeService::contentRange(3, 0, bodyBytes), status);
    if (!contentRange.isEmpty())
        response.header("Content-Range", contentRange);
    if (!contentLength.isEmpty())
        response.header("Content-Length", contentLength);
    // The target is given, yet the row expects hardHTTP(302): the redirect must be reported and
    // not followed.
    if (status == 302)
        response.header("Location", "/elsewhere");
    if (status == 429)
        response.header("Retry-After", "120");
    m_server.route("GET", path, response);

    // The segment has to agree with the request: bytes 0 to 99 for a ranged row, all 200 bytes
    // otherwise.
    Run run = prepare({segment(0, ranged ? 99 : 199, 0)}, 200, ranged);
    auto r = request(path, ranged ? std::optional<std::pair<qint64, qint64>>({0, 99}) : std::nullopt, 200);
    const RangeStreamOutcome got = test::awaitTask(streamRangeWithWatchdog(r, *run.ledger, *run.file, *run.adaptive, CancelToken()));
    QCOMPARE(got, outcome);
    QCOMPARE(run.ledger->segment(0)->current, current);
    if (current > 0)
        QCOMPARE(fileBytes(run, 0, current), FakeService::contentRange(3, 0, current));
    // The abort handle went with the call.
    QVERIFY(run.adaptive->abortHandles.isEmpty());
}

// How a body's end decides: a segment not finished is an early end, a body of unknown length that
// really ended fixes the size, and a framed body cut short is the transport's failure.
void TestRangeStream::bodyEnds_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<bool>("undeclared");
    QTest::addColumn<qint64>("resetAfter"); // -1: none
    QTest::addColumn<bool>("ranged");
    QTest::addColumn<int>("outcome");       // -1: URLError networkConnectionLost
    QTest::addColumn<qint64>("current");
    QTest::addColumn<std::optional<qint64>>("total");
    using O = std::optional<qint64>;
    // Without a declared length the close looks like a normal end, so the 100 bytes are kept and
    // the unfinished segment makes it an early end.
    QTest::newRow("range closed after 100 of 200") << 200LL << true << 100LL << true << int(OutcomeKind::earlyEOF) << 100LL << O(200);
    // Here the transport knows that bytes are missing and throws; the expected position is 0, so
    // what had arrived is not written.
    QTest::newRow("framed range reset after 100") << 200LL << false << 100LL << true << -1 << 0LL << O(200);
    // No size was known beforehand, so the real end of the body supplies it: 5,000 bytes received
    // become the total.
    QTest::newRow("unknown length, 5000 bytes") << 5000LL << true << -1LL << false << int(OutcomeKind::segmentCompleted) << 5000LL << O(5000);
    // An empty body must not fix the size at 0, which would make an empty file look like a
    // finished download.
    QTest::newRow("unknown length, no bytes") << 0LL << true << -1LL << false << int(OutcomeKind::earlyEOF) << 0LL << O();
    QTest::newRow("declared length cut short") << 5000LL << false << 1000LL << false << -1 << 0LL << O();
}

void TestRangeStream::bodyEnds()
{
    QFETCH(qint64, fileSize);
    QFETCH(bool, undeclared);
    QFETCH(qint64, resetAfter);
    QFETCH(bool, ranged);
    QFETCH(int, outcome);
    QFETCH(qint64, current);
    QFETCH(std::optional<qint64>, total);
    const QString path = QStringLiteral("/ends/%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    FakeService::FileSpec spec;
    spec.size = fileSize;
    spec.seed = 9;
    spec.undeclaredLength = undeclared;
    spec.resetAfterBytes = resetAfter;
    spec.acceptRanges = ranged;
    m_server.serveFile(path, spec);

    const std::optional<qint64> known = ranged ? std::optional<qint64>(fileSize) : std::nullopt;
    // A ranged row knows its last byte, fileSize - 1; an open-ended one starts with end -1 and no
    // size, which the ledger has to learn from the stream.
    Run run = prepare({segment(0, ranged ? fileSize - 1 : -1, 0)}, known, ranged);
    auto r = request(path, ranged ? std::optional<std::pair<qint64, qint64>>({0, fileSize - 1}) : std::nullopt, known);
    try {
        const RangeStreamOutcome got = test::awaitTask(streamRangeWithWatchdog(r, *run.ledger, *run.file, *run.adaptive, CancelToken()));
        QCOMPARE(int(got.kind), outcome);
    } catch (const URLError &error) {
        // An exception is accepted only in the rows marked -1; in the others this comparison
        // fails.
        QCOMPARE(outcome, -1);
        QCOMPARE(error.code(), URLError::Code::networkConnectionLost);
    }
    QCOMPARE(run.ledger->segment(0)->current, current);
    QCOMPARE(run.ledger->finalSegmentsAndSize().totalBytes, total);
    // Only a completed segment may leave the ledger complete, so an early end or a lost connection
    // can't pass for a finished file.
    QCOMPARE(run.ledger->allComplete(), outcome == int(OutcomeKind::segmentCompleted));
    if (current > 0)
        QCOMPARE(fileBytes(run, 0, current), FakeService::contentRange(9, 0, current));
}

// A stream of unknown length that stalls or is cancelled writes what it holds and leaves the size
// unknown: the download is not handed over cut short.
void TestRangeStream::stoppedOpenEndedStreamKeepsItsEndUnknown_data()
{
    QTest::addColumn<bool>("stall");
    QTest::newRow("stalled") << true;
    QTest::newRow("cancelled") << false;
}

void TestRangeStream::stoppedOpenEndedStreamKeepsItsEndUnknown()
{
    QFETCH(bool, stall);
    ManualClock clock;
    Clock::setShared(&clock);
    // A failed check returns from the test early, so the guard resets the shared clock. It is
    // declared after the clock and therefore runs before the clock is destroyed.
    auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    FakeService::FileSpec spec;
    spec.size = 50'000;
    spec.seed = 4;
    spec.undeclaredLength = true;
    spec.acceptRanges = false;
    spec.stallAfterBytes = 1'000;
    m_server.serveFile("/quiet", spec);

    Run run = prepare({segment(0, -1, 0)}, std::nullopt, false);
    CancelToken token;
    Background<RangeStreamOutcome> call;
    call.run(streamRangeWithWatchdog(request("/quiet", std::nullopt, std::nullopt), *run.ledger, *run.file, *run.adaptive, token));
    // The 1,000 bytes arrived (the meter counts them) and wait in the buffer.
    QTRY_VERIFY(run.ledger->snapshot(engineUptime()).speed > 0);
    // Nothing has been written yet, so the 1,000 bytes found at the end must come from the stop
    // itself.
    QCOMPARE(run.ledger->segment(0)->current, 0);
    if (stall) {
        // Eleven steps of 2,000 ms make the 22,000 ms checked below. The short real wait after
        // each step lets the event loop deliver the wake-up before time moves on again.
        for (int i = 0; i < 11 && !call.done; ++i) {
            clock.advance(2'000);
            QTest::qWait(20);
        }
        QTRY_VERIFY(call.done);
        QVERIFY(isControl(call.error, WorkerControlError::Kind::stalled));
        QVERIFY(clock.monotonicMs() <= 22'000);
    } else {
        token.cancel();
        QTRY_VERIFY(call.done);
        // A cancel may surface as the Cancelled exception or as an early end; both leave the
        // download unfinished.
        QVERIFY(failsWith<Cancelled>(call.error) || (call.value && call.value->kind == OutcomeKind::earlyEOF));
    }
    QCOMPARE(run.ledger->segment(0)->current, 1'000);
    // The end stays -1 and does not become 999, otherwise 1,000 of the 50,000 bytes would count as
    // the whole file.
    QCOMPARE(run.ledger->segment(0)->end, -1);
    QVERIFY(!run.ledger->allComplete());
    QCOMPARE(fileBytes(run, 0, 1'000), FakeService::contentRange(4, 0, 1'000));
}

// Another worker takes the upper half while this one streams: its flush stops at the new end.
void TestRangeStream::splitBelowTheBufferedBytes()
{
    constexpr qint64 size = 5 * MiB + 1'000;
    FakeService::FileSpec spec;
    spec.size = size;
    spec.seed = 6;
    m_server.serveFile("/split", spec);
    Run run = prepare({segment(0, size - 1, 0)}, size);
    Background<RangeStreamOutcome> call;
    call.run(streamRangeWithWatchdog(request("/split", std::pair<qint64, qint64>{0, size - 1}, size), *run.ledger, *run.file,
                                     *run.adaptive, CancelToken()));
    // Claimed right after the start, while segment 0 still stands at 0, so the whole range is
    // halved: 5,243,880 / 2 = 2,621,940 is where segment 1 begins.
    QCOMPARE(run.ledger->claimNextSegment(), 1);
    const qint64 mid = size / 2;
    QCOMPARE(run.ledger->segment(1)->start, mid);
    QTRY_VERIFY_WITH_TIMEOUT(call.done, 20'000);
    QVERIFY(!call.error);
    // The request still covers the whole file, but reaching the shortened end is enough to
    // complete the segment.
    QCOMPARE(call.value->kind, OutcomeKind::segmentCompleted);
    QCOMPARE(run.ledger->segment(0)->current, mid);
    QCOMPARE(run.ledger->segment(1)->current, mid); // nothing written past the new end
    QCOMPARE(fileBytes(run, mid - 4096, 4096), FakeService::contentRange(6, mid - 4096, 4096));
    // The part file was sized in advance, so bytes that nobody wrote read as zero; served bytes
    // here would mean the flush ran into the other worker's half.
    QCOMPARE(fileBytes(run, mid, 4096), QByteArray(4096, '\0'));
}

void TestRangeStream::silenceStallsWithinTwoTicks()
{
    ManualClock clock;
    Clock::setShared(&clock);
    auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    FakeService::FileSpec spec;
    spec.size = 200'000;
    spec.seed = 8;
    spec.stallAfterBytes = 2'000;
    m_server.serveFile("/silent", spec);
    Run run = prepare({segment(0, 199'999, 0)}, 200'000);
    Background<RangeStreamOutcome> call;
    call.run(streamRangeWithWatchdog(request("/silent", std::pair<qint64, qint64>{0, 199'999}, 200'000), *run.ledger,
                                     *run.file, *run.adaptive, CancelToken()));
    // Waits for the first bytes before moving the clock, so that the silence is measured from
    // their arrival.
    QTRY_VERIFY(run.ledger->snapshot(engineUptime()).speed > 0);
    // 19.x s of silence since the last chunk: still alive.
    for (int i = 0; i < 9; ++i) {
        clock.advance(2'000);
        QTest::qWait(10);
    }
    // Nine steps of 2,000 ms plus 1,900 make 19,900 ms, just short of 20 seconds, so the call must
    // still be running.
    clock.advance(1'900);
    QTest::qWait(50);
    QVERIFY(!call.done);
    // This brings the silence to 22,000 ms, by which time the watchdog has to end the call as
    // stalled.
    clock.advance(2'100);
    QTRY_VERIFY(call.done);
    QVERIFY(isControl(call.error, WorkerControlError::Kind::stalled));
    // The buffered bytes were written before the stall left the call.
    QCOMPARE(run.ledger->segment(0)->current, 2'000);
}

void TestRangeStream::settlingBytesReachOnlyTheSpeedMeter()
{
    FakeService::FileSpec spec;
    spec.size = 100'000;
    spec.seed = 2;
    m_server.serveFile("/settle", spec);
    Run run = prepare({segment(0, 99'999, 0)}, 100'000);
    // Replaces the controller from prepare(), whose settling time had already passed. No manual
    // clock is set here, so the transfer has to finish within the two real seconds.
    run.adaptive = std::make_unique<AdaptiveThreadController>(1, 5, 5, engineUptime()); // settling for 2 s
    const auto got = test::awaitTask(streamRangeWithWatchdog(request("/settle", std::pair<qint64, qint64>{0, 99'999}, 100'000),
                                                             *run.ledger, *run.file, *run.adaptive, CancelToken()));
    QCOMPARE(got.kind, OutcomeKind::segmentCompleted);
    QVERIFY(run.ledger->snapshot(engineUptime()).speed > 0);
    // The speed meter counted the bytes while the controller's window stayed at 0, so bytes from
    // the settling time don't enter its measurement.
    QCOMPARE(run.adaptive->windowBytes, 0);
}

// Starts the tests on a QCoreApplication without a GUI. The moc file is included at the end
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRangeStream)
#include "tst_range_stream.moc"
