#pragma once
// The strict header checks of the range transfer: a "Content-Range" of the form
// "bytes first-last/total", whether a 206 answer carries exactly the range asked for, and the
// strong entity tag that may go out as "If-Range".
#include <QString>

#include <optional>

namespace mirvelta {

struct ParsedContentRange {
    qint64 start = 0;
    qint64 end = 0;
    std::optional<qint64> total; // absent for "*"

    static std::optional<ParsedContentRange> parse(const std::optional<QString> &value);
    static bool matches(const std::optional<QString> &contentRange, qint64 start, std::optional<qint64> end,
                        std::optional<qint64> size, const std::optional<QString> &contentLength);
    static std::optional<QString> strongTag(const std::optional<QString> &tag);

    bool operator==(const ParsedContentRange &) const = default;
};

} // namespace mirvelta
