// The one-pass reader of catalogue bytes against the document path: whatever the one-pass reader
// accepts, the document path accepts too, with the same records; reply keys mapped or as stored.
#include "Fuzz.h"
#include "Model.h"
#include "ReplyScanner.h"

using namespace mirvelta;

namespace {

std::optional<Catalog> documentPath(const QByteArray &input, bool reply)
{
    QJsonParseError error;
    const QJsonDocument doc = parseJsonDocument(input, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    try {
        return Catalog::fromJson(reply ? convertFromSnakeCase(doc.object()) : QJsonValue(doc.object()));
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    for (const bool reply : {true, false}) {
        const std::optional<Catalog> onePass = replyScanner::catalog(input, reply);
        if (!onePass)
            continue; // a refusal goes to the document path, which may accept or refuse
        const std::optional<Catalog> document = documentPath(input, reply);
        fuzz::require(document.has_value(), "one pass accepts what the document path refuses", input);
        fuzz::require(onePass->movies == document->movies && onePass->series == document->series,
                      "one pass and the document path give other records", input);
    }
    return 0;
}
