// The account origin: what the parser accepts is exactly "https://" and a plain ASCII host, which
// the URL class keeps as written (names only lower-cased, IPv6 addresses only respelt).
#include "AccountClient.h"
#include "Fuzz.h"

#include <QHostAddress>

using namespace mirvelta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QString candidate = QString::fromUtf8(input);
    const std::optional<QUrl> origin = AccountClient::parseOrigin(candidate);
    // Refusing is a valid answer, so the checks below bind accepted text alone.
    if (!origin)
        return 0;
    for (QChar c : candidate)
        fuzz::require(c.unicode() > 0x20 && c.unicode() < 0x7f, "accepted a character outside printable ASCII", input);
    fuzz::require(candidate.startsWith(QLatin1String("https://")), "accepted another scheme", input);
    const QString host = candidate.mid(8);
    fuzz::require(origin->scheme() == QLatin1String("https") && origin->port() == -1 && origin->path().isEmpty()
                      && !origin->hasQuery() && !origin->hasFragment() && origin->userInfo().isEmpty(),
                  "accepted more than an origin", input);
    if (host.startsWith(u'[')) {
        // Takes the text between the brackets: "[::1]" has 5 characters, so mid(1, 3) gives "::1".
        // Addresses are compared by value, since one address can be written in several ways.
        const QHostAddress written(host.mid(1, host.size() - 2));
        fuzz::require(!written.isNull() && written.protocol() == QAbstractSocket::IPv6Protocol
                          && written == QHostAddress(origin->host()) && written.scopeId().isEmpty(),
                      "the IPv6 host became another address", input);
    } else {
        fuzz::require(origin->host() == host.toLower(), "the host was rewritten", input);
    }
    // Strict mode does no repair, so a malformed text from toString is not quietly corrected
    // before the comparison.
    const QUrl again(origin->toString(), QUrl::StrictMode);
    fuzz::require(again == *origin, "the origin's text reads as another URL", input);
    return 0;
}
