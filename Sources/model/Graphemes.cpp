/*
 * Counts and cuts text at grapheme cluster boundaries, both by stepping a QTextBoundaryFinder
 * forward from the start until it reports -1.
 */
#include "Graphemes.h"

#include <QTextBoundaryFinder>

namespace mirvelta {

int userPerceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString userPerceivedPrefix(const QString &text, int count)
{
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        // A UTF-16 offset, not a count, so left() cuts on a cluster boundary.
        end = next;
        ++taken;
    }
    return text.left(end);
}

} // namespace mirvelta
