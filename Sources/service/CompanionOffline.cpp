// The service client's offline-download operations: probes, ranged requests for the download
// engine, and the subtitle and poster fetches. Everything goes to the account origin.
#include "Companion.h"

#include "ChunkedDownloadTransport.h"
#include "ImageProxy.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace mirvelta {

namespace {

constexpr int kProbeTimeoutMs = 25'000;
constexpr int kTransferTimeoutMs = 30'000;
constexpr int kSubtitleTimeoutMs = 65'000;
constexpr int kPosterTimeoutMs = 15'000;
constexpr qint64 kSubtitleMaxBytes = 8'388'608;    // accepted up to and including
constexpr qint64 kPosterLimitBytes = 16'777'216;   // accepted strictly below
// Body size at which the one-byte probe gives up reading; a peer that honours the range sends far
// less.
constexpr qint64 kFallbackReadBytes = 4'096;

// setRawHeader replaces an earlier value of the same name, so this relies on downloadTransport
// joining the cookies into one header.
void setCookieHeaders(QNetworkRequest &request, const DownloadTransport &transport)
{
    for (const auto &[name, value] : transport.cookieHeaders)
        request.setRawHeader(name, value);
}

// A header that is present but blank counts as absent, so an ETag of spaces never becomes a
// validator.
std::optional<QString> trimmedHeader(const HttpResponse &response, const QByteArray &name)
{
    if (!response.hasHeader(name))
        return std::nullopt;
    const QString value = QString::fromLatin1(response.header(name)).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// Unlike trimmedHeader, this keeps the text untouched, and an empty header still gives a value.
std::optional<QString> optionalHeader(const HttpResponse &response, const QByteArray &name)
{
    if (!response.hasHeader(name))
        return std::nullopt;
    return QString::fromLatin1(response.header(name));
}

// The validators and type, read the same way from every successful probe answer.
DownloadProbe validatorsOf(const HttpResponse &response)
{
    DownloadProbe probe;
    probe.etag = trimmedHeader(response, "ETag");
    probe.lastModified = trimmedHeader(response, "Last-Modified");
    probe.contentType = optionalHeader(response, "Content-Type");
    return probe;
}

// Reads a 200 answer, whose length is that of the whole file. If neither length is at least 1,
// totalBytes stays unset, so an empty file looks like one of unknown size.
DownloadProbe probeFromFullAnswer(const HttpResponse &response)
{
    DownloadProbe probe = validatorsOf(response);
    bool ok = false;
    // A missing or malformed header leaves ok false, and "0" parses but fails the check below;
    // both fall through to expectedContentLength.
    const qint64 length = QString::fromLatin1(response.header("Content-Length")).trimmed().toLongLong(&ok);
    if (ok && length >= 1)
        probe.totalBytes = length;
    else if (response.expectedContentLength >= 1)
        probe.totalBytes = response.expectedContentLength;
    probe.acceptRanges = QString::fromLatin1(response.header("Accept-Ranges")).toLower().contains(QLatin1String("bytes"));
    return probe;
}

// The statuses both probes share; 200, 206 and 405 are the callers' own.
[[noreturn]] void throwForStatus(const HttpResponse &response, const QDateTime &now)
{
    // Each branch throws. Only 429 and 503 are marked retryable; anything unlisted, even an
    // unexpected 204, becomes download_failed.
    switch (response.status) {
    case 401:
        throw MirveltaError::api(401, QStringLiteral("unauthorized"));
    case 410:
        throw MirveltaError::api(410, QStringLiteral("refresh_versions"));
    case 429:
    case 503:
        // Retry-After may hold a date instead of a number of seconds, so the current time is
        // needed to turn it into a wait.
        throw DownloadHTTPError::retryable(response.status, parseRetryAfter(optionalHeader(response, "Retry-After"), now));
    default:
        throw MirveltaError::api(response.status, QStringLiteral("download_failed"));
    }
}

// A clip id comes from a peer and lands in the path with the account's cookies: it must not be
// able to climb out of the endpoint or name another one.
bool isSafeClipId(const QString &clipId)
{
    if (clipId.isEmpty())
        return false;
    // Slashes are allowed between non-empty pieces: "a/b" passes, while "/a", "a//b" and "a/../b"
    // are refused.
    const auto pieces = clipId.split(QLatin1Char('/'));
    for (const QString &piece : pieces)
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
            return false;
    return true;
}

bool isAcceptablePoster(const HttpReply &reply)
{
    // The size limit is exclusive here, so 16,777,215 bytes is the largest poster taken.
    if (reply.status != 200 || reply.body.isEmpty() || reply.body.size() >= kPosterLimitBytes)
        return false;
    if (!reply.hasHeader("Content-Type"))
        return false;
    // Parameters and case are removed before comparing: "Image/PNG; q=1" becomes "image/png". A
    // type such as "image/svg+xml" passes the prefix test but is refused for its "svg".
    const QString type = QString::fromLatin1(reply.header("Content-Type")).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return !type.isEmpty() && type.startsWith(QLatin1String("image/")) && !type.contains(QLatin1String("svg"));
}

// Checks only status and size; the content type is not looked at, unlike for posters.
bool isAcceptableSubtitle(const HttpReply &reply)
{
    return reply.status == 200 && !reply.body.isEmpty() && reply.body.size() <= kSubtitleMaxBytes;
}

// A side file's body when `acceptable` takes the answer, else none: a side file that fails is no
// failure of its download, unless the download itself was cancelled.
QCoro::Task<std::optional<QByteArray>> fetchSideFile(QNetworkAccessManager *session, QNetworkRequest request,
                                                     SendOptions options, bool (*acceptable)(const HttpReply &))
{
    try {
        const HttpReply reply = co_await send(session, request, options);
        if (acceptable(reply))
            co_return reply.body;
    } catch (const Cancelled &) {
        // Cancelled leaves this function only when the caller's own token was cancelled. One
        // raised for another reason counts as an ordinary failure and gives nullopt. This handler
        // has to stand before the catch-all, which would swallow it.
        if (options.token.isCancelled())
            throw;
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace

// Appends prefix and id to the account's base path. With base path "/app", prefix "p" and id "a
// b/c" the result is "/app/p/a%20b/c". An id that isSafeClipId refuses throws before any URL is
// built.
QUrl Companion::offlineEndpointURL(const QString &prefix, const QString &clipId) const
{
    if (!isSafeClipId(clipId))
        throw MirveltaError::response();
    QUrl url = m_account.base();
    // Read fully decoded because it is written back in decoded mode below; an escape left in, such
    // as "%20", would come out as "%2520".
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // Decoded mode: "/" in the id stays a separator, everything a path may not hold is escaped.
    path += prefix + QLatin1Char('/') + clipId;
    url.setPath(path, QUrl::DecodedMode);
    // The base may carry a query or fragment of its own; neither may reach the endpoint.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// Pairs the separate download session with the account's cookies for this URL, copied at the
// moment of the call. Requests must add them through setCookieHeaders, or they go out without the
// account's login.
DownloadTransport Companion::downloadTransport(const QUrl &url) const
{
    DownloadTransport transport;
    transport.base = m_account.base();
    transport.session = m_downloadSession;
    transport.isHosted = true;
    // Without a session or a jar the transport is still returned, just with no cookie headers.
    QNetworkCookieJar *jar = m_account.session() ? m_account.session()->cookieJar() : nullptr;
    if (jar) {
        QByteArray header;
        for (const QNetworkCookie &cookie : jar->cookiesForUrl(url)) {
            if (!header.isEmpty())
                header += "; ";
            // Only name and value belong in a request; attributes such as Path or Expires are left
            // off. Two cookies give "a=1; b=2".
            header += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        if (!header.isEmpty())
            transport.cookieHeaders.append({QByteArrayLiteral("Cookie"), header});
    }
    return transport;
}

// Asks with HEAD first and falls back to a one-byte GET if the peer refuses that method. Other
// statuses end in throwForStatus, and an unacceptable id throws before anything is sent.
QCoro::Task<DownloadProbe> Companion::probeOfflineDownload(QString clipId, bool retry, CancelToken token)
{
    Q_UNUSED(retry); // every probe goes to the account origin, where it changes nothing
    const QUrl url = offlineEndpointURL(QString::fromLatin1(kOfflineDownloadPrefix), clipId);
    const DownloadTransport transport = downloadTransport(url);
    QNetworkRequest request = makeRequest(url, kProbeTimeoutMs);
    setRequestMethod(request, "HEAD");
    setCookieHeaders(request, transport);

    const HttpResponse response = co_await ChunkedDownloadTransport::shared().performHead(request, 0, token);
    if (response.status == 200)
        co_return probeFromFullAnswer(response);
    // 405 speaks about HEAD only, so the same address may still answer a GET.
    if (response.status == 405)
        co_return co_await probeViaSingleByteRange(url, transport, token);
    throwForStatus(response, clock().now());
}

// Learns from a GET what HEAD would have told: status and headers decide the result, and the body
// is only read to finish the exchange.
QCoro::Task<DownloadProbe> Companion::probeViaSingleByteRange(QUrl url, DownloadTransport transport, CancelToken token)
{
    QNetworkRequest request = makeRequest(url, kProbeTimeoutMs);
    request.setRawHeader("Range", "bytes=0-0");
    setCookieHeaders(request, transport);

    ChunkedDownloadSlot *slot = ChunkedDownloadTransport::shared().slotList()[0];
    const ChunkedStreamHandle handle = co_await slot->open(request, token);
    const HttpResponse &response = handle.response();
    // A 206 body should be a single byte, so it is read to its end, with a cap. Other answers may
    // carry the whole file and are cancelled unread.
    if (response.status == 206) {
        qint64 total = 0;
        try {
            while (auto chunk = co_await handle.next(token)) {
                handle.ackBytes(chunk->size());
                total += chunk->size();
                if (total >= kFallbackReadBytes) {
                    handle.cancel();
                    break;
                }
            }
        } catch (const Cancelled &) {
            // Only the caller's cancellation ends the probe; a stream cancelled for another reason
            // is treated like a broken body.
            if (token.isCancelled())
                throw;
        } catch (...) {
            // The status and headers are all the probe needs; a broken body changes neither.
        }
    } else {
        handle.cancel();
    }

    if (response.status == 200) {
        DownloadProbe probe = probeFromFullAnswer(response);
        // A 200 to a ranged request shows that the range was ignored, which outweighs what an
        // Accept-Ranges header claims.
        probe.acceptRanges = false;
        co_return probe;
    }
    if (response.status == 206) {
        DownloadProbe probe = validatorsOf(response);
        // Content-Length of a 206 counts only the part, here 1 byte. The file's size stands in
        // Content-Range, as 5000 in "bytes 0-0/5000".
        probe.totalBytes = parseContentRangeTotal(optionalHeader(response, "Content-Range"));
        probe.acceptRanges = true;
        co_return probe;
    }
    throwForStatus(response, clock().now());
}

// Builds a request for the download engine without sending it. With no rangeStart the whole file
// is asked for, and rangeEnd and ifRange are ignored.
OfflineDownloadRequest Companion::makeOfflineDownloadRequest(const QString &clipId, std::optional<qint64> rangeStart,
                                                             std::optional<qint64> rangeEnd,
                                                             std::optional<QString> ifRange) const
{
    const QUrl url = offlineEndpointURL(QString::fromLatin1(kOfflineDownloadPrefix), clipId);
    const DownloadTransport transport = downloadTransport(url);
    QNetworkRequest request = makeRequest(url, kTransferTimeoutMs);
    setCookieHeaders(request, transport);
    // Asks for the bytes uncompressed, so that range offsets count bytes of the file itself.
    request.setRawHeader("Accept-Encoding", "identity");
    if (rangeStart) {
        // Start 100 and end 199 give "bytes=100-199". A missing end, or one below the start, gives
        // the open form "bytes=100-".
        QByteArray range = "bytes=" + QByteArray::number(*rangeStart) + '-';
        if (rangeEnd && *rangeEnd >= *rangeStart)
            range += QByteArray::number(*rangeEnd);
        request.setRawHeader("Range", range);
        // If the file has changed since the validator was taken, the server answers with the whole
        // file instead of a part that would not fit the bytes already stored. The header has
        // meaning only beside Range, hence the nesting.
        if (ifRange && !ifRange->isEmpty())
            request.setRawHeader("If-Range", ifRange->toUtf8());
    }
    OfflineDownloadRequest out;
    out.request = request;
    out.session = ChunkedDownloadTransport::shared().slotList()[0];
    out.isHosted = transport.isHosted;
    return out;
}

QCoro::Task<std::optional<QByteArray>> Companion::fetchOfflineSubtitle(QString clipId, CancelToken token)
{
    QUrl url;
    // An unacceptable id means no subtitle here, where the probe and the download request throw
    // for it.
    try {
        url = offlineEndpointURL(QString::fromLatin1(kOfflineSubtitlePrefix), clipId);
    } catch (const MirveltaError &) {
        co_return std::nullopt;
    }
    const DownloadTransport transport = downloadTransport(url);
    QNetworkRequest request = makeRequest(url, kSubtitleTimeoutMs);
    // The Cookie header is set by hand, so a followed redirect could carry it to another host.
    DownloadNoRedirects::apply(request);
    setCookieHeaders(request, transport);
    SendOptions options;
    options.token = token;
    options.maxBody = kSubtitleMaxBytes;
    options.resourceTimeoutMs = resourceTimeoutMs;
    // Without it the engine goes on without subtitles.
    co_return co_await fetchSideFile(transport.session, request, options, isAcceptableSubtitle);
}

// Tries up to two places in turn: the image proxy with the account session, then the image's own
// host. Only the caller's cancellation throws; other failures end in nullopt.
QCoro::Task<std::optional<QByteArray>> Companion::fetchOfflinePoster(QUrl url, CancelToken token)
{
    SendOptions options;
    options.token = token;
    // Turns the exclusive limit into the largest size isAcceptablePoster takes.
    options.maxBody = kPosterLimitBytes - 1;
    options.resourceTimeoutMs = resourceTimeoutMs;

    if (const auto proxied = ArtworkCache::proxyURL(url, m_account.base())) {
        // The account session adds the account's own cookies; without an answer the image's own
        // host is asked.
        auto body = co_await fetchSideFile(m_account.session(), makeRequest(*proxied, kPosterTimeoutMs), options,
                                           isAcceptablePoster);
        if (body)
            co_return body;
    }
    // Guards only the direct fetch; the proxied attempt above has its own address and does not
    // depend on this scheme.
    if (url.scheme().toLower() != QLatin1String("https"))
        co_return std::nullopt;
    QNetworkRequest request = makeRequest(url, kPosterTimeoutMs);
    DownloadNoRedirects::apply(request);
    co_return co_await fetchSideFile(m_downloadSession, request, options, isAcceptablePoster);
}

} // namespace mirvelta
