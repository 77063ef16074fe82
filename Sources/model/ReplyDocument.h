#pragma once
// The catalogue read from a parsed JSON document in one walk over its objects, mapping each key as
// it goes: the same records as Catalog::fromJson over convertFromSnakeCase of the document, without
// the rewritten copy of the whole document that the mapping makes. It is the path for the bytes the
// one-pass reader leaves (ReplyScanner.h), and its answer is the authoritative one.
#include "Results.h"

namespace mirvelta::replyDocument {

// With `snakeCase` the keys are mapped as for a service reply, without it they are taken as
// stored. Where two keys map to one ("imdb_id" and "imdbId"), the one whose written key sorts later
// wins, as it does in the mapped document. Throws DecodingError when the catalogue does not fit.
Catalog catalog(const QJsonObject &root, bool snakeCase);
// One title of such a catalogue, by the lenient rules of Title::fromJson.
Title title(const QJsonObject &object, bool snakeCase);

} // namespace mirvelta::replyDocument
