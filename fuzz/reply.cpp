// The readers of catalogue bytes against the mapped document: whatever the one-pass reader
// accepts, the document path accepts too, with the same records; and the walk over the parsed
// document that takes what the one-pass reader leaves gives exactly the records of the mapped
// document, or fails where it fails. Reply keys mapped or as stored.
#include "Fuzz.h"
#include "Model.h"
#include "ReplyDocument.h"
#include "ReplyScanner.h"

using namespace mirvelta;

namespace {

template <class F> std::optional<Catalog> attempt(F &&decode)
{
    try {
        return decode();
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

bool same(const std::optional<Catalog> &a, const std::optional<Catalog> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->movies == b->movies && a->series == b->series);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(input, &error);
    const bool parsed = error.error == QJsonParseError::NoError && doc.isObject();
    for (const bool reply : {true, false}) {
        std::optional<Catalog> document;
        if (parsed) {
            const QJsonObject root = doc.object();
            document = attempt([&] { return Catalog::fromJson(reply ? convertFromSnakeCase(root) : QJsonValue(root)); });
            fuzz::require(same(attempt([&] { return replyDocument::catalog(root, reply); }), document),
                          "the walk over the document and the mapped document give other records", input);
        }
        const std::optional<Catalog> onePass = replyScanner::catalog(input, reply);
        if (!onePass)
            continue; // a refusal goes to the document path, which may accept or refuse
        fuzz::require(document.has_value(), "one pass accepts what the document path refuses", input);
        fuzz::require(same(onePass, document), "one pass and the document path give other records", input);
    }
    return 0;
}
