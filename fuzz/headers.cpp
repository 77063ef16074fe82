// The HTTP header readers on any text: integers read in full or not at all, waits held between 1
// and 60 s, ranges whose bounds are in order and inside their total.
#include "Fuzz.h"
#include "HttpHeaders.h"
#include "ParsedContentRange.h"

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace mirvelta;

namespace {

// The plain reading of an optional sign and decimal digits into 64 bits.
std::optional<qint64> referenceInt64(const QByteArray &text)
{
    const char *begin = text.constData();
    const char *end = begin + text.size();
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    qint64 value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end)
        return std::nullopt;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(input);

    // Only ASCII text can match the plain reading; other text must be refused.
    const std::optional<qint64> read = readInt64(text);
    const bool ascii = std::all_of(input.begin(), input.end(), [](char c) { return uchar(c) < 0x80; });
    fuzz::require(read == (ascii ? referenceInt64(input) : std::nullopt), "readInt64 differs from the plain reading", input);

    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    if (const auto wait = parseRetryAfter(text, now))
        fuzz::require(std::isfinite(*wait) && *wait >= 1 && *wait <= 60, "a wait outside 1 to 60 s", input);

    if (const auto total = parseContentRangeTotal(text))
        fuzz::require(*total >= 1, "a total below 1", input);

    if (const auto range = ParsedContentRange::parse(text)) {
        fuzz::require(range->start >= 0 && range->end >= range->start, "range bounds out of order", input);
        fuzz::require(!range->total || *range->total > range->end, "a range past its total", input);
        if (range->total)
            fuzz::require(ParsedContentRange::matches(text, range->start, range->end, range->total,
                                                      QString::number(range->end - range->start + 1)),
                          "a range that does not match itself", input);
    }
    // A field is found by its own name in any letter case.
    const QByteArray name = input.left(16), value = input.mid(16);
    const HeaderList headers = {{name, value}};
    fuzz::require(hasHeader(headers, name.toUpper()) && headerValue(headers, name.toLower()) == value,
                  "a header not found by its own name", input);
    return 0;
}
