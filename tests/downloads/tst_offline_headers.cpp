// The two header readers the download engine shares.
#include "HttpHeaders.h"

#include <QTest>

using namespace mirvelta;

// Feeds header text through tables to the parsers for Retry-After and for the total in
// Content-Range. Both take an optional string and return an optional number, so a missing header
// and an unreadable one end alike, with no value. The current time is passed in, which keeps the
// date rows repeatable.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestOfflineHeaders : public QObject {
    Q_OBJECT
private slots:
    void retryAfter_data();
    void retryAfter();
    void contentRangeTotal_data();
    void contentRangeTotal();
};

namespace {
// Date rows are measured from this instant: 10:00:30 GMT on the same day is a wait of 30 seconds.
const QDateTime kNow = QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0), Qt::UTC);
}

void TestOfflineHeaders::retryAfter_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");
    QTest::addColumn<std::optional<double>>("expected");
    using O = std::optional<double>;
    QTest::newRow("absent") << false << QString() << O();
    QTest::newRow("empty") << true << "" << O();
    QTest::newRow("blank") << true << " \t\n" << O();
    QTest::newRow("seconds") << true << "7" << O(7);
    QTest::newRow("spaced") << true << " 12 \r\n" << O(12);
    // Readable waits are clamped to 1 to 60 seconds, so zero, negative numbers and past dates give
    // 1, while 2.5 keeps its fraction.
    QTest::newRow("above 60") << true << "120" << O(60);
    QTest::newRow("fraction") << true << "0.25" << O(1);
    QTest::newRow("zero") << true << "0" << O(1);
    QTest::newRow("negative") << true << "-30" << O(1);
    QTest::newRow("decimal") << true << "2.5" << O(2.5);
    QTest::newRow("rfc1123 ahead") << true << "Tue, 04 Mar 2025 10:00:30 GMT" << O(30);
    QTest::newRow("rfc1123 past") << true << "Tue, 04 Mar 2025 09:00:00 GMT" << O(1);
    QTest::newRow("rfc1123 far ahead") << true << "Wed, 05 Mar 2025 10:00:00 GMT" << O(60);
    // The offset is applied first: 11:00:20 +0100 is 10:00:20 UTC, 20 seconds ahead.
    QTest::newRow("rfc1123 offset") << true << "Tue, 04 Mar 2025 11:00:20 +0100" << O(20);
    QTest::newRow("rfc850") << true << "Tuesday, 04-Mar-25 10:00:45 GMT" << O(45);
    // This form carries no zone and is read as UTC; a one-digit day is padded with a second space.
    QTest::newRow("asctime") << true << "Tue Mar  4 10:00:10 2025" << O(10);
    QTest::newRow("word") << true << "soon" << O();
    // A number parser may accept "inf", so it has to be refused explicitly rather than clamped to
    // 60.
    QTest::newRow("not finite") << true << "inf" << O();
    QTest::newRow("grouped") << true << "1,000" << O();
    QTest::newRow("bad day") << true << "Tue, 32 Mar 2025 10:00:30 GMT" << O();
    QTest::newRow("unknown zone") << true << "Tue, 04 Mar 2025 10:00:30 XYZ" << O();
}

void TestOfflineHeaders::retryAfter()
{
    QFETCH(bool, present);
    QFETCH(QString, value);
    QFETCH(std::optional<double>, expected);
    const auto got = parseRetryAfter(present ? std::optional<QString>(value) : std::nullopt, kNow);
    QCOMPARE(got.has_value(), expected.has_value());
    // Both sides are known to agree on having a value by now, since a failed QCOMPARE returns from
    // the test.
    if (expected)
        QCOMPARE(*got, *expected);
}

void TestOfflineHeaders::contentRangeTotal_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");
    QTest::addColumn<std::optional<qint64>>("expected");
    using O = std::optional<qint64>;
    QTest::newRow("absent") << false << QString() << O();
    QTest::newRow("plain") << true << "bytes 0-0/1000" << O(1000);
    QTest::newRow("range is asterisk") << true << "bytes */1000" << O(1000);
    // Only the text after the last slash is read, so the part before it may be anything.
    QTest::newRow("range not examined") << true << "nonsense/1000" << O(1000);
    QTest::newRow("spaces and tabs") << true << " bytes 0-0/ \t1000\t \n" << O(1000);
    QTest::newRow("after last slash") << true << "a/b/42" << O(42);
    QTest::newRow("plus sign") << true << "bytes 0-0/+5" << O(5);
    // The largest qint64 still fits; one more, in the next row, gives no value instead of wrapping
    // round.
    QTest::newRow("large") << true << "bytes 0-0/9223372036854775807" << O(std::numeric_limits<qint64>::max());
    QTest::newRow("overflow") << true << "bytes 0-0/9223372036854775808" << O();
    QTest::newRow("asterisk total") << true << "bytes 0-0/*" << O();
    QTest::newRow("negative") << true << "bytes 0-0/-5" << O();
    // Zero counts as unknown, as a zero length does in the client's probe.
    QTest::newRow("zero") << true << "bytes 0-0/0" << O();
    QTest::newRow("empty total") << true << "bytes 0-0/" << O();
    QTest::newRow("no slash") << true << "bytes 0-0" << O();
    QTest::newRow("inner space") << true << "bytes 0-0/10 00" << O();
    QTest::newRow("sign only") << true << "bytes 0-0/+" << O();
    QTest::newRow("hex") << true << "bytes 0-0/0x10" << O();
}

void TestOfflineHeaders::contentRangeTotal()
{
    QFETCH(bool, present);
    QFETCH(QString, value);
    QFETCH(std::optional<qint64>, expected);
    QCOMPARE(parseContentRangeTotal(present ? std::optional<QString>(value) : std::nullopt), expected);
}

QTEST_GUILESS_MAIN(TestOfflineHeaders)
#include "tst_offline_headers.moc"
