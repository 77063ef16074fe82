/*
 * Runs an HTTPS server on the loopback address with scripted answers and deliberate faults such as
 * delays, stalls, cuts and rate limits. The public object stays on its creator's thread, while a
 * worker with the sockets lives on a thread of its own; both reach the tables and the request log
 * through one mutex-guarded block. A request is parsed by its connection, matched by the worker
 * against queued responses, routes and files in that order, and the reply is streamed by the same
 * connection. Route handlers run on the public object's thread, so that thread's event loop must
 * be running for them to answer.
 */
#include "FakeService.h"

#include "FakeContent.h"
#include "TestCertificates.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <optional>

namespace mirvelta::test {

// ---------------------------------------------------------------------------------------------
// Requests and responses

namespace {
// Names are compared without regard to case, and the first match wins. found tells a missing
// header from one with an empty value, which the result alone can't.
QByteArray findHeader(const QList<FakeService::Header> &headers, const QByteArray &name, bool *found = nullptr)
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = true;
            return h.second;
        }
    if (found)
        *found = false;
    return {};
}
} // namespace

QByteArray FakeService::Request::header(const QByteArray &name) const { return findHeader(headers, name); }

bool FakeService::Request::hasHeader(const QByteArray &name) const
{
    bool found = false;
    findHeader(headers, name, &found);
    return found;
}

FakeService::Response FakeService::Response::json(const QByteArray &body, int status)
{
    Response r;
    r.status = status;
    r.body = body;
    r.headers.append(FakeService::Header("Content-Type", "application/json"));
    return r;
}

FakeService::Response FakeService::Response::json(const char *body, int status) { return json(QByteArray(body), status); }

FakeService::Response FakeService::Response::json(const QString &body, int status) { return json(body.toUtf8(), status); }

FakeService::Response FakeService::Response::json(const QJsonValue &value, int status)
{
    if (value.isObject())
        return json(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact), status);
    if (value.isArray())
        return json(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact), status);
    // A bare scalar: written inside an array, then unwrapped.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The value true is written as [true]; dropping the first and last byte leaves true.
    return json(wrapped.mid(1, wrapped.size() - 2), status);
}

FakeService::Response FakeService::Response::json(const QJsonDocument &document, int status)
{
    return json(document.toJson(QJsonDocument::Compact), status);
}

FakeService::Response FakeService::Response::text(const QByteArray &body, int status)
{
    Response r;
    r.status = status;
    r.body = body;
    r.headers.append(FakeService::Header("Content-Type", "text/plain; charset=utf-8"));
    return r;
}

FakeService::Response FakeService::Response::empty(int status)
{
    Response r;
    r.status = status;
    return r;
}

FakeService::Response FakeService::Response::error(int status, const QByteArray &reason)
{
    return json(QJsonObject{{QStringLiteral("error"), QString::fromUtf8(reason)}}, status);
}

// Appends without replacing an earlier header of the same name, and returns the response so that
// calls can be chained.
FakeService::Response &FakeService::Response::header(const QByteArray &name, const QByteArray &value)
{
    headers.append(FakeService::Header(name, value));
    return *this;
}

// ---------------------------------------------------------------------------------------------
// State shared by the service's thread and the worker

using RouteKey = QPair<QByteArray, QString>;

// Held by both the service and its worker through a shared pointer. The mutex guards the three
// tables, the queues and the log; the two counters are atomic and read without it. Tables are
// keyed by the decoded path without its query.
struct FakeService::Shared {
    mutable QMutex mutex;
    std::map<RouteKey, Handler> routes;
    // Each queued response is used once, in the order added, and takes precedence over a route.
    std::map<RouteKey, std::deque<Response>> queues;
    std::map<QString, std::shared_ptr<FileSpec>> files;
    QList<Request> log;
    // Only ever grows, whereas open falls again when a connection ends.
    std::atomic<int> accepted{0};
    std::atomic<int> open{0};
};

namespace {

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// What a connection sends for one request, however it was chosen.
struct Reply {
    int status = 200;
    QList<FakeService::Header> headers;
    QByteArray body;
    bool generated = false; // body from the deterministic content instead of `body`
    quint32 seed = 1;
    // Where in the generated content the body starts: 0 for a whole file, the first requested byte
    // for a range.
    qint64 offset = 0;
    // The number of body bytes, whether they are generated or taken from body.
    qint64 length = 0;
    bool declaredLength = false; // the headers carry their own Content-Length
    int delayMs = 0;
    bool stall = false;
    // Counted in body bytes: -1 switches it off, and 0 stops right after the head. resetAfterBytes
    // counts the same way.
    qint64 stallAfterBytes = -1;
    qint64 resetAfterBytes = -1;
    // No Content-Length is added, so the end of the connection is what ends the body.
    bool undeclaredLength = false;
    bool dropBeforeHead = false;
    // 0 means no limit.
    qint64 rateBytesPerSecond = 0;
};

// length is the real size of the body. A Content-Length the response brings along is sent in its
// place and may differ, which lets a test promise more or less than arrives.
Reply fromResponse(const FakeService::Response &r)
{
    Reply out;
    out.status = r.status;
    out.headers = r.headers;
    out.body = r.body;
    out.length = r.body.size();
    bool declared = false;
    findHeader(r.headers, "Content-Length", &declared);
    out.declaredLength = declared;
    out.delayMs = r.delayMs;
    out.stall = r.stall;
    out.resetAfterBytes = r.resetAfterBytes;
    out.stallAfterBytes = r.stallAfterBytes;
    out.undeclaredLength = r.undeclaredLength;
    out.dropBeforeHead = r.dropBeforeHead;
    out.rateBytesPerSecond = r.rateBytesPerSecond;
    return out;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of `size`: nullopt = ignore the header,
// {-1,-1} = unsatisfiable.
std::optional<QPair<qint64, qint64>> parseRange(const QByteArray &value, qint64 size)
{
    const QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes="))
        return std::nullopt;
    const QByteArray spec = v.mid(6).trimmed();
    if (spec.contains(','))
        return std::nullopt; // several ranges: answered with the whole file
    const int dash = spec.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray first = spec.left(dash).trimmed();
    const QByteArray last = spec.mid(dash + 1).trimmed();
    // Both start as true, because an end that is left out is not parsed and must not count as an
    // error.
    bool ok1 = true, ok2 = true;
    // The last n bytes: for a size of 1000, "-200" gives 800 to 999, and "-5000" is raised to
    // start at 0.
    if (first.isEmpty()) {
        const qint64 n = last.toLongLong(&ok2);
        if (!ok2 || n < 0)
            return std::nullopt;
        if (n == 0 || size == 0)
            return QPair<qint64, qint64>{-1, -1};
        return QPair<qint64, qint64>{qMax<qint64>(0, size - n), size - 1};
    }
    const qint64 a = first.toLongLong(&ok1);
    // An open end becomes the largest number and is cut to the last byte below: "500-" of 1000
    // gives 500 to 999.
    const qint64 b = last.isEmpty() ? std::numeric_limits<qint64>::max() : last.toLongLong(&ok2);
    if (!ok1 || !ok2 || a < 0 || b < a)
        return std::nullopt;
    // This also covers an empty file, where even offset 0 is out of range.
    if (a >= size)
        return QPair<qint64, qint64>{-1, -1};
    return QPair<qint64, qint64>{a, qMin(b, size - 1)};
}

// Describes the answer without making any bytes: seed, offset and length are enough for the
// connection to generate them later. It starts out as the whole file with 200 and becomes a 206 or
// 416 only after the Range and If-Range checks. The values are copied, so later changes to the
// spec don't touch it.
Reply fileReply(const FakeService::FileSpec &spec, const FakeService::Request &request)
{
    Reply out;
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
        out.status = 405;
        out.headers.append(FakeService::Header("Allow", spec.allowHead ? "GET, HEAD" : "GET"));
        return out;
    }
    // The body is set although this is a HEAD request: writeHead() announces its length but sends
    // none of it.
    if (head && !spec.allowHead) {
        out.status = 405;
        out.headers.append(FakeService::Header("Allow", "GET"));
        out.headers.append(FakeService::Header("Content-Type", "application/json"));
        out.body = R"({"error":"method_not_allowed"})";
        out.length = out.body.size();
        return out;
    }
    // Set before the range is considered, so a 206 carries the same validators as the whole file.
    out.headers.append(FakeService::Header("Content-Type", spec.contentType));
    if (!spec.etag.isEmpty())
        out.headers.append(FakeService::Header("ETag", spec.etag));
    if (!spec.lastModified.isEmpty())
        out.headers.append(FakeService::Header("Last-Modified", spec.lastModified));
    if (spec.acceptRanges)
        out.headers.append(FakeService::Header("Accept-Ranges", "bytes"));
    out.headers.append(spec.extraHeaders);
    out.generated = true;
    out.seed = spec.seed;
    out.offset = 0;
    out.length = spec.size;
    out.rateBytesPerSecond = spec.rateBytesPerSecond;
    out.resetAfterBytes = spec.resetAfterBytes;
    // Stalling after the head is the same as stalling after 0 body bytes, and it takes precedence
    // over a byte count.
    out.stallAfterBytes = spec.stallAfterHead ? 0 : spec.stallAfterBytes;
    out.undeclaredLength = spec.undeclaredLength;

    bool hasRange = false;
    const QByteArray range = findHeader(request.headers, "Range", &hasRange);
    // A file without range support ignores the header and is sent whole.
    if (!hasRange || !spec.acceptRanges)
        return out;
    bool hasIfRange = false;
    const QByteArray ifRange = findHeader(request.headers, "If-Range", &hasIfRange).trimmed();
    if (hasIfRange) {
        // An entity tag compares strongly (a weak one never matches); anything else is a date,
        // which matches only the exact Last-Modified text.
        const bool isTag = ifRange.startsWith('"') || ifRange.startsWith("W/");
        const bool matches = isTag ? (!ifRange.startsWith("W/") && !spec.etag.startsWith("W/") && ifRange == spec.etag)
                                   : (!spec.lastModified.isEmpty() && ifRange == spec.lastModified);
        if (!matches)
            return out; // the whole, current file
    }
    const auto parsed = parseRange(range, spec.size);
    if (!parsed)
        return out;
    if (parsed->first < 0) {
        // Starts from a fresh Reply, so the file's length, rate limit and faults don't carry over
        // and the body is empty.
        Reply unsatisfiable;
        unsatisfiable.status = 416;
        unsatisfiable.headers.append(FakeService::Header("Content-Range", "bytes */" + QByteArray::number(spec.size)));
        if (spec.acceptRanges)
            unsatisfiable.headers.append(FakeService::Header("Accept-Ranges", "bytes"));
        return unsatisfiable;
    }
    out.status = 206;
    out.offset = parsed->first;
    // Both ends are inclusive, hence the 1: bytes 100 to 199 are 100 bytes.
    out.length = parsed->second - parsed->first + 1;
    out.headers.append({"Content-Range", "bytes " + QByteArray::number(parsed->first) + '-'
                                             + QByteArray::number(parsed->second) + '/'
                                             + QByteArray::number(spec.size)});
    return out;
}

// The largest piece handed to the socket in one write, and the size of the buffer for generated
// content.
constexpr qint64 kChunk = 256 * 1024;
// pump() stops adding once this much is waiting to be sent, so a slow reader of a huge file
// doesn't make the whole file pile up in memory.
constexpr qint64 kHighWater = 1024 * 1024;
// How much may arrive without the blank line that ends a head before the connection is aborted.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qint64 kMaxBody = 64 * 1024 * 1024;

} // namespace

// ---------------------------------------------------------------------------------------------
// The worker: the server socket and its connections, all on the worker thread.

class Connection;

// Owns the server and the connections. The service creates it, moves it to the worker thread and
// from then on calls it through invokeMethod, so its members other than m_shared are used without
// a lock.
class FakeService::Worker : public QObject {
public:
    Worker(std::shared_ptr<Shared> shared, FakeService *service, Options options)
        : m_shared(std::move(shared)), m_service(service), m_options(options)
    {
    }
    ~Worker() override;

    quint16 listen(quint16 port);
    void stop();
    void dropAll();
    void dispatch(Connection *connection, const Request &request);
    void deliver(int connectionId, const Reply &reply);
    void closed(Connection *connection);

    std::shared_ptr<Shared> m_shared;
    // Turns null when the service is destroyed; dispatch() tests it before posting anything to it.
    QPointer<FakeService> m_service;
    Options m_options;
    QSslServer *m_server = nullptr;
    // Connections that are still open, by id. An answer that arrives late is looked up here and
    // dropped if its connection has gone.
    QHash<int, Connection *> m_connections;
    int m_nextId = 0;
};

// One client connection, handling one request at a time: parse(), Worker::dispatch(), respond(),
// writeHead(), then pump() until the body is out. m_busy covers that whole stretch, and bytes
// arriving meanwhile only collect in m_in. The worker keeps a pointer to it until closed() or
// dropAll() removes it.
class Connection : public QObject {
public:
    Connection(FakeService::Worker *worker, QSslSocket *socket, int id)
        : m_worker(worker), m_socket(socket), m_id(id)
    {
        // Ties the socket's life to this object, so deleting the connection deletes the socket.
        m_socket->setParent(this);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_rateTimer.setSingleShot(true);
        m_rateTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_rateTimer, &QTimer::timeout, this, &Connection::pump);
        connect(m_socket, &QSslSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QSslSocket::bytesWritten, this, &Connection::onWritten);
        // pump() also counts encrypted bytes that wait to be sent, so it has to be woken when
        // those drain.
        connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &Connection::onWritten);
        connect(m_socket, &QSslSocket::disconnected, this, &Connection::onDisconnected);
        // Also cleans up after an error that left the socket unconnected. If disconnected arrives
        // as well, m_gone makes the second call do nothing.
        connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                onDisconnected();
        });
    }

    int id() const { return m_id; }

    // Data may have arrived before the constructor connected readyRead, and no new signal would
    // announce it.
    void start()
    {
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
    }

    void abortNow()
    {
        // Set first, because abort() can emit signals at once and the handlers look at this flag.
        m_dead = true;
        m_socket->abort();
    }

    // Takes the reply for the request in progress. A drop aborts without sending a byte. A stall
    // sends nothing either but leaves the connection open and busy, so later requests on it go
    // unanswered too.
    void respond(const Reply &reply)
    {
        if (m_dead)
            return;
        m_reply = reply;
        if (m_reply.dropBeforeHead) {
            abortNow();
            return;
        }
        if (m_reply.stall) {
            m_stalled = true;
            return;
        }
        // With this object as the timer's context, the call is discarded if the connection is
        // deleted during the delay.
        if (m_reply.delayMs > 0)
            QTimer::singleShot(m_reply.delayMs, this, [this] { writeHead(); });
        else
            writeHead();
    }

private:
    // Reads even while a reply is running, so the bytes of a following request wait in m_in until
    // pump() has finished.
    void onReadyRead()
    {
        if (m_dead)
            return;
        m_in += m_socket->readAll();
        if (!m_busy)
            parse();
    }

    // Takes at most one request out of m_in and hands it to the worker. An incomplete one stays
    // there untouched and is parsed from the start again when more arrives.
    void parse()
    {
        if (m_dead || m_busy || m_stalled)
            return;
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_in.size() > kMaxHead)
                abortNow();
            return;
        }
        const QList<QByteArray> lines = m_in.left(end).split('\n');
        FakeService::Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 3) {
            abortNow();
            return;
        }
        request.method = first[0];
        request.target = first[1];
        m_http10 = first[2] == "HTTP/1.0";
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append(FakeService::Header(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        bool ok = true;
        const QByteArray lengthText = findHeader(request.headers, "Content-Length");
        // No Content-Length means no body; an unreadable, negative or too large one ends the
        // connection.
        const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
        if (!ok || length < 0 || length > kMaxBody) {
            abortNow();
            return;
        }
        if (m_in.size() < end + 4 + length)
            return; // the body is still arriving
        request.body = m_in.mid(end + 4, length);
        m_in.remove(0, end + 4 + length);

        const qsizetype q = request.target.indexOf('?');
        // For /a%20b?x=1 the path becomes "/a b" and rawQuery "x=1". Only the path is used to find
        // an answer.
        const QByteArray rawPath = q < 0 ? request.target : request.target.left(q);
        request.rawQuery = q < 0 ? QByteArray() : request.target.mid(q + 1);
        request.path = QUrl::fromPercentEncoding(rawPath);
        request.query = QUrlQuery(QString::fromUtf8(request.rawQuery));
        request.connection = m_id;
        const QByteArray connectionHeader = findHeader(request.headers, "Connection").toLower();
        // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 closes it unless asked
        // to keep it alive.
        m_closeAfter = connectionHeader.contains("close") || (m_http10 && !connectionHeader.contains("keep-alive"));
        m_headOnly = request.method == "HEAD";
        // Must be set before dispatch(): a fixed answer can be sent in full within that call, and
        // pump() then clears the flag. Set afterwards, it would stay on and block the connection.
        m_busy = true;
        m_worker->dispatch(this, request);
    }

    // Sends the status line and headers, resets the counters for this reply and starts the body.
    // It may be called from a timer, so it checks m_dead again.
    void writeHead()
    {
        if (m_dead)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply.status) + ' ' + reasonPhrase(m_reply.status) + "\r\n";
        bool closeHeader = false;
        for (const auto &h : m_reply.headers) {
            head += h.first + ": " + h.second + "\r\n";
            if (h.first.compare("Connection", Qt::CaseInsensitive) == 0 && h.second.toLower().contains("close"))
                closeHeader = true;
        }
        // Without a length the client can find the end of the body only by the connection closing.
        if (m_reply.undeclaredLength)
            m_closeAfter = true;
        else if (!m_reply.declaredLength)
            head += "Content-Length: " + QByteArray::number(m_reply.length) + "\r\n";
        if (m_closeAfter && !closeHeader)
            head += "Connection: close\r\n";
        else if (!m_closeAfter && !closeHeader)
            head += "Connection: keep-alive\r\n";
        head += "\r\n";
        // A close header written into the reply by a test is honoured too, and not just sent.
        m_closeAfter = m_closeAfter || closeHeader;
        m_socket->write(head);

        m_sent = 0;
        // A HEAD answer states the full length above but has no body to send.
        m_remaining = m_headOnly ? 0 : m_reply.length;
        // From here on -1 means no limit, and a count runs down to 0 as body bytes are sent.
        m_resetLeft = m_reply.resetAfterBytes;
        m_stallLeft = m_reply.stallAfterBytes;
        m_rateClock.start();
        m_rateLast = 0;
        // The bucket starts full: a fiftieth of a second's worth, but at least 16 KiB. At
        // 1,000,000 bytes per second that is 20,000.
        m_tokens = qMax(16.0 * 1024, double(m_reply.rateBytesPerSecond) / 50);
        // Has to come before pump(), which returns at once without it.
        m_streaming = true;
        pump();
    }

    // Written bytes make room in the queue, so sending goes on; between replies and after a stall
    // the signal is ignored.
    void onWritten(qint64)
    {
        if (m_streaming && !m_stalled)
            pump();
    }

    // Sends body bytes until they are all out, a cut or stall point is reached, the socket's queue
    // is full or the rate limit says wait. In the last two cases it returns with its counters
    // intact, and onWritten() or the rate timer calls it again.
    void pump()
    {
        if (m_dead || !m_streaming || m_stalled)
            return;
        while (m_remaining > 0 && m_resetLeft != 0) {
            // Tested only while bytes remain, so a stall point at or beyond the end of the body
            // has no effect.
            if (m_stallLeft == 0) {
                m_stalled = true; // nothing more, and the connection stays open
                return;
            }
            if (m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() >= kHighWater)
                return; // resumed by bytesWritten
            // The piece is cut to whichever limit comes first, so the counters below reach exactly
            // 0 and can't jump past it to -1.
            qint64 n = qMin(m_remaining, kChunk);
            if (m_resetLeft > 0)
                n = qMin(n, m_resetLeft);
            if (m_stallLeft > 0)
                n = qMin(n, m_stallLeft);
            if (m_reply.rateBytesPerSecond > 0) {
                // A token bucket with a small burst: writes stay large enough to be cheap, and a
                // reader that paused does not get a catch-up burst above the cap.
                const double rate = double(m_reply.rateBytesPerSecond);
                const double burst = qMax(16.0 * 1024, rate / 50);
                const qint64 now = m_rateClock.nsecsElapsed();
                // Refills by the time passed since the last look: at 1,000,000 bytes per second, 5
                // ms add 5,000 tokens, and the total never exceeds the burst.
                m_tokens = qMin(burst, m_tokens + rate * double(now - m_rateLast) / 1e9);
                m_rateLast = now;
                const qint64 allowed = qint64(m_tokens);
                const qint64 want = qMin<qint64>(n, qint64(burst));
                // Waits rather than send a tiny piece, unless the piece wanted is itself small. At
                // 100,000 bytes per second with 1,000 tokens and 16,384 bytes wanted, 15,384 are
                // missing, which gives a timer of 153 ms.
                if (allowed < qMin<qint64>(want, 4096)) {
                    const double waitMs = (double(want) - m_tokens) * 1000.0 / rate;
                    m_rateTimer.start(int(qBound(1.0, waitMs, 1000.0)));
                    return;
                }
                n = qMin(n, allowed);
                m_tokens -= double(n);
            }
            if (m_reply.generated) {
                // n is never above kChunk, so after this one resize the buffer serves the rest of
                // the connection.
                if (m_buffer.size() < n)
                    m_buffer.resize(qsizetype(kChunk));
                // Continues at the place in the file where the last piece ended, counted from the
                // start of the range.
                FakeContent::fill(m_reply.seed, m_reply.offset + m_sent, m_buffer.data(), n);
                m_socket->write(m_buffer.constData(), n);
            } else {
                m_socket->write(m_reply.body.constData() + m_sent, n);
            }
            m_sent += n;
            m_remaining -= n;
            if (m_resetLeft > 0)
                m_resetLeft -= n;
            if (m_stallLeft > 0)
                m_stallLeft -= n;
        }
        // Reached with a cut of 0 right after the head, and also when the cut falls on the body's
        // last byte. m_busy stays set, so no further request is taken.
        if (m_resetLeft == 0) {
            // The bytes written so far still go out: disconnectFromHost waits for them.
            m_streaming = false;
            m_dead = true;
            m_socket->disconnectFromHost();
            return;
        }
        m_streaming = false;
        m_busy = false;
        if (m_closeAfter) {
            m_dead = true;
            m_socket->disconnectFromHost();
            return;
        }
        // A request that came in during the reply is waiting here. Queuing the call lets this one
        // return first; calling parse() directly would nest one level deeper for each buffered
        // request that has a fixed answer.
        if (!m_in.isEmpty())
            QMetaObject::invokeMethod(this, [this] { parse(); }, Qt::QueuedConnection);
    }

    // Runs its clean-up once, however many signals report the end. It removes itself from the
    // worker before deletion, and is deleted later because it may be inside a signal of the socket
    // it owns.
    void onDisconnected()
    {
        if (m_gone)
            return;
        m_gone = true;
        m_dead = true;
        m_rateTimer.stop();
        m_worker->closed(this);
        deleteLater();
    }

    FakeService::Worker *m_worker;
    QSslSocket *m_socket;
    int m_id;
    QByteArray m_in;
    QByteArray m_buffer;
    Reply m_reply;
    // From the moment a request is handed to the worker until its reply is complete.
    bool m_busy = false;
    // Nothing more is parsed or sent, although the socket may still be flushing its last bytes.
    bool m_dead = false;
    bool m_gone = false;
    // Not reset once set: the connection stays silent until either side closes it.
    bool m_stalled = false;
    bool m_streaming = false;
    bool m_closeAfter = false;
    bool m_headOnly = false;
    bool m_http10 = false;
    qint64 m_sent = 0;
    qint64 m_remaining = 0;
    qint64 m_resetLeft = -1;
    qint64 m_stallLeft = -1;
    // The reading of m_rateClock, in nanoseconds, up to which tokens have been credited.
    qint64 m_rateLast = 0;
    double m_tokens = 0;
    QElapsedTimer m_rateClock;
    QTimer m_rateTimer;
};

// The service has normally called stop() already; a second call finds no connections and no
// server.
FakeService::Worker::~Worker() { stop(); }

// Must run on the worker thread, so that the server and the sockets it makes belong there. Returns
// the bound port, which matters when port is 0 and the system chooses, or 0 if listening failed.
quint16 FakeService::Worker::listen(quint16 port)
{
    const auto &certs = TestCertificates::shared();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The single private key set below is used with whichever certificate is chosen, so each of
    // them must have been issued for that key.
    switch (m_options.certificate) {
    case CertificateKind::valid: config.setLocalCertificate(certs.leafCertificate()); break;
    case CertificateKind::otherCa: config.setLocalCertificate(certs.otherCaLeaf()); break;
    case CertificateKind::wrongHost: config.setLocalCertificate(certs.wrongHostLeaf()); break;
    }
    config.setPrivateKey(certs.leafKey());
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    // Offering h2 while speaking HTTP/1.1 would break every client that takes the offer.
    config.setAllowedNextProtocols({QByteArray("http/1.1")});
    m_server = new QSslServer(this);
    m_server->setSslConfiguration(config);
    m_server->setMaxPendingConnections(1000);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (m_server->hasPendingConnections()) {
            auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
            if (!socket)
                continue;
            const int id = ++m_nextId;
            auto *connection = new Connection(this, socket, id);
            // Registered before start(), which may already parse a request: a handler's answer is
            // found through this table.
            m_connections.insert(id, connection);
            m_shared->accepted.fetch_add(1);
            m_shared->open.fetch_add(1);
            connection->start();
        }
    });
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return 0;
    return m_server->serverPort();
}

// Ends the connections first and then the server. It has to run on the worker thread, where these
// objects live.
void FakeService::Worker::stop()
{
    dropAll();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

// The table is emptied and the count lowered before the sockets are aborted. Aborting can lead
// straight back to closed(), which then finds no entry and does not count the same connection
// twice.
void FakeService::Worker::dropAll()
{
    const auto connections = m_connections.values();
    m_connections.clear();
    for (Connection *c : connections) {
        m_shared->open.fetch_sub(1);
        c->disconnect(this);
        c->abortNow();
        delete c;
    }
}

// Lowers the count only if the connection was still listed, so dropAll() and this can't both do
// it.
void FakeService::Worker::closed(Connection *connection)
{
    if (m_connections.remove(connection->id()))
        m_shared->open.fetch_sub(1);
}

// The client may have gone while the handler ran; its id is no longer listed then, and the answer
// is dropped.
void FakeService::Worker::deliver(int connectionId, const Reply &reply)
{
    if (Connection *c = m_connections.value(connectionId))
        c->respond(reply);
}

// Logs the request and picks its answer: a queued response, then a route, then a file, then 404.
// Within queues and routes the exact method goes before "*". Ready answers are sent from here; a
// handler is posted to the service's thread and its result comes back through deliver().
void FakeService::Worker::dispatch(Connection *connection, const Request &request)
{
    std::optional<Reply> reply;
    Handler handler;
    {
        QMutexLocker lock(&m_shared->mutex);
        // Logged before anything is answered, so a client that has its answer can count on finding
        // the request in the log.
        m_shared->log.append(request);
        for (const QByteArray &method : {request.method, QByteArray("*")}) {
            auto it = m_shared->queues.find({method, request.path});
            if (it != m_shared->queues.end() && !it->second.empty()) {
                reply = fromResponse(it->second.front());
                it->second.pop_front();
                break;
            }
        }
        if (!reply) {
            for (const QByteArray &method : {request.method, QByteArray("*")}) {
                auto it = m_shared->routes.find({method, request.path});
                if (it != m_shared->routes.end()) {
                    // Copied so that it can run without the lock; a handler may then call route()
                    // or enqueue() itself without blocking on the mutex.
                    handler = it->second;
                    break;
                }
            }
        }
        // Files are looked up without the method; fileReply() answers 405 to those it doesn't
        // serve.
        if (!reply && !handler) {
            auto it = m_shared->files.find(request.path);
            if (it != m_shared->files.end())
                reply = fileReply(*it->second, request);
        }
    }
    if (!reply && !handler)
        reply = fromResponse(Response::error(404, "not_found"));

    QPointer<FakeService> service = m_service;
    if (service) {
        // Posted before the handler below, to the same object, so requestReceived is emitted
        // before the handler runs.
        QMetaObject::invokeMethod(
            service.data(),
            [service, request] {
                if (service)
                    emit service->requestReceived(request);
            },
            Qt::QueuedConnection);
    }
    // Fixed answers don't need the service's thread and go out even while a test is blocking it.
    if (reply) {
        connection->respond(*reply);
        return;
    }
    if (!service) {
        connection->respond(fromResponse(Response::error(503, "service_gone")));
        return;
    }
    // Handlers run on the service's thread; the answer comes back here by the connection's id.
    const int id = connection->id();
    Worker *worker = this;
    QMetaObject::invokeMethod(
        service.data(),
        [worker, handler, request, id] {
            Reply out;
            // An exception must not escape into the event loop of the service's thread; the client
            // gets a 500 instead.
            try {
                out = fromResponse(handler(request));
            } catch (...) {
                out = fromResponse(Response::error(500, "handler_threw"));
            }
            QMetaObject::invokeMethod(worker, [worker, id, out] { worker->deliver(id, out); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// The service's public face

FakeService::FakeService(Options options, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_options(options)
{
    qRegisterMetaType<mirvelta::test::FakeService::Request>();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("fake-service"));
    // Created without a parent, since an object with a parent can't be moved to another thread.
    m_worker = new Worker(m_shared, this, options);
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

FakeService::~FakeService()
{
    // Waits until the worker has closed its sockets on their own thread, then ends that thread.
    // The order matters: after quit() the blocking call would find no event loop to run it. The
    // service must not be destroyed from the worker thread, where that call would wait for itself.
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->stop(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    // The thread has ended and the worker holds no sockets or timers any more.
    delete m_worker;
    delete m_thread;
}

// Blocks until the worker has tried to bind, which is why the lambda may capture local variables
// by reference. On failure m_port becomes 0, so origin() and url() are useful only after a true
// result.
bool FakeService::listen(quint16 port)
{
    quint16 bound = 0;
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [&] { bound = worker->listen(port); }, Qt::BlockingQueuedConnection);
    m_port = bound;
    return bound != 0;
}

QString FakeService::origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }

// Adds the leading slash if it is missing, so "a?x=1" and "/a?x=1" give the same URL.
QUrl FakeService::url(const QString &pathAndQuery) const
{
    QString p = pathAndQuery;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return QUrl(origin() + p);
}

void FakeService::route(const QByteArray &method, const QString &path, Handler handler)
{
    QMutexLocker lock(&m_shared->mutex);
    // A second route for the same method and path replaces the first.
    m_shared->routes[{method, path}] = std::move(handler);
}

void FakeService::route(const QByteArray &method, const QString &path, const Response &fixed)
{
    // Even a fixed response is wrapped in a handler, so unlike a queued one it passes through the
    // service's thread.
    route(method, path, [fixed](const Request &) { return fixed; });
}

void FakeService::removeRoute(const QByteArray &method, const QString &path)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.erase({method, path});
}

void FakeService::enqueue(const QByteArray &method, const QString &path, const Response &response)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->queues[{method, path}].push_back(response);
}

// How many responses are still unused, so a test can check that all of them were fetched.
int FakeService::queued(const QByteArray &method, const QString &path) const
{
    QMutexLocker lock(&m_shared->mutex);
    auto it = m_shared->queues.find({method, path});
    return it == m_shared->queues.end() ? 0 : int(it->second.size());
}

// Stores a new copy. A reference obtained earlier from fileSpec() for this path belongs to the old
// one and must not be used after this or after removeFile().
void FakeService::serveFile(const QString &path, const FileSpec &spec)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->files[path] = std::make_shared<FileSpec>(spec);
}

void FakeService::removeFile(const QString &path)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->files.erase(path);
}

// Makes the file look changed on the server. An unknown path gets a default spec first, and
// without a seed the content stays as it was.
void FakeService::changeValidators(const QString &path, const QByteArray &etag, const QByteArray &lastModified,
                                   std::optional<quint32> seed)
{
    QMutexLocker lock(&m_shared->mutex);
    auto &spec = m_shared->files[path];
    if (!spec)
        spec = std::make_shared<FileSpec>();
    // Answers already on their way were made from a copy and keep the old content.
    spec->etag = etag;
    spec->lastModified = lastModified;
    if (seed)
        spec->seed = *seed;
}

// Gives direct access to the stored spec and creates a default one for an unknown path. The lock
// covers only the lookup, so edit the result while no request for this path can arrive.
FakeService::FileSpec &FakeService::fileSpec(const QString &path)
{
    QMutexLocker lock(&m_shared->mutex);
    auto &spec = m_shared->files[path];
    if (!spec)
        spec = std::make_shared<FileSpec>();
    return *spec;
}

// Returns a copy, which later requests and clearRequests() don't change.
QList<FakeService::Request> FakeService::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->log;
}

// The path is matched decoded and without its query; "*" stands for every method.
QList<FakeService::Request> FakeService::requests(const QByteArray &method, const QString &path) const
{
    QMutexLocker lock(&m_shared->mutex);
    QList<Request> out;
    for (const auto &r : m_shared->log)
        if ((method == "*" || r.method == method) && r.path == path)
            out.append(r);
    return out;
}

int FakeService::count(const QByteArray &method, const QString &path) const
{
    QMutexLocker lock(&m_shared->mutex);
    int n = 0;
    for (const auto &r : m_shared->log)
        if ((method == "*" || r.method == method) && r.path == path)
            ++n;
    return n;
}

void FakeService::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->log.clear();
}

int FakeService::connectionsAccepted() const { return m_shared->accepted.load(); }

int FakeService::openConnections() const { return m_shared->open.load(); }

// Cuts the open connections and returns when they are gone. The server keeps listening, so clients
// can connect again.
void FakeService::dropConnections()
{
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->dropAll(); }, Qt::BlockingQueuedConnection);
}

// Answers from bytes held in memory, whole or as a range, using the same range rules as generated
// files.
FakeService::Response FakeService::bytesReply(const Request &request, const QByteArray &bytes,
                                              const QByteArray &contentType)
{
    const qint64 total = bytes.size();
    Response reply;
    reply.header("Content-Type", contentType);
    reply.header("Accept-Ranges", "bytes");
    // Content never changes once made, so its size names it well enough.
    reply.header("ETag", "\"bytes-" + QByteArray::number(total) + '"');
    reply.header("Last-Modified", "Sat, 01 Jun 2024 12:00:00 GMT");
    bool hasRange = false;
    const QByteArray range = findHeader(request.headers, "Range", &hasRange);
    // The whole content is sent both without a Range header and with one that parseRange() chooses
    // to ignore.
    const auto parsed = hasRange ? parseRange(range, total) : std::nullopt;
    if (!parsed) {
        reply.status = 200;
        reply.body = bytes;
        return reply;
    }
    if (parsed->first < 0) {
        Response refused = Response::text(QByteArray(), 416);
        refused.header("Content-Range", "bytes */" + QByteArray::number(total));
        return refused;
    }
    reply.status = 206;
    reply.header("Content-Range", "bytes " + QByteArray::number(parsed->first) + '-' + QByteArray::number(parsed->second)
                                      + '/' + QByteArray::number(total));
    // With 10 bytes and "bytes=-3", the range is 7 to 9, so 3 bytes are copied starting at 7.
    reply.body = bytes.mid(parsed->first, parsed->second - parsed->first + 1);
    return reply;
}

void FakeService::serveBytes(const QString &path, const QByteArray &bytes, const QByteArray &contentType)
{
    // Registered for GET alone, and the lambda keeps its own copy of the bytes for as long as the
    // route exists.
    route("GET", path, [bytes, contentType](const Request &r) { return bytesReply(r, bytes, contentType); });
}

} // namespace mirvelta::test
