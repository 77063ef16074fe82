#pragma once
// A one-pass reader of catalogue bytes straight into records, skipping the JSON document and the
// rewritten copy of it that the snake_case mapping would make. It knows only plain, well-formed
// JSON: whatever it is unsure of (a syntax error, an unusual escape or number, deep nesting, a
// record that fails) makes it give up, and the caller then takes the document path
// (ReplyDocument.h), whose answer is the authoritative one. So it never accepts what that path
// rejects, and what it accepts it decodes to the same records. A key written twice, or two keys
// that map to one field, take the value the document path takes.
#include "Results.h"

#include <QByteArrayView>

#include <optional>

namespace mirvelta::replyScanner {

// A catalogue from its bytes: with `snakeCase` the keys are mapped as for a service reply, without
// it they are taken as stored. Absent when the bytes need the document path.
std::optional<Catalog> catalog(QByteArrayView bytes, bool snakeCase);

} // namespace mirvelta::replyScanner
