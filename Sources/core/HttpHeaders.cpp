/*
 * Reads values out of HTTP answer heads and turns them into checked numbers. A "Retry-After" value
 * is tried as a number of seconds first and then as a date, which is rebuilt from its parts in UTC
 * and measured against `now`; both paths end in the same clamp. A "Content-Range" total goes
 * through the strict integer reader. Text that cannot be read gives an empty optional, not an
 * exception.
 */
#include "HttpHeaders.h"

#include "Async.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace mirvelta {

QByteArray headerValue(const HeaderList &headers, const QByteArray &name)
{
    // The scan follows list order, so the first of several equal names wins. A field present with
    // an empty value looks the same here as a missing one; `hasHeader` tells them apart.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool hasHeader(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

namespace {

// A wait of 0 s, or a date already past, becomes 1 s; 3600 s becomes 60 s.
double clampWait(double seconds) { return std::clamp(seconds, 1.0, 60.0); }

// Matches fixed English abbreviations, so the system's locale plays no part. Returns 1 to 12, or 0
// for an unknown name, which `parseHttpDate` tests for before building a date.
int monthNumber(const QString &name)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lower = name.toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == QLatin1String(months[i]))
            return i + 1;
    return 0;
}

// `full` asks for the whole name, as the RFC 850 form does ("Sunday"); otherwise exactly its first
// three letters must match ("Sun").
bool isWeekday(const QString &name, bool full)
{
    static const char *const days[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    const QString lower = name.toLower();
    for (const char *day : days) {
        const QString d = QLatin1String(day);
        if (full ? lower == d : lower == d.left(3))
            return true;
    }
    return false;
}

// Seconds east of GMT for the zone names a date formatter reads; nullopt for an unknown zone.
std::optional<int> zoneOffset(const QString &zone)
{
    const QString z = zone.toUpper();
    if (z == QLatin1String("GMT") || z == QLatin1String("UTC") || z == QLatin1String("UT") || z == QLatin1String("Z"))
        return 0;
    static const struct {
        const char *name;
        int hours;
    } named[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto &n : named)
        if (z == QLatin1String(n.name))
            return n.hours * 3600;
    // "+0330" reads as 3 h 30 min, so 12600 s, and "GMT+5" as 18000 s. For "+330" the hour group
    // gives back one digit so that the minutes get their two, which again makes 12600 s.
    static const QRegularExpression numeric(QStringLiteral("^(?:GMT|UTC)?([+-])(\\d{1,2}):?(\\d{2})?$"));
    const auto m = numeric.match(z);
    if (!m.hasMatch())
        return std::nullopt;
    const int hours = m.captured(2).toInt();
    const int minutes = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    if (hours > 18 || minutes > 59)
        return std::nullopt;
    const int offset = hours * 3600 + minutes * 60;
    return m.captured(1) == QLatin1String("-") ? -offset : offset;
}

std::optional<QDateTime> makeDate(int year, int month, int day, const QString &hh, const QString &mm,
                                  const QString &ss, int offsetSeconds)
{
    // The patterns check only digit counts; QDate and QTime turn away impossible values such as 31
    // February or second 60. Converting to UTC then removes the offset: 12:00 at +3600 s becomes
    // 11:00.
    const QDate date(year, month, day);
    const QTime time(hh.toInt(), mm.toInt(), ss.toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

// The three date forms HTTP allows, in the order they are tried.
std::optional<QDateTime> parseHttpDate(const QString &text, const QDateTime &now)
{
    static const QRegularExpression rfc1123(
        QStringLiteral("^([A-Za-z]{3}), (\\d{1,2}) ([A-Za-z]{3}) (\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) (\\S+)$"));
    static const QRegularExpression rfc850(
        QStringLiteral("^([A-Za-z]+), (\\d{1,2})-([A-Za-z]{3})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) (\\S+)$"));
    static const QRegularExpression asctime(
        QStringLiteral("^([A-Za-z]{3}) ([A-Za-z]{3}) +(\\d{1,2}) (\\d{2}):(\\d{2}):(\\d{2}) (\\d{4})$"));

    // A text that fits a pattern but has an unknown month or zone, or an impossible date, is not
    // refused at once: it falls through to the next form and reaches nullopt at the end.
    if (const auto m = rfc1123.match(text); m.hasMatch() && isWeekday(m.captured(1), false)) {
        const int month = monthNumber(m.captured(3));
        const auto zone = zoneOffset(m.captured(8));
        if (month && zone)
            if (auto date = makeDate(m.captured(4).toInt(), month, m.captured(2).toInt(), m.captured(5),
                                     m.captured(6), m.captured(7), *zone))
                return date;
    }
    if (const auto m = rfc850.match(text); m.hasMatch() && isWeekday(m.captured(1), true)) {
        const int month = monthNumber(m.captured(3));
        const auto zone = zoneOffset(m.captured(8));
        if (month && zone) {
            // A two-digit year falls within the 80 years before and 20 after the present one.
            const int yy = m.captured(4).toInt();
            const int thisYear = now.toUTC().date().year();
            // If the present year is 2024, 44 stays 2044, while 45 gives 2045, beyond the limit,
            // and becomes 1945. The other branch matters late in a century: in 2090, 05 first
            // gives 2005 and becomes 2105.
            int year = (thisYear / 100) * 100 + yy;
            if (year > thisYear + 20)
                year -= 100;
            else if (year <= thisYear - 80)
                year += 100;
            if (auto date = makeDate(year, month, m.captured(2).toInt(), m.captured(5), m.captured(6),
                                     m.captured(7), *zone))
                return date;
        }
    }
    // This form carries no zone, so the offset passed is 0. Its pattern takes several spaces
    // before the day, since one-digit days are padded.
    if (const auto m = asctime.match(text); m.hasMatch() && isWeekday(m.captured(1), false)) {
        const int month = monthNumber(m.captured(2));
        if (month)
            if (auto date = makeDate(m.captured(7).toInt(), month, m.captured(3).toInt(), m.captured(4),
                                     m.captured(5), m.captured(6), 0))
                return date;
    }
    return std::nullopt;
}

} // namespace

// A decimal 64-bit integer: an optional sign, then digits only, without overflow.
std::optional<qint64> readInt64(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    int i = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tests before multiplying, since signed overflow is undefined. With -922337203685477580
        // so far, digit 8 gives a limit of the same value and lands exactly on the minimum; digit
        // 9 gives a limit ending in 579, so the number is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 is refused while the
        // same digits after "-" are accepted.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> parseRetryAfter(const std::optional<QString> &value, const QDateTime &now)
{
    if (!value)
        return std::nullopt;
    const QString text = value->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QLocale c = QLocale::c();
    // Without this option a grouped number such as "1,000" could be read as 1000 instead of being
    // refused.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double seconds = c.toDouble(text, &ok);
    // "inf" and "nan" can convert successfully, so the finite test keeps them out of the clamp.
    if (ok && std::isfinite(seconds))
        return clampWait(seconds);
    // `now` serves twice here: it picks the century of a two-digit year and is the point the wait
    // is counted from.
    if (const auto date = parseHttpDate(text, now))
        return clampWait(now.msecsTo(*date) / 1000.0);
    return std::nullopt;
}

std::optional<double> parseRetryAfter(const std::optional<QString> &value)
{
    return parseRetryAfter(value, Clock::shared().now());
}

std::optional<qint64> parseContentRangeTotal(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString text = value->trimmed();
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    QString total = text.mid(slash + 1);
    // Only spaces and tabs around the total are dropped, because `readInt64` takes no white space:
    // "bytes 0-0/ 500" gives 500.
    while (!total.isEmpty() && (total.front() == QLatin1Char(' ') || total.front() == QLatin1Char('\t')))
        total.remove(0, 1);
    while (!total.isEmpty() && (total.back() == QLatin1Char(' ') || total.back() == QLatin1Char('\t')))
        total.chop(1);
    // An unknown total, written "*", fails as a non-digit, and 0 is refused by the lower bound.
    const auto number = readInt64(total);
    if (!number || *number < 1)
        return std::nullopt;
    return number;
}

} // namespace mirvelta
