#pragma once
// The lenient rules of single Title fields, applied to a value already known to be of the right
// JSON type. Both title readers (over a QJsonObject and over reply bytes) use these, so that they
// cannot drift apart.
#include "Title.h"

namespace mirvelta::titleRules {

// Non-empty text as written; empty text is absent.
std::optional<QString> nonEmpty(QString text);
// Text trimmed of white space and line breaks; empty after trimming is absent.
std::optional<QString> clean(const QString &text);
// The optional-URL rule on a text value: as written when it forms a URL, else trimmed.
std::optional<QUrl> url(const QString &text);
// The rating rule on a number value and on a text value.
Rating rating(double number);
Rating rating(const QString &text);

} // namespace mirvelta::titleRules
