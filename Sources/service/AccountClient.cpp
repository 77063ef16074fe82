#include "AccountClient.h"

#include "ServiceConfig.h"

#include <QHostAddress>

#include <algorithm>
#include <stdexcept>

namespace mirvelta {

namespace {
constexpr int kAccountIdleTimeoutMs = 45'000;

// The authority of an https URL text: what follows "https://" up to the first "/", "?" or "#".
QString authorityOf(const QString &text)
{
    const QString rest = text.mid(8);
    qsizetype end = rest.size();
    for (QChar c : {QChar('/'), QChar('?'), QChar('#')}) {
        const auto at = rest.indexOf(c);
        if (at >= 0 && at < end)
            end = at;
    }
    return rest.left(end);
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Four decimal numbers 0 to 255 without leading zeros: the one IPv4 form that reads the same to
// every parser (octal, hexadecimal and fewer-part forms name other addresses than they seem to).
bool isDottedQuad(const QString &host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        if (!std::all_of(part.begin(), part.end(), isAsciiDigit) || part.toInt() > 255)
            return false;
    }
    return true;
}

// Labels of ASCII letters, digits and inner hyphens, the last one starting with a letter: a host
// ending in a number is read as an IPv4 address, and non-ASCII text is silently mapped or dropped.
bool isDomainName(const QString &host)
{
    if (host.size() > 253)
        return false;
    const QStringList labels = host.split(u'.');
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label) {
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-')
                return false;
        }
    }
    return isAsciiLetter(labels.back().front());
}

// A bracketed IPv6 literal without a zone: a zone names an interface of this machine, not a host.
bool isBracketedIPv6(const QString &host)
{
    if (host.size() < 4 || host.front() != u'[' || host.back() != u']')
        return false;
    const QString inner = host.mid(1, host.size() - 2);
    for (QChar c : inner) {
        if (!isAsciiDigit(c) && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F') && c != u':' && c != u'.')
            return false;
    }
    QHostAddress address;
    return address.setAddress(inner) && address.protocol() == QAbstractSocket::IPv6Protocol
        && address.scopeId().isEmpty();
}
} // namespace

std::optional<QUrl> AccountClient::parseOrigin(const QString &candidate)
{
    // The scheme is compared as written: the URL parser would lower-case it.
    if (!candidate.startsWith(QLatin1String("https://")))
        return std::nullopt;
    const QString authority = authorityOf(candidate);
    // Any text after the authority (a path, even "/", a query or a fragment) rejects the origin.
    if (authority.size() + 8 != candidate.size() || authority.isEmpty())
        return std::nullopt;
    // No user information and no port, not even an empty one ("host:"); IPv6 literals keep their colons inside brackets.
    if (authority.contains(QLatin1Char('@')))
        return std::nullopt;
    const auto closing = authority.lastIndexOf(QLatin1Char(']'));
    if (authority.indexOf(QLatin1Char(':'), closing + 1) >= 0)
        return std::nullopt;
    // The host is checked as written, before the URL parser can rewrite it into another one.
    if (!isDottedQuad(authority) && !isDomainName(authority) && !isBracketedIPv6(authority))
        return std::nullopt;
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.port() != -1
        || !url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.path().isEmpty())
        return std::nullopt;
    return url;
}

QUrl AccountClient::builtinOrigin() { return QUrl(QString::fromUtf8(config::builtinAccountOrigin), QUrl::StrictMode); }

QUrl AccountClient::chooseOrigin(const std::optional<QString> &environment, const std::optional<QString> &configured)
{
    const std::optional<QString> candidate = environment ? environment : configured;
    if (candidate) {
        if (auto origin = parseOrigin(*candidate))
            return *origin;
    }
    return builtinOrigin();
}

AccountClient AccountClient::configured()
{
    std::optional<QString> environment;
    if (qEnvironmentVariableIsSet("MIRVELTA_ACCOUNT_ORIGIN"))
        environment = qEnvironmentVariable("MIRVELTA_ACCOUNT_ORIGIN");
    std::optional<QString> configured;
    if (config::configuredAccountOrigin[0] != '\0')
        configured = QString::fromUtf8(config::configuredAccountOrigin);
    return AccountClient(chooseOrigin(environment, configured));
}

AccountClient AccountClient::loopback(const QUrl &origin)
{
    const QString host = origin.host().toLower();
    const bool loopbackHost = host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1");
    if (!origin.isValid() || origin.scheme() != QLatin1String("https") || !loopbackHost
        || !origin.userInfo().isEmpty() || origin.hasQuery() || origin.hasFragment()
        || !(origin.path().isEmpty() || origin.path() == QLatin1String("/")))
        throw std::invalid_argument("a loopback account origin must be https on 127.0.0.1, ::1 or localhost");
    QUrl base = origin;
    base.setPath(QString());
    return AccountClient(base);
}

QNetworkCookieJar *AccountClient::sharedCookieJar()
{
    // Lives for the whole process: every account session of the process reads and writes it.
    static QNetworkCookieJar *jar = new QNetworkCookieJar();
    return jar;
}

AccountClient::AccountClient(QUrl base) : m_base(std::move(base))
{
    m_session = std::make_shared<QNetworkAccessManager>();
    m_session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_session->setTransferTimeout(kAccountIdleTimeoutMs);
    m_session->setCache(nullptr);
    QNetworkCookieJar *jar = sharedCookieJar();
    m_session->setCookieJar(jar);
    // The manager adopts the jar; it is shared, so hand it back to the process.
    jar->setParent(nullptr);
}

} // namespace mirvelta
