// The shared formats of transfers, run with the default locale set to Persian: every figure keeps
// ASCII digits and a "." whatever the window's locale.
#include "Design.h"
#include "CardTexts.h"
#include "DownloadFormat.h"
#include "Persian.h"

#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mirvelta;

namespace {
// Checks the text and colours that DownloadFormat, DownloadTheme and CardTexts produce for
// transfers and offline files, mostly through table rows. For each table test Qt Test calls the
// _data function, then runs the function of the same name once per row, fetching the columns by
// name. initTestCase switches the default locale first, so rows that compare exact text also fail
// when a figure follows that locale. The snapshot and transfer helpers build the smallest records
// the formatters need, and the CardTexts rows build on the percent, byte, speed and time formats
// tested before them.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Persian and Arabic-Indic digits, the Arabic decimal and group separators, and the
// locale's own group separators.
const QRegularExpression localeDigits(QStringLiteral("[\\x{0660}-\\x{066C}\\x{06F0}-\\x{06F9},\\x{00A0}\\x{202F}]"));

// Builds an item with just the fields threadStatus is tested on. The error is optional, so a
// failed item with no message (nullopt) and one with an empty message (an engaged optional holding
// an empty string) stay two different inputs.
DownloadItemSnapshot snapshot(DownloadState state, int planned = 5, int active = 0,
                              std::optional<QString> error = std::nullopt)
{
    DownloadItemSnapshot s;
    s.record.state = state;
    s.record.errorMessage = error;
    s.telemetry.plannedThreads = planned;
    s.telemetry.activeThreads = active;
    return s;
}
} // namespace

class DownloadFormatTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before any _data function, so the expected and the actual strings are both made under
    // this locale. It is process-wide and stays set for the whole run; without it a formatter that
    // follows the default locale could pass unnoticed on an English machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Persian, QLocale::Iran)); }

    void percent_data();
    void percent();
    void bytes_data();
    void bytes();
    void speed_data();
    void speed();
    void eta_data();
    void eta();
    void integerGrouped_data();
    void integerGrouped();
    void threadStatus_data();
    void threadStatus();
    void colours();

    void byteReadout_data();
    void byteReadout();
    void speedEtaReadout_data();
    void speedEtaReadout();
    void metadataLine_data();
    void metadataLine();
};

// The fraction is clamped to 0..1 and rounded to a whole percent with halves going up: 0.125 is
// 12.5 and gives 13%, 0.005 is 0.5 and gives 1%. NaN has no order, so a plain clamp would not
// catch it; it must come out as 0%.
void DownloadFormatTest::percent_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");
    QTest::newRow("an eighth rounds half up") << 0.125 << "13%";
    QTest::newRow("almost whole") << 0.999 << "100%";
    QTest::newRow("above one") << 1.7 << "100%";
    QTest::newRow("negative") << -0.2 << "0%";
    QTest::newRow("zero") << 0.0 << "0%";
    QTest::newRow("not a number") << notANumber << "0%";
    QTest::newRow("half a percent") << 0.005 << "1%";
}

void DownloadFormatTest::percent()
{
    QFETCH(double, fraction);
    QFETCH(QString, text);
    QCOMPARE(DownloadFormat::percent(fraction), text);
}

// Units are decimal, with 1000 bytes to the kilobyte. The precision depends on the size:
// 12,345,678 keeps one decimal as 12.3 MB, 123,456,789 keeps none as 123 MB, and gigabytes carry
// two, as in 1.23 GB. A negative count reads as 0 B.
void DownloadFormatTest::bytes_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-5) << "0 B";
    QTest::newRow("bytes") << qint64(999) << "999 B";
    QTest::newRow("a decimal kilobyte") << qint64(1000) << "1 KB";
    QTest::newRow("tens of megabytes") << qint64(12'345'678) << "12.3 MB";
    QTest::newRow("hundreds of megabytes") << qint64(123'456'789) << "123 MB";
    // The unit is chosen from the raw count before rounding, so 999.999999 MB rounds to 1000 MB
    // and does not move up to 1.00 GB.
    QTest::newRow("just under a gigabyte") << qint64(999'999'999) << "1000 MB";
    QTest::newRow("a gigabyte") << qint64(1'000'000'000) << "1.00 GB";
    QTest::newRow("gigabytes") << qint64(1'234'567'890) << "1.23 GB";
    // Gigabytes are the largest unit, and five figures before the point still get no group
    // separator.
    QTest::newRow("terabytes stay in gigabytes") << qint64(12'345'678'901'234) << "12345.68 GB";
}

void DownloadFormatTest::bytes()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    const QString out = DownloadFormat::bytes(count);
    QCOMPARE(out, text);
    // The comparison above already fixes the text; this second check states the rule by itself, so
    // it also catches an expected string that was typed with a locale digit or separator.
    QVERIFY(!out.contains(localeDigits));
}

// Rates below 1,000,000 are whole kilobytes and the rest are megabytes with one decimal. 400 is
// 0.4 KB and rounds to 0, while 999,999 stays in kilobytes and rounds to 1000. Zero, negative,
// infinite and NaN rates all share the text 0 KB/s.
void DownloadFormatTest::speed_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0 KB/s";
    QTest::newRow("negative") << -10.0 << "0 KB/s";
    QTest::newRow("infinite") << inf << "0 KB/s";
    QTest::newRow("not a number") << notANumber << "0 KB/s";
    QTest::newRow("under half a kilobyte") << 400.0 << "0 KB/s";
    QTest::newRow("just under a megabyte") << 999'999.0 << "1000 KB/s";
    QTest::newRow("a megabyte") << 1'000'000.0 << "1.0 MB/s";
    QTest::newRow("megabytes") << 2'500'000.0 << "2.5 MB/s";
}

void DownloadFormatTest::speed()
{
    QFETCH(double, rate);
    QFETCH(QString, text);
    const QString out = DownloadFormat::speed(rate);
    QCOMPARE(out, text);
    QVERIFY(!out.contains(localeDigits));
}

// Below a minute, seconds are rounded up, so 0.4 gives 1 and 59.2 gives 60 without turning into a
// minute. Below an hour, minutes are rounded up: 3599 / 60 is 59.98 and gives 60. Zero, NaN and
// infinity give an empty string, which callers can take as no time to show.
void DownloadFormatTest::eta_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing left") << 0.0 << "";
    QTest::newRow("not a number") << notANumber << "";
    QTest::newRow("infinite") << inf << "";
    QTest::newRow("part of a second rounds up") << 0.4 << "1 ثانیه";
    QTest::newRow("seconds round up") << 59.2 << "60 ثانیه";
    QTest::newRow("a minute") << 60.0 << "1 دقیقه";
    QTest::newRow("minutes round up") << 3599.0 << "60 دقیقه";
    QTest::newRow("an hour") << 3600.0 << "1 ساعت";
    QTest::newRow("hours and a minute") << 3661.0 << "1 ساعت و 1 دقیقه";
    // From an hour on the minutes are cut, not rounded: 7199 s is 1 h and 59.98 min and gives 59.
    // Rounding up here would print an hour with 60 minutes beside it.
    QTest::newRow("minutes beside hours are cut") << 7199.0 << "1 ساعت و 59 دقیقه";
    // 604,800 / 3600 is exactly 168, and a minutes part of zero is left out. Hours are not folded
    // into days.
    QTest::newRow("the engine's cap") << 604'800.0 << "168 ساعت";
}

void DownloadFormatTest::eta()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    const QString out = DownloadFormat::eta(seconds);
    QCOMPARE(out, text);
    QVERIFY(!out.contains(localeDigits));
}

// Despite the function's name the result has no grouping, and a negative value is shown as 0.
void DownloadFormatTest::integerGrouped_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-3) << "0";
    QTest::newRow("zero") << qint64(0) << "0";
    QTest::newRow("thousands keep no separator") << qint64(1'234'567) << "1234567";
}

void DownloadFormatTest::integerGrouped()
{
    QFETCH(qint64, value);
    QFETCH(QString, text);
    QCOMPARE(DownloadFormat::integerGrouped(value), text);
}

// Each row pairs a state with both its text and its colour. The stored message replaces the text
// in the failed state, while the paused row shows that a paused item keeps its fixed words even
// when it carries a message.
void DownloadFormatTest::threadStatus_data()
{
    QTest::addColumn<DownloadItemSnapshot>("item");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    const QColor quiet = Design::quiet();
    QTest::newRow("queued") << snapshot(DownloadState::queued) << "در صف دانلود" << quiet;
    QTest::newRow("probing") << snapshot(DownloadState::probing) << "در حال آماده‌سازی…" << quiet;
    // The active count is held between 1 and the planned count: 0 of 5 reads as 1/5, and 7 of 3 in
    // the next row reads as 3/3. With a single planned connection the fraction is dropped.
    QTest::newRow("no connection yet counts one") << snapshot(DownloadState::downloading, 5, 0) << "1/5 اتصال"
                                                 << DownloadTheme::active();
    QTest::newRow("more active than planned") << snapshot(DownloadState::downloading, 3, 7) << "3/3 اتصال"
                                              << DownloadTheme::active();
    QTest::newRow("one planned") << snapshot(DownloadState::downloading, 1, 1) << "1 اتصال" << DownloadTheme::active();
    QTest::newRow("paused with a message") << snapshot(DownloadState::paused, 5, 0, QStringLiteral("قطع شد"))
                                           << "متوقف‌شده" << quiet;
    QTest::newRow("waiting for the network") << snapshot(DownloadState::waitingNetwork) << "در انتظار اتصال…"
                                             << DownloadTheme::waiting();
    QTest::newRow("reconnecting") << snapshot(DownloadState::reconnecting) << "تلاش مجدد…" << DownloadTheme::waiting();
    QTest::newRow("completed") << snapshot(DownloadState::completed) << "تکمیل‌شده" << DownloadTheme::active();
    QTest::newRow("failed without a message") << snapshot(DownloadState::failed) << "دانلود ناموفق بود"
                                              << DownloadTheme::failed();
    QTest::newRow("failed with a message") << snapshot(DownloadState::failed, 5, 0, QStringLiteral("لینک منقضی شد"))
                                           << "لینک منقضی شد" << DownloadTheme::failed();
    // An engaged but empty message is used as it stands, so the text is empty; the default failure
    // words appear just for a missing message.
    QTest::newRow("failed with an empty message") << snapshot(DownloadState::failed, 5, 0, QString()) << ""
                                                  << DownloadTheme::failed();
}

// Both overloads of threadStatus are checked against the same row, the typed one and the variant
// one, so the map's text and color keys cannot drift from the struct's fields.
void DownloadFormatTest::threadStatus()
{
    QFETCH(DownloadItemSnapshot, item);
    QFETCH(QString, text);
    QFETCH(QColor, color);
    const ThreadStatus status = DownloadFormat::threadStatus(item);
    QCOMPARE(status.text, text);
    QCOMPARE(status.color, color);
    QVERIFY(!status.text.contains(localeDigits));
    // QML reads the same pair through a variant.
    const QVariantMap map = DownloadFormat::threadStatus(QVariant::fromValue(item));
    QCOMPARE(map.value(QStringLiteral("text")).toString(), text);
    QCOMPARE(map.value(QStringLiteral("color")).value<QColor>(), color);
}

void DownloadFormatTest::colours()
{
    // The active colour is the palette's lime, not a copy of it.
    QCOMPARE(DownloadTheme::active(), Design::lime());
    // rgba() compares packed 8-bit channels, alpha included, so these also require the first two
    // colours to be fully opaque. The paused and track colours are white at alpha 71 and 20 of
    // 255, and what they look like depends on what lies under them.
    QCOMPARE(DownloadTheme::waiting().rgba(), qRgb(228, 182, 142));
    QCOMPARE(DownloadTheme::failed().rgba(), qRgb(243, 163, 158));
    QCOMPARE(DownloadTheme::paused().rgba(), qRgba(255, 255, 255, 71));
    QCOMPARE(DownloadTheme::track().rgba(), qRgba(255, 255, 255, 20));
}

namespace {
// Builds a record with one segment starting at byte 0, so its current offset equals the bytes
// received. The segment's end is inclusive: a total of 800,000 ends at 799,999. With no total the
// end is -1, and a total of 0 gives -1 as well.
DownloadRecord transfer(std::optional<qint64> total, qint64 received)
{
    DownloadRecord r;
    r.totalBytes = total;
    r.segments = {DownloadSegment{0, 0, total ? *total - 1 : -1, received, false}};
    return r;
}
// Wraps the text in first-strong isolate and pop directional isolate, which keeps a Latin part
// from reordering the Persian text around it.
QString isolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }
} // namespace

// With no usable total just the received amount is shown, and zero reads 0 MB where the plain byte
// format would say 0 B. A total under a megabyte puts a unit on both figures; from a megabyte on,
// both are whole megabytes sharing one unit.
void DownloadFormatTest::byteReadout_data()
{
    QTest::addColumn<DownloadRecord>("record");
    QTest::addColumn<QString>("text");
    QTest::newRow("no size, nothing received") << transfer(std::nullopt, 0) << "0 MB";
    QTest::newRow("no size, bytes received alone") << transfer(std::nullopt, 2'500'000) << "2.5 MB";
    QTest::newRow("a size of 0 counts as none") << transfer(0, 0) << "0 MB";
    QTest::newRow("under a megabyte") << transfer(800'000, 400'000) << "400 KB / 800 KB · 50%";
    QTest::newRow("whole megabytes") << transfer(700'000'000, 350'000'000) << "350 / 700 MB · 50%";
    // The figures and the percentage round differently: 999,999 bytes is cut to 0 MB, while
    // 999,999 / 5,000,000 is 19.99998% and rounds to 20%.
    QTest::newRow("megabytes are cut") << transfer(5'000'000, 999'999) << "0 / 5 MB · 20%";
    QTest::newRow("more than the total stays at 100%") << transfer(5'000'000, 6'000'000) << "6 / 5 MB · 100%";
}

void DownloadFormatTest::byteReadout()
{
    QFETCH(DownloadRecord, record);
    QFETCH(QString, text);
    QCOMPARE(CardTexts::byteReadout(record), text);
}

// The readout exists for a downloading item with a speed above zero; the paused and reconnecting
// rows carry a speed and still give none. An absent time, or one of 0, drops the separator too.
// 185 s is 3.08 minutes and rounds up to 4.
void DownloadFormatTest::speedEtaReadout_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<double>("speed");
    QTest::addColumn<std::optional<double>>("eta");
    QTest::addColumn<QString>("text"); // "-" for none
    QTest::newRow("speed and time") << int(DownloadState::downloading) << 2'500'000.0 << std::optional<double>(185)
                                    << "2.5 MB/s · 4 دقیقه";
    QTest::newRow("no time") << int(DownloadState::downloading) << 2'500'000.0 << std::optional<double>() << "2.5 MB/s";
    QTest::newRow("a time of 0") << int(DownloadState::downloading) << 400'000.0 << std::optional<double>(0) << "400 KB/s";
    QTest::newRow("no speed") << int(DownloadState::downloading) << 0.0 << std::optional<double>(30) << "-";
    QTest::newRow("paused with a speed") << int(DownloadState::paused) << 2'500'000.0 << std::optional<double>(30) << "-";
    QTest::newRow("reconnecting with a speed") << int(DownloadState::reconnecting) << 1e6 << std::optional<double>() << "-";
}

void DownloadFormatTest::speedEtaReadout()
{
    QFETCH(int, state);
    QFETCH(double, speed);
    QFETCH(std::optional<double>, eta);
    QFETCH(QString, text);
    DownloadItemSnapshot item;
    item.record.state = DownloadState(state);
    item.telemetry.speedBytesPerSec = speed;
    item.telemetry.etaSeconds = eta;
    const auto out = CardTexts::speedEtaReadout(item);
    // The dash stands for an empty optional, so a readout that was present but blank would not
    // match it.
    QCOMPARE(out.value_or(QStringLiteral("-")), text);
}

// The parts are quality, edition, upper-case extension and size, in that order. The edition has
// three cases: unset gives no part, true the dubbed word, false the original word. An empty
// quality and a size of 0 are left out like missing ones, so no doubled separator appears.
void DownloadFormatTest::metadataLine_data()
{
    QTest::addColumn<OfflineFile>("file");
    QTest::addColumn<std::optional<qint64>>("size");
    QTest::addColumn<QStringList>("parts"); // before the date
    OfflineFile plain;
    plain.fileExtension = QStringLiteral("mp4");
    plain.added = QDateTime(QDate(2025, 3, 21), QTime(12, 0), Qt::UTC);
    OfflineFile full = plain;
    full.quality = QStringLiteral("1080p");
    full.dubbed = true;
    full.fileExtension = QStringLiteral("mkv");
    OfflineFile original = plain;
    original.dubbed = false;
    original.quality = QString();
    QTest::newRow("no edition, no size") << plain << std::optional<qint64>() << QStringList{isolated("MP4")};
    QTest::newRow("every part") << full << std::optional<qint64>(1'234'567'890)
                                << QStringList{isolated("1080p"), "دوبله", isolated("MKV"), isolated("1.23 GB")};
    QTest::newRow("original, an empty quality, a size of 0") << original << std::optional<qint64>(0)
                                                             << QStringList{"اصلی", isolated("MP4")};
}

void DownloadFormatTest::metadataLine()
{
    QFETCH(OfflineFile, file);
    QFETCH(std::optional<qint64>, size);
    QFETCH(QStringList, parts);
    // The date is made by the same function the line uses, so this test fixes its place at the end
    // and not its wording. The emptiness check keeps a blank date from matching a blank date.
    const QString date = Persian::displayDate(file.added, false);
    QVERIFY(!date.isEmpty());
    QCOMPARE(CardTexts::metadataLine(file, size), (parts << date).join(QStringLiteral(" · ")));
    // QML passes an absent size as null.
    QCOMPARE(CardTexts::metadataLine(QVariant::fromValue(file), size ? QVariant(*size) : QVariant()),
             CardTexts::metadataLine(file, size));
}

// A core application is enough because these tests create no window, so they need no display.
QTEST_GUILESS_MAIN(DownloadFormatTest)
#include "tst_download_format.moc"
