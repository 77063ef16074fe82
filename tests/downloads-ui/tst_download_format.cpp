// The shared formats of transfers, run with the default locale set to Persian: every figure keeps
// ASCII digits and a "." whatever the window's locale.
#include "Design.h"
#include "DownloadFormat.h"

#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mirvelta;

namespace {
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Persian and Arabic-Indic digits, the Arabic decimal and group separators, and the
// locale's own group separators.
const QRegularExpression localeDigits(QStringLiteral("[\\x{0660}-\\x{066C}\\x{06F0}-\\x{06F9},\\x{00A0}\\x{202F}]"));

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
};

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

void DownloadFormatTest::bytes_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-5) << "0 B";
    QTest::newRow("bytes") << qint64(999) << "999 B";
    QTest::newRow("a decimal kilobyte") << qint64(1000) << "1 KB";
    QTest::newRow("tens of megabytes") << qint64(12'345'678) << "12.3 MB";
    QTest::newRow("hundreds of megabytes") << qint64(123'456'789) << "123 MB";
    QTest::newRow("just under a gigabyte") << qint64(999'999'999) << "1000 MB";
    QTest::newRow("a gigabyte") << qint64(1'000'000'000) << "1.00 GB";
    QTest::newRow("gigabytes") << qint64(1'234'567'890) << "1.23 GB";
    QTest::newRow("terabytes stay in gigabytes") << qint64(12'345'678'901'234) << "12345.68 GB";
}

void DownloadFormatTest::bytes()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    const QString out = DownloadFormat::bytes(count);
    QCOMPARE(out, text);
    QVERIFY(!out.contains(localeDigits));
}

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
    QTest::newRow("minutes beside hours are cut") << 7199.0 << "1 ساعت و 59 دقیقه";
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

void DownloadFormatTest::threadStatus_data()
{
    QTest::addColumn<DownloadItemSnapshot>("item");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    const QColor quiet = Design::quiet();
    QTest::newRow("queued") << snapshot(DownloadState::queued) << "در صف دانلود" << quiet;
    QTest::newRow("probing") << snapshot(DownloadState::probing) << "در حال آماده‌سازی…" << quiet;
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
    QTest::newRow("failed with an empty message") << snapshot(DownloadState::failed, 5, 0, QString()) << ""
                                                  << DownloadTheme::failed();
}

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
    QCOMPARE(DownloadTheme::waiting().rgba(), qRgb(228, 182, 142));
    QCOMPARE(DownloadTheme::failed().rgba(), qRgb(243, 163, 158));
    QCOMPARE(DownloadTheme::paused().rgba(), qRgba(255, 255, 255, 71));
    QCOMPARE(DownloadTheme::track().rgba(), qRgba(255, 255, 255, 20));
}

QTEST_GUILESS_MAIN(DownloadFormatTest)
#include "tst_download_format.moc"
