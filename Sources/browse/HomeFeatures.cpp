/*
 * Cuts a catalogue down to a short featured list and does the arithmetic on positions in it. The
 * stored index may lie outside the list: shownIndex clamps it on reading and stepped starts from
 * the clamped value, so a list that shrinks needs no repair of the index. Nothing is kept here;
 * the caller holds the failed ids and stores the index that comes back.
 */
#include "HomeFeatures.h"

#include <algorithm>

namespace mirvelta::home {

namespace {

bool hasUrl(const std::optional<QUrl> &url) { return url && !url->isEmpty(); }

} // namespace

QList<Title> candidates(const std::optional<Catalog> &catalog)
{
    QList<Title> out;
    if (!catalog)
        return out;
    QSet<QString> taken;
    const auto take = [&](const Title &title) {
        if (!taken.contains(title.id())) {
            taken.insert(title.id());
            out.append(title);
        }
    };
    // Each part is cut at three before identities are merged: a film that repeats a series leaves
    // its part one shorter rather than letting a fourth film in.
    int seriesTaken = 0;
    for (const Title &title : catalog->series) {
        if (seriesTaken == kFeaturedPerKind)
            break;
        if (hasUrl(title.backdropUrl)) {
            take(title);
            ++seriesTaken;
        }
    }
    int filmsTaken = 0;
    for (const Title &title : catalog->movies) {
        if (filmsTaken == kFeaturedPerKind)
            break;
        if (hasUrl(title.posterUrl) || hasUrl(title.backdropUrl)) {
            take(title);
            ++filmsTaken;
        }
    }
    return out;
}

QList<Title> features(const QList<Title> &candidates, const QSet<QString> &unavailable)
{
    QList<Title> out;
    for (const Title &title : candidates)
        if (!unavailable.contains(title.id()))
            out.append(title);
    return out;
}

int shownIndex(int featuredIndex, int count)
{
    if (count <= 0)
        return -1;
    return std::clamp(featuredIndex, 0, count - 1);
}

std::optional<int> stepped(int featuredIndex, int count, int delta)
{
    if (count < 2)
        return std::nullopt;
    const int from = shownIndex(featuredIndex, count);
    // The second modulo is for negative remainders: with 3 features, stepping from 0 by -1 gives
    // -1 % 3 = -1, then (-1 + 3) % 3 = 2, the last feature.
    return ((from + delta) % count + count) % count;
}

int afterUnavailable(int featuredIndex, int countBefore)
{
    // With 3 features, a failure at index 2 gives min(2, 1) = 1, the new last one. With a single
    // feature the min is -1 and the max lifts it to 0.
    return std::max(0, std::min(featuredIndex, countBefore - 2));
}

QSet<QString> keptUnavailable(const QSet<QString> &unavailable, const QList<Title> &candidates)
{
    QSet<QString> kept;
    for (const Title &title : candidates)
        if (unavailable.contains(title.id()))
            kept.insert(title.id());
    return kept;
}

} // namespace mirvelta::home
