#pragma once
// Lengths as a reader counts them: one grapheme cluster per character, so a word joined by
// zero-width non-joiners or an emoji built with zero-width joiners is never cut through.
#include <QString>

namespace mirvelta {

// The number of user-perceived characters (grapheme clusters) of `text`.
int userPerceivedLength(const QString &text);
// The first `count` user-perceived characters of `text` (all of it when it is shorter).
QString userPerceivedPrefix(const QString &text, int count);

} // namespace mirvelta
