#pragma once
// The home page's featured carousel as plain functions over the catalogue and the page's view
// state, so that what is featured, what is shown and where a step lands can be checked without a
// window.
#include "Model.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace mirvelta::home {

// How many titles of each kind may be featured.
inline constexpr int kFeaturedPerKind = 3;

// The first three series with a backdrop, then the first three films with a poster or a backdrop,
// each title identity once (a film sharing a series' identity is dropped).
QList<Title> candidates(const std::optional<Catalog> &catalog);
// The candidates whose banner art has not failed, in order.
QList<Title> features(const QList<Title> &candidates, const QSet<QString> &unavailable);
// The index the banner shows for a stored index: clamped to the list; -1 for an empty list.
int shownIndex(int featuredIndex, int count);
// The stored index after a step by `delta` from the shown one, wrapping both ways; none (nothing
// to step through) with fewer than two features.
std::optional<int> stepped(int featuredIndex, int count, int delta);
// The stored index after the shown title's art failed, `countBefore` being the number of features
// before it left: the next title takes its place, or the new last one when it was last.
int afterUnavailable(int featuredIndex, int countBefore);
// The failed ids that are still candidates.
QSet<QString> keptUnavailable(const QSet<QString> &unavailable, const QList<Title> &candidates);

} // namespace mirvelta::home
