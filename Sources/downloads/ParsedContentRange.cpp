/*
 * Checks range headers before the bytes they describe are accepted. The parser turns a header into
 * numbers or nothing, and the match test builds on it, so a malformed header and a wrong range
 * both end as false.
 */
#include "ParsedContentRange.h"

#include "HttpHeaders.h"

namespace mirvelta {

namespace {

// Spaces and tabs, not new lines.
QString trimBlanks(QString text)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!text.isEmpty() && blank(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && blank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

std::optional<ParsedContentRange> ParsedContentRange::parse(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString text = value->trimmed();
    if (!text.toLower().startsWith(QLatin1String("bytes ")))
        return std::nullopt;
    // Skips the six characters of "bytes ", matched above in any letter case.
    const QString rest = trimBlanks(text.mid(6));
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    const QString positions = rest.left(slash);
    const qsizetype dash = positions.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    const std::optional<qint64> start = readInt64(positions.left(dash));
    const std::optional<qint64> end = readInt64(positions.mid(dash + 1));
    if (!start || !end || *start < 0 || *end < *start)
        return std::nullopt;
    const QString total = trimBlanks(rest.mid(slash + 1));
    if (total == QLatin1String("*"))
        return ParsedContentRange{*start, *end, std::nullopt};
    const std::optional<qint64> length = readInt64(total);
    // Positions count from 0 and the end is inclusive, so the total must exceed it: "bytes
    // 0-99/100" passes, "bytes 0-99/99" does not.
    if (!length || *length <= *end)
        return std::nullopt;
    return ParsedContentRange{*start, *end, length};
}

bool ParsedContentRange::matches(const std::optional<QString> &contentRange, qint64 start, std::optional<qint64> end,
                                 std::optional<qint64> size, const std::optional<QString> &contentLength)
{
    const auto parsed = parse(contentRange);
    // A total of "*" parses but fails here, as does a caller that does not know the end or the
    // size.
    if (!parsed || !parsed->total || parsed->start != start || !end || *end != parsed->end || !size
        || *size != *parsed->total)
        return false;
    if (!contentLength)
        return true;
    const std::optional<qint64> length = readInt64(*contentLength);
    // Both ends count: 500-999 needs a length of 500. A length that is present but unreadable
    // fails.
    return length && *length == parsed->end - parsed->start + 1;
}

std::optional<QString> ParsedContentRange::strongTag(const std::optional<QString> &tag)
{
    // The size check keeps a lone quote from serving as both ends. A weak tag such as W/"abc"
    // fails on its first character.
    if (tag && tag->size() >= 2 && tag->front() == QLatin1Char('"') && tag->back() == QLatin1Char('"'))
        return tag;
    return std::nullopt;
}

} // namespace mirvelta
