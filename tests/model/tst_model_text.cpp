// The Persian text helpers: digit folding, the time label, the Jalali date line, the wording of
// every error, the service error's sentences in their order, and the genre normaliser.
#include "Errors.h"
#include "Model.h"
#include "Net.h"

#include <QCalendar>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <time.h>

using namespace mirvelta;

namespace {

// Holds two strings whose roles depend on the table: expectedGenres stores slug then label, while
// expectedSynonyms stores the typed word then its slug. So the slug is first in one table and
// second in the other.
struct Pair {
    QString first;
    QString second;
};

// The options in display order, as the search page shows them.
const QList<Pair> expectedGenres = {
        {QStringLiteral(""), QStringLiteral("همه ژانرها")},
        {QStringLiteral("action"), QStringLiteral("اکشن")},
        {QStringLiteral("drama"), QStringLiteral("درام")},
        {QStringLiteral("comedy"), QStringLiteral("کمدی")},
        {QStringLiteral("thriller"), QStringLiteral("هیجان\u200Cانگیز")},
        {QStringLiteral("crime"), QStringLiteral("جنایی")},
        {QStringLiteral("romance"), QStringLiteral("عاشقانه")},
        {QStringLiteral("horror"), QStringLiteral("ترسناک")},
        {QStringLiteral("sci-fi"), QStringLiteral("علمی\u200Cتخیلی")},
        {QStringLiteral("animation"), QStringLiteral("انیمیشن")},
        {QStringLiteral("documentary"), QStringLiteral("مستند")},
        {QStringLiteral("adventure"), QStringLiteral("ماجراجویی")},
        {QStringLiteral("mystery"), QStringLiteral("رازآلود")},
        {QStringLiteral("fantasy"), QStringLiteral("فانتزی")},
        {QStringLiteral("family"), QStringLiteral("خانوادگی")},
        {QStringLiteral("biography"), QStringLiteral("بیوگرافی")},
        {QStringLiteral("history"), QStringLiteral("تاریخی")},
        {QStringLiteral("war"), QStringLiteral("جنگی")},
};

// Every synonym with its slug.
const QList<Pair> expectedSynonyms = {
        {QStringLiteral("action"), QStringLiteral("action")},
        {QStringLiteral("اکشن"), QStringLiteral("action")},
        {QStringLiteral("drama"), QStringLiteral("drama")},
        {QStringLiteral("درام"), QStringLiteral("drama")},
        {QStringLiteral("comedy"), QStringLiteral("comedy")},
        {QStringLiteral("کمدی"), QStringLiteral("comedy")},
        {QStringLiteral("thriller"), QStringLiteral("thriller")},
        {QStringLiteral("هیجان انگیز"), QStringLiteral("thriller")},
        {QStringLiteral("تریلر"), QStringLiteral("thriller")},
        {QStringLiteral("دلهره آور"), QStringLiteral("thriller")},
        {QStringLiteral("crime"), QStringLiteral("crime")},
        {QStringLiteral("جنایی"), QStringLiteral("crime")},
        {QStringLiteral("romance"), QStringLiteral("romance")},
        {QStringLiteral("عاشقانه"), QStringLiteral("romance")},
        {QStringLiteral("رمانتیک"), QStringLiteral("romance")},
        {QStringLiteral("horror"), QStringLiteral("horror")},
        {QStringLiteral("ترسناک"), QStringLiteral("horror")},
        {QStringLiteral("وحشت"), QStringLiteral("horror")},
        {QStringLiteral("sci-fi"), QStringLiteral("sci-fi")},
        {QStringLiteral("scifi"), QStringLiteral("sci-fi")},
        {QStringLiteral("sci fi"), QStringLiteral("sci-fi")},
        {QStringLiteral("science fiction"), QStringLiteral("sci-fi")},
        {QStringLiteral("علمی تخیلی"), QStringLiteral("sci-fi")},
        {QStringLiteral("تخیلی"), QStringLiteral("sci-fi")},
        {QStringLiteral("animation"), QStringLiteral("animation")},
        {QStringLiteral("anime"), QStringLiteral("animation")},
        {QStringLiteral("انیمیشن"), QStringLiteral("animation")},
        {QStringLiteral("انیمه"), QStringLiteral("animation")},
        {QStringLiteral("documentary"), QStringLiteral("documentary")},
        {QStringLiteral("مستند"), QStringLiteral("documentary")},
        {QStringLiteral("adventure"), QStringLiteral("adventure")},
        {QStringLiteral("ماجراجویی"), QStringLiteral("adventure")},
        {QStringLiteral("ماجرایی"), QStringLiteral("adventure")},
        {QStringLiteral("mystery"), QStringLiteral("mystery")},
        {QStringLiteral("رازآلود"), QStringLiteral("mystery")},
        {QStringLiteral("راز آلود"), QStringLiteral("mystery")},
        {QStringLiteral("معمایی"), QStringLiteral("mystery")},
        {QStringLiteral("fantasy"), QStringLiteral("fantasy")},
        {QStringLiteral("فانتزی"), QStringLiteral("fantasy")},
        {QStringLiteral("family"), QStringLiteral("family")},
        {QStringLiteral("خانوادگی"), QStringLiteral("family")},
        {QStringLiteral("biography"), QStringLiteral("biography")},
        {QStringLiteral("biopic"), QStringLiteral("biography")},
        {QStringLiteral("بیوگرافی"), QStringLiteral("biography")},
        {QStringLiteral("زندگینامه"), QStringLiteral("biography")},
        {QStringLiteral("زندگی نامه"), QStringLiteral("biography")},
        {QStringLiteral("history"), QStringLiteral("history")},
        {QStringLiteral("historical"), QStringLiteral("history")},
        {QStringLiteral("تاریخی"), QStringLiteral("history")},
        {QStringLiteral("war"), QStringLiteral("war")},
        {QStringLiteral("جنگی"), QStringLiteral("war")},
};

// Imitates text typed on an Arabic keyboard layout by swapping two Persian letters, yeh (U+06CC)
// and keheh (U+06A9), for their Arabic twins U+064A and U+0643. They look alike but compare as
// different, so a lookup must fold them. In the label کمدی both the first and the last letter
// change.
QString arabicLetters(QString text)
{
    // QString::replace edits in place and returns a reference, which is why the calls can be
    // chained. The parameter is taken by value, so the caller's string, often an entry of a const
    // table, stays as it was.
    return text.replace(QChar(0x06CC), QChar(0x064A)).replace(QChar(0x06A9), QChar(0x0643));
}

} // namespace

// Lets the QTest table of messageForAnyError carry std::exception_ptr values as a column. The
// macro specialises a Qt template, so it has to stand outside a namespace, and before the first
// use of the type with the meta-type system.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestModelText : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: a slot ending in _data fills a table, and the slot without the
    // suffix then runs once for each row. Renaming one of the two without the other breaks the
    // pair, and the QFETCH calls find no data.
    void asciiDigits_data();
    void asciiDigits();
    void timeLabel_data();
    void timeLabel();
    void displayDateAcrossTheYearBoundary_data();
    void displayDateAcrossTheYearBoundary();
    void displayDateIgnoresTheMachineZone();
    void locale();
    void languageNames_data();
    void languageNames();
    void serviceErrorDescriptions_data();
    void serviceErrorDescriptions();
    void messageForAnyError_data();
    void messageForAnyError();
    void genreTable();
    void genreSlugs_data();
    void genreSlugs();
    void genreLabels();
};

// Covers two digit blocks, Persian U+06F0 to U+06F9 and Arabic-Indic U+0660 to U+0669, and what
// must pass through unchanged.
void TestModelText::asciiDigits_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Persian") << QString::fromUtf8("۱۴۰۲") << "1402";
    // Digits change but the Arabic decimal separator between them stays, so the result is not yet
    // a number a C-locale parser would read.
    QTest::newRow("Arabic-Indic with separator") << QString::fromUtf8("٣٫٥") << QString::fromUtf8("3٫5");
    QTest::newRow("thousands separator stays") << QString::fromUtf8("١٬٠٠٠") << QString::fromUtf8("1٬000");
    QTest::newRow("mixed text") << QString::fromUtf8("abc ۱") << "abc 1";
    // Ten Persian digits followed by ten Arabic-Indic ones must give the same run of 0 to 9 twice,
    // which catches a wrong offset in either block.
    QTest::newRow("all twenty") << QString::fromUtf8("۰۱۲۳۴۵۶۷۸۹٠١٢٣٤٥٦٧٨٩") << "01234567890123456789";
    // These are the code points just outside both blocks: U+06EF and U+06FA around the Persian
    // digits, U+065F and U+066A around the Arabic-Indic ones. A range check that is off by one at
    // either end would alter one of them.
    QTest::newRow("neighbours untouched") << QString::fromUtf8("\u06EF\u06FA\u065F\u066A") << QString::fromUtf8("\u06EF\u06FA\u065F\u066A");
    // U+1F3AC takes two UTF-16 units in a QString. A conversion that works unit by unit must copy
    // both surrogates, and still fold the digits on either side.
    QTest::newRow("astral kept") << QString::fromUtf8("۱\U0001F3AC۲") << QString::fromUtf8("1\U0001F3AC2");
    QTest::newRow("empty") << "" << "";
}

void TestModelText::asciiDigits()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(Persian::asciiDigits(input), expected);
}

// Language codes come in several shapes: two letters, three letters, or with a region. An empty
// expected name stands for a lookup that finds nothing.
void TestModelText::languageNames_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name"); // empty: none
    QTest::newRow("fa") << "fa" << QStringLiteral("فارسی");
    QTest::newRow("en") << "en" << QStringLiteral("انگلیسی");
    QTest::newRow("de") << "de" << QStringLiteral("آلمانی");
    // "per" is the bibliographic ISO 639-2 code for Persian and shares no prefix with "fa", so
    // cutting a three-letter code down to two letters would not find it.
    QTest::newRow("three letters, bibliographic") << "per" << QStringLiteral("فارسی");
    QTest::newRow("three letters") << "eng" << QStringLiteral("انگلیسی");
    // The region must be dropped before the lookup: "fa-IR" gives the same name as "fa", with no
    // mention of the country.
    QTest::newRow("with a region") << "fa-IR" << QStringLiteral("فارسی");
    QTest::newRow("no such language") << "xx" << QString();
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("not a code") << "not a code" << QString();
    QTest::newRow("not ASCII") << QStringLiteral("فا") << QString();
}

void TestModelText::languageNames()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    // The function returns an optional, and value_or turns an absent name into an empty string so
    // that it can be compared with the table's QString column.
    QCOMPARE(Persian::languageName(code).value_or(QString()), name);
}

// The accepted range runs from 0 up to, but not including, 360000 seconds, which is 100 hours.
// Values outside it, and values that are not finite, give "0:00".
void TestModelText::timeLabel_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("label");
    QTest::newRow("zero") << 0.0 << "0:00";
    // Fractions are cut off, not rounded: 59.9 stays at 0:59 and does not become 1:00.
    QTest::newRow("59.9") << 59.9 << "0:59";
    QTest::newRow("61") << 61.0 << "1:01";
    QTest::newRow("3599") << 3599.0 << "59:59";
    // The hours part appears from 3600 seconds on. Minutes are then padded to two digits, whereas
    // below an hour they are not, as in "1:01" for 61.
    QTest::newRow("3600") << 3600.0 << "1:00:00";
    // 3661.5 is one hour (3600), one minute (60) and 1.5 seconds. The half second is dropped,
    // which leaves 1:01:01.
    QTest::newRow("3661.5") << 3661.5 << "1:01:01";
    QTest::newRow("359999") << 359999.0 << "99:59:59";
    // The upper limit applies to the value before it is cut: 359999.9 is still below 360000, so it
    // shows the longest label, 99:59:59.
    QTest::newRow("359999.9") << 359999.9 << "99:59:59";
    QTest::newRow("360000") << 360000.0 << "0:00";
    QTest::newRow("-1") << -1.0 << "0:00";
    QTest::newRow("-0.0") << -0.0 << "0:00";
    QTest::newRow("tiny negative") << -0.4 << "0:00";
    // Infinity has no integer value, and converting it to an integer type is undefined in C++, so
    // it has to be sorted out while still a double.
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "0:00";
    // NaN compares false with every number, so a test such as "below zero or above the limit"
    // would let it through. It needs a check of its own or a condition written the other way
    // round.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "0:00";
}

void TestModelText::timeLabel()
{
    QFETCH(double, seconds);
    QFETCH(QString, label);
    // The namespace is needed here: inside this class the plain name timeLabel finds the test slot
    // itself, which hides the free function.
    QCOMPARE(mirvelta::timeLabel(seconds), label);
}

// Two instants one hour apart fall on either side of midnight in Tehran, and that midnight is also
// the turn of the Jalali year. A date taken in UTC would put both on the same day.
void TestModelText::displayDateAcrossTheYearBoundary_data()
{
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("time");
    // Nowruz 1403 fell on 20 March 2024; Tehran is UTC+3:30, so both instants are 19 March in UTC.
    QTest::newRow("last day of 1402") << QDateTime(QDate(2024, 3, 19), QTime(20, 0), Qt::UTC) << "1402" << "29"
                                      << "23:30";
    // 21:00 UTC plus 3:30 is 0:30 on 20 March in Tehran. The hour and the day are expected without
    // a leading zero, "0:30" and "1".
    QTest::newRow("first day of 1403") << QDateTime(QDate(2024, 3, 19), QTime(21, 0), Qt::UTC) << "1403" << "1"
                                       << "0:30";
}

void TestModelText::displayDateAcrossTheYearBoundary()
{
    QFETCH(QDateTime, instant);
    QFETCH(QString, year);
    QFETCH(QString, day);
    QFETCH(QString, time);
    const QString date = Persian::displayDate(instant, false);
    const QString withTime = Persian::displayDate(instant, true);
    // The expected month name is computed with Qt's Jalali calendar and the app's own locale
    // rather than spelled out, so the test does not depend on how Qt's locale data writes it.
    const QCalendar jalali(QCalendar::System::Jalali);
    // The instant must be moved to Tehran before its date is taken. With the UTC date, the second
    // row would still land in the last month of 1402 and the expected month would be wrong.
    const QDate tehranDay = instant.toTimeZone(QTimeZone("Asia/Tehran")).date();
    const QString month = jalali.monthName(Persian::locale(), jalali.partsFromDate(tehranDay).month);
    // Fixes the layout of the short form: day, month name and year, joined by single spaces.
    QCOMPARE(date, day + u' ' + month + u' ' + year);
    // The long form is checked at its two ends, the same date first and the time last. What stands
    // between them is left open, so the joining text can change without breaking this test.
    QVERIFY2(withTime.startsWith(date) && withTime.endsWith(time), qPrintable(withTime));
    // Both forms must be free of Persian and Arabic-Indic digits. A locale for Iran normally
    // writes its own digits, so the Latin ones have to be asked for.
    for (const QString &text : {date, withTime}) {
        for (QChar c : text)
            QVERIFY(!(c.unicode() >= 0x06F0 && c.unicode() <= 0x06F9) && !(c.unicode() >= 0x0660 && c.unicode() <= 0x0669));
    }
}

// Formats one instant under three machine time zones and expects identical text. The TZ variable
// belongs to the whole process, so the old value is saved first and put back before the checks.
void TestModelText::displayDateIgnoresTheMachineZone()
{
    const QDateTime instant(QDate(2024, 3, 19), QTime(21, 0), Qt::UTC);
    const QByteArray saved = qgetenv("TZ");
    QStringList lines;
    // The zones lie on both sides of Tehran: Los Angeles is far behind it and Tokyo ahead, so a
    // leak of the local zone would change the time shown, and in some cases the date.
    for (const char *zone : {"UTC", "America/Los_Angeles", "Asia/Tokyo"}) {
        qputenv("TZ", zone);
        // Changing the variable is not enough; tzset makes the C library read it again, and local
        // time conversions depend on that.
        tzset();
        // The same instant is passed once as UTC and once as local time, so neither the machine's
        // zone nor the zone stored in the QDateTime may influence the text.
        lines << Persian::displayDate(instant, true) << Persian::displayDate(instant.toLocalTime(), true);
    }
    // The variable is removed when there was no value, since an empty TZ is commonly read as UTC
    // while a missing one means the system's default zone.
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    // The comparisons wait until the zone is restored because a failing QCOMPARE returns from the
    // slot at once, which would leave the later tests in a foreign zone. Three zones with two
    // forms make six lines.
    QCOMPARE(lines.size(), 6);
    for (const QString &line : lines)
        QCOMPARE(line, lines.first());
}

void TestModelText::locale()
{
    // The suffix "-u-nu-latn" is the Unicode locale extension that asks for Latin digits while
    // language and region stay Persian and Iran.
    QCOMPARE(QString::fromLatin1(Persian::localeIdentifier), QString("fa-IR-u-nu-latn"));
    QCOMPARE(Persian::locale().language(), QLocale::Persian);
    QCOMPARE(Persian::locale().territory(), QLocale::Iran);
    QCOMPARE(Persian::locale().textDirection(), Qt::RightToLeft);
}

// Pins which sentence belongs to which status and code. The choice looks at the status as well as
// the code, so the same code can lead to different sentences.
void TestModelText::serviceErrorDescriptions_data()
{
    QTest::addColumn<MirveltaError>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("startup") << MirveltaError::startup() << QStringLiteral("سرویس پخش روی این رایانه راهاندازی نشد.");
    QTest::newRow("response") << MirveltaError::response() << QStringLiteral("پاسخ سرویس پخش قابل خواندن نبود.");
    QTest::newRow("timedOut") << MirveltaError::timedOut() << QStringLiteral("شروع پخش طول کشید. نسخهٔ دیگری را امتحان کنید.");
    QTest::newRow("fileType") << MirveltaError::fileType() << QStringLiteral("یک فایل ویدیویی با قالب پشتیبانی‌شده انتخاب کنید.");
    // Under 410 the code makes no difference, as the next row with an empty code shows. The same
    // "playback_failed" under 500 has another sentence, so the 410 case must win over the code.
    QTest::newRow("410 playback_failed") << MirveltaError::api(410, "playback_failed") << QStringLiteral("این نسخه موقتاً در دسترس نیست. دوباره امتحان کنید.");
    QTest::newRow("410 empty") << MirveltaError::api(410, "") << QStringLiteral("این نسخه موقتاً در دسترس نیست. دوباره امتحان کنید.");
    QTest::newRow("429 download_limit") << MirveltaError::api(429, "download_limit") << QStringLiteral("تعداد دانلودهای همزمان به سقف رسید. کمی بعد دوباره امتحان کنید.");
    QTest::newRow("429 empty") << MirveltaError::api(429, "") << QStringLiteral("پخش قبلی در حال بسته شدن است. چند ثانیهٔ دیگر دوباره امتحان کنید.");
    // The code is compared exactly: "Download_Limit" with capitals is not the download limit, and
    // falls back to the general sentence for 429.
    QTest::newRow("429 other") << MirveltaError::api(429, "Download_Limit") << QStringLiteral("پخش قبلی در حال بسته شدن است. چند ثانیهٔ دیگر دوباره امتحان کنید.");
    QTest::newRow("500 playback_failed") << MirveltaError::api(500, "playback_failed") << QStringLiteral("پخش این نسخه شروع نشد. کیفیت یا نسخهٔ دیگری را امتحان کنید.");
    QTest::newRow("500 download_failed") << MirveltaError::api(500, "download_failed") << QStringLiteral("دانلود این نسخه انجام نشد.");
    // The last three rows share the fallback sentence: statuses or codes without wording of their
    // own, including 401 and 503, do not leak their details to the user.
    QTest::newRow("404 empty") << MirveltaError::api(404, "") << QStringLiteral("سرویس پخش موقتاً در دسترس نیست.");
    QTest::newRow("401 unauthorized") << MirveltaError::api(401, "unauthorized") << QStringLiteral("سرویس پخش موقتاً در دسترس نیست.");
    QTest::newRow("503 refresh_versions") << MirveltaError::api(503, "refresh_versions") << QStringLiteral("سرویس پخش موقتاً در دسترس نیست.");
}

void TestModelText::serviceErrorDescriptions()
{
    QFETCH(MirveltaError, error);
    QFETCH(QString, text);
    // The sentence must be the same by three routes: from the error itself, from Persian::message
    // given the error, and from Persian::message given an exception pointer that holds it.
    QCOMPARE(error.errorDescription(), text);
    QCOMPARE(Persian::message(error), text);
    QCOMPARE(Persian::message(std::make_exception_ptr(error)), text);
    // The user should not see the raw HTTP status, so a text containing its digits fails. Errors
    // with status 0 are let through, since 0 is no HTTP status.
    QVERIFY(!text.contains(QString::number(error.status())) || error.status() == 0);
}

// Errors of unrelated types must end in one of a few sentences. Rows are stored as exception
// pointers because the thrown types have no common base class; one of them is a plain int.
void TestModelText::messageForAnyError_data()
{
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("text");
    const QString internet = QStringLiteral("اتصال اینترنت را بررسی کنید.");
    const QString timeout = QStringLiteral("پاسخی دریافت نشد. دوباره تلاش کنید.");
    const QString generic = QStringLiteral("عملیات انجام نشد. دوباره تلاش کنید.");
    using C = URLError::Code;
    QTest::newRow("offline") << std::make_exception_ptr(URLError(C::notConnectedToInternet)) << internet;
    QTest::newRow("connection lost") << std::make_exception_ptr(URLError(C::networkConnectionLost)) << internet;
    QTest::newRow("timed out") << std::make_exception_ptr(URLError(C::timedOut)) << timeout;
    // Failing to find a host is not treated as being offline: this row and the DNS one get the
    // generic sentence, not the one about the internet connection.
    QTest::newRow("cannot find host") << std::make_exception_ptr(URLError(C::cannotFindHost)) << generic;
    QTest::newRow("DNS lookup") << std::make_exception_ptr(URLError(C::dnsLookupFailed)) << generic;
    QTest::newRow("decoding") << std::make_exception_ptr(DecodingError("Catalog.movies")) << generic;
    QTest::newRow("file error") << std::make_exception_ptr(std::runtime_error("cannot open file")) << generic;
    // An int is not a std::exception, so a handler that catches just that base class would let it
    // escape. A catch-all is needed to reach the generic sentence.
    QTest::newRow("not a std::exception") << std::make_exception_ptr(42) << generic;
    // A null pointer has to be noticed before it is rethrown, because std::rethrow_exception
    // requires a non-null argument.
    QTest::newRow("no error") << std::exception_ptr() << generic;
    // A service error keeps its own sentence instead of the generic one. The expected text comes
    // from errorDescription, whose wording serviceErrorDescriptions pins separately.
    QTest::newRow("service error") << std::make_exception_ptr(MirveltaError::api(429, "download_limit"))
                                   << MirveltaError::api(429, "download_limit").errorDescription();
    // What Qt's transport errors become, through the one mapping table.
    QTest::newRow("Qt timeout") << std::make_exception_ptr(URLError(urlErrorCode(QNetworkReply::TimeoutError))) << timeout;
    // These errors go through two steps, from Qt's code to a URLError code and from there to a
    // sentence, so a change in urlErrorCode can alter what the user reads.
    QTest::newRow("Qt remote closed") << std::make_exception_ptr(URLError(urlErrorCode(QNetworkReply::RemoteHostClosedError))) << internet;
    QTest::newRow("Qt reset while connecting") << std::make_exception_ptr(URLError(urlErrorCode(QNetworkReply::UnknownNetworkError))) << internet;
}

void TestModelText::messageForAnyError()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, text);
    QCOMPARE(Persian::message(error), text);
}

// Compares the catalogue with the two tables above, order included, and then checks that slugs,
// labels and synonyms all lead back to the right slug.
void TestModelText::genreTable()
{
    const QList<GenreOption> &genres = FilterCatalog::genres();
    // The sizes are compared first because the loop indexes both lists with the same i; a failure
    // here returns before an index can run past the shorter list.
    QCOMPARE(genres.size(), expectedGenres.size());
    for (qsizetype i = 0; i < genres.size(); ++i) {
        QCOMPARE(genres[i].slug, expectedGenres[i].first);
        QCOMPARE(genres[i].label, expectedGenres[i].second);
        // The first entry has an empty slug and means no genre filter, so there is nothing to read
        // back; slug() gives no value for an empty name.
        if (!genres[i].slug.isEmpty()) {
            // Every option reads back from its slug and its label, in either script.
            QCOMPARE(FilterCatalog::slug(genres[i].slug), genres[i].slug);
            QCOMPARE(FilterCatalog::slug(genres[i].label), genres[i].slug);
            QCOMPARE(FilterCatalog::slug(arabicLetters(genres[i].label)), genres[i].slug);
        }
    }
    for (const Pair &synonym : expectedSynonyms) {
        QCOMPARE(FilterCatalog::slug(synonym.first), synonym.second);
        // One call tests two foldings. Upper case matters for the Latin words, "scifi" becoming
        // "SCIFI", and leaves Persian letters alone, while the letter swap matters for the Persian
        // ones.
        QCOMPARE(FilterCatalog::slug(arabicLetters(synonym.first).toUpper()), synonym.second);
    }
}

// Free-form names as a user or a service might write them. Case, outer blanks, underscores and
// runs of white space must not matter, but a word that is unknown gives no slug.
void TestModelText::genreSlugs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("slug"); // empty for absent
    const QString thriller = expectedGenres[4].second; // the label with its non-joiner
    QTest::newRow("Action") << "Action" << "action";
    QTest::newRow("SCI_FI spaced") << "  SCI_FI \n" << "sci-fi";
    QTest::newRow("Science_Fiction") << "Science_Fiction" << "sci-fi";
    QTest::newRow("Sci-Fi") << "Sci-Fi" << "sci-fi";
    QTest::newRow("scifi") << "scifi" << "sci-fi";
    // A blank, a tab and another blank count as one separator, so the name matches the synonym
    // "science fiction".
    QTest::newRow("science   fiction") << "science \t fiction" << "sci-fi";
    QTest::newRow("thriller label") << thriller << "thriller";
    // The label's zero-width non-joiner (U+200C) is exchanged for a plain space here, and for two
    // spaces in the next row. Both still match.
    QTest::newRow("thriller plain space") << QString(thriller).replace(QChar(0x200C), u' ') << "thriller";
    QTest::newRow("thriller two spaces") << QString(thriller).replace(QChar(0x200C), QStringLiteral("  ")) << "thriller";
    // With the non-joiner removed, the two halves run together and no longer match. The normaliser
    // must therefore turn the non-joiner into a separator and not simply delete it.
    QTest::newRow("thriller glued") << QString(thriller).remove(QChar(0x200C)) << "";
    QTest::newRow("comedy Arabic letters") << arabicLetters(expectedGenres[3].second) << "comedy";
    QTest::newRow("all genres") << expectedGenres[0].second << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("spaces") << "   " << "";
    QTest::newRow("western") << "western" << "";
    // The trailing underscore counts as a separator and has to vanish. Trimming must also take
    // effect after underscores are turned into blanks, or "sci fi " with its last blank would
    // match nothing.
    QTest::newRow("sci fi_") << "sci fi_" << "sci-fi";
}

void TestModelText::genreSlugs()
{
    QFETCH(QString, name);
    QFETCH(QString, slug);
    // Translates the table's empty string into an absent optional. The two differ for QCOMPARE, so
    // a slug() that returned an empty string for unknown names would fail here.
    QCOMPARE(FilterCatalog::slug(name), slug.isEmpty() ? std::nullopt : std::optional<QString>(slug));
}

void TestModelText::genreLabels()
{
    QCOMPARE(FilterCatalog::label("war"), expectedGenres.last().second);
    // The catalogue does hold an entry with an empty slug, yet label() gives nothing for it, so a
    // caller cannot get the "all genres" text this way.
    QCOMPARE(FilterCatalog::label(""), std::nullopt);
    // Unlike slug(), label() does not normalise: it wants the exact slug in lower case. Free text
    // has to go through slug() first.
    QCOMPARE(FilterCatalog::label("Action"), std::nullopt);
    QCOMPARE(FilterCatalog::label("sci-fi"), expectedGenres[8].second);
}

// Supplies main() with a QCoreApplication and no GUI, so the tests run without a display. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestModelText)
#include "tst_model_text.moc"
