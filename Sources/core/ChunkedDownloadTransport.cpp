#include "ChunkedDownloadTransport.h"

#include "Net.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSslCertificate>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace mirvelta {

namespace {

// Body bytes are handed over in blocks of 256 KiB (each block wakes the consumer once); a smaller
// block goes when its transfer's socket has gone quiet for a pass or the block has waited 10 ms.
// Larger blocks woke the consumer less but raised the memory a held-back transfer keeps.
constexpr qint64 kChunkBlock = 256 * 1024;
constexpr auto kBlockWait = std::chrono::milliseconds(10);
// The answer's status line and header fields together, over every interim head too.
constexpr qint64 kMaxHeadBytes = 64 * 1024;
// While transfers run, the slot looks at the clock at least this often: a test clock moved by hand
// wakes nothing.
constexpr qint64 kClockCheckMs = 200;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The one mapping from libcurl's failures to URL-loading codes.
URLError::Code codeForCurl(CURLcode code)
{
    using Code = URLError::Code;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return Code::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return Code::cannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return Code::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return Code::secureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK:
        return Code::cancelled;
    case CURLE_TOO_MANY_REDIRECTS:
        return Code::httpTooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Code::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return Code::badURL;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return Code::badServerResponse;
    case CURLE_FILESIZE_EXCEEDED:
        return Code::dataLengthExceedsMaximum;
    default:
        return Code::unknown;
    }
}

// A decimal length of digits only; -1 for anything else.
qint64 parseLength(const QByteArray &value)
{
    if (value.isEmpty() || value.size() > 18)
        return -1;
    qint64 n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The CAs that tests and the demo add, as DER, read once per file on the opener's thread.
QList<QByteArray> extraCaDer()
{
    static QMutex mutex;
    static QString path;
    static QList<QByteArray> ders;
    const QString current = Trust::extraCaFile();
    QMutexLocker lock(&mutex);
    if (current != path) {
        path = current;
        ders.clear();
        if (!path.isEmpty()) {
            for (const QSslCertificate &certificate : QSslCertificate::fromPath(path, QSsl::Pem))
                ders.append(certificate.toDer());
        }
    }
    return ders;
}

} // namespace

namespace detail {

// Lives on the opener's thread; wakes the coroutines waiting there for a stream's news. It resumes
// them itself: a queued signal per wake-up could reach a waiter that had already been woken by an
// earlier one and gone on (or ended).
class StreamNotifier final : public QObject {
    Q_OBJECT
public:
    struct Waiter;
    using Batch = std::vector<Waiter *>;

    // Suspends the awaiting coroutine until the next wake-up; the caller checks the stream's
    // state before awaiting and again afterwards.
    struct Waiter {
        StreamNotifier *notifier;
        std::coroutine_handle<> handle;
        Batch *in = nullptr; // the list holding this waiter while it is suspended

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            handle = h;
            in = &notifier->m_waiting;
            in->push_back(this);
        }
        void await_resume() noexcept {}
        // A coroutine destroyed while it waits leaves no dangling entry behind.
        ~Waiter()
        {
            if (in)
                std::erase(*in, this);
        }
    };

    Waiter wait() { return Waiter{this, {}, nullptr}; }

    // Any thread.
    std::atomic<bool> pending{false};
    void post()
    {
        if (!pending.exchange(true))
            QMetaObject::invokeMethod(this, &StreamNotifier::fire, Qt::QueuedConnection);
    }

private:
    void fire()
    {
        pending.store(false);
        // Those waiting now are woken once each; a woken coroutine that waits again waits for the
        // next news.
        Batch batch;
        batch.swap(m_waiting);
        for (Waiter *w : batch)
            w->in = &batch;
        while (!batch.empty()) {
            Waiter *w = batch.front();
            batch.erase(batch.begin());
            w->in = nullptr;
            w->handle.resume();
        }
    }

    Batch m_waiting;
};

// The slot's side as the handles see it: cleared when the slot goes, so a handle outliving its
// slot acts on nothing.
struct SlotLink {
    QMutex mutex;
    SlotWorker *worker = nullptr;
    bool post(std::function<void(SlotWorker &)> fn);
};

// One request in flight as both threads see it; every field below `mutex` is guarded by it.
struct SlotStream {
    quint64 id = 0;
    std::shared_ptr<SlotLink> link;
    std::unique_ptr<StreamNotifier, void (*)(StreamNotifier *)> notifier{nullptr, [](StreamNotifier *n) {
                                                                              if (n)
                                                                                  n->deleteLater();
                                                                          }};

    mutable QMutex mutex;
    bool headArrived = false;
    HttpResponse head;
    std::exception_ptr headError; // the transfer ended before its head
    std::deque<QByteArray> chunks;
    bool ended = false;           // the transfer completed (its chunks may still wait)
    std::exception_ptr endError;  // how the body ended, when it failed
    bool cancelled = false;       // the consumer cancelled before the end
    qint64 buffered = 0;          // handed out, not acknowledged
    bool suspended = false;       // held back for unacknowledged data

    void notify() { notifier->post(); }
};

// What a request takes to the slot's thread.
struct SlotRequest {
    QUrl url;
    QByteArray method;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 idleTimeoutMs = ChunkedDownloadSlot::kRequestTimeoutMs;
    QList<QByteArray> extraCa;
};

// The slot's thread: one libcurl multi handle driven by a loop of its own. Everything below the
// command queue is touched only on that thread.
class SlotWorker final {
public:
    explicit SlotWorker(int index) : m_index(index)
    {
        initialiseCurlOnce();
        m_multi = curl_multi_init();
        // Each slot's own pool: two connections per host, one request per connection at a time.
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(ChunkedDownloadSlot::kMaxConnectionsPerHost));
        curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
        m_thread = std::thread([this] { run(); });
    }

    ~SlotWorker()
    {
        post([](SlotWorker &w) { w.m_stopping = true; });
        if (m_thread.joinable())
            m_thread.join();
        curl_multi_cleanup(m_multi);
    }

    std::atomic<int> inFlight{0};

    // Any thread: runs `fn` on the slot's thread.
    void post(std::function<void(SlotWorker &)> fn)
    {
        {
            std::lock_guard lock(m_commandsMutex);
            m_commands.push_back(std::move(fn));
        }
        curl_multi_wakeup(m_multi);
    }

    void submit(std::shared_ptr<SlotStream> stream, SlotRequest request);
    void cancel(quint64 id);
    void resume(quint64 id);

private:
    struct Entry {
        SlotWorker *worker = nullptr;
        std::shared_ptr<SlotStream> stream;
        SlotRequest request;
        CURL *easy = nullptr;
        curl_slist *headerList = nullptr;
        QByteArray pending; // received, not yet handed over
        bool wroteThisPass = false;
        std::chrono::steady_clock::time_point lastFlush = std::chrono::steady_clock::now();
        // The head being read: interim ones (1xx) are dropped when the next begins.
        int status = 0;
        QList<QNetworkReply::RawHeaderPair> headers;
        qint64 headBytes = 0;
        bool headTooLarge = false;
        bool headDelivered = false;
        bool holdBack = false; // pause at the next write
        bool paused = false;
        bool connected = false;
        qint64 startedMs = 0;
        qint64 lastActivityMs = 0;
        std::exception_ptr timeout;
    };

    void run();
    void runCommands();
    void finishTransfers();
    void checkDeadlines();
    long pollTimeout();
    void flush(Entry &entry);
    void deliverHead(Entry &entry);
    void complete(quint64 id, std::exception_ptr error);
    void release(Entry &entry);
    void tearDown();

    static size_t onHeader(char *data, size_t size, size_t count, void *user);
    static size_t onWrite(char *data, size_t size, size_t count, void *user);
    static CURLcode onSslContext(CURL *easy, void *sslContext, void *user);
    static int onConnected(void *user, char *, char *, int, int);

    qint64 nowMs() const { return Clock::shared().monotonicMs(); }

    int m_index;
    CURLM *m_multi = nullptr;
    std::thread m_thread;
    std::mutex m_commandsMutex;
    std::vector<std::function<void(SlotWorker &)>> m_commands;
    bool m_stopping = false;
    std::map<quint64, std::unique_ptr<Entry>> m_entries;
};

void SlotWorker::run()
{
    const QByteArray name = "mv.slot." + QByteArray::number(m_index);
    pthread_setname_np(pthread_self(), name.constData());
    while (true) {
        runCommands();
        if (m_stopping)
            break;
        int running = 0;
        curl_multi_perform(m_multi, &running);
        finishTransfers();
        const auto now = std::chrono::steady_clock::now();
        for (auto &[id, entry] : m_entries) {
            if (!entry->pending.isEmpty() && (!entry->wroteThisPass || now - entry->lastFlush >= kBlockWait))
                flush(*entry);
            entry->wroteThisPass = false;
        }
        checkDeadlines();
        curl_multi_poll(m_multi, nullptr, 0, int(pollTimeout()), nullptr);
    }
    tearDown();
}

void SlotWorker::runCommands()
{
    std::vector<std::function<void(SlotWorker &)>> commands;
    {
        std::lock_guard lock(m_commandsMutex);
        commands.swap(m_commands);
    }
    for (auto &fn : commands)
        fn(*this);
}

long SlotWorker::pollTimeout()
{
    long timeout = -1;
    curl_multi_timeout(m_multi, &timeout);
    if (m_entries.empty())
        return timeout < 0 ? 60'000 : std::min(timeout, 60'000L);
    const qint64 now = nowMs();
    qint64 next = kClockCheckMs;
    for (const auto &[id, entry] : m_entries) {
        if (!entry->pending.isEmpty())
            next = std::min<qint64>(next, kBlockWait.count());
        if (!entry->paused && entry->connected)
            next = std::min(next, entry->lastActivityMs + entry->request.idleTimeoutMs - now);
        next = std::min(next, entry->startedMs + ChunkedDownloadSlot::kResourceTimeoutMs - now);
    }
    next = std::max<qint64>(next, 0);
    return timeout < 0 ? long(next) : std::min(timeout, long(next));
}

void SlotWorker::submit(std::shared_ptr<SlotStream> stream, SlotRequest request)
{
    const quint64 id = stream->id;
    auto owned = std::make_unique<Entry>();
    Entry &entry = *owned;
    entry.worker = this;
    entry.stream = std::move(stream);
    entry.request = std::move(request);
    m_entries.emplace(id, std::move(owned));
    {
        QMutexLocker lock(&entry.stream->mutex);
        if (entry.stream->cancelled || m_stopping) {
            lock.unlock();
            complete(id, std::make_exception_ptr(Cancelled()));
            return;
        }
    }

    CURL *easy = curl_easy_init();
    entry.easy = easy;
    const QByteArray url = entry.request.url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &entry);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A redirect is an answer of its own; nothing from the environment takes part: no proxy, no
    // cookies, no credentials, no decoding of the body.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &SlotWorker::onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &entry);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &SlotWorker::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &entry);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &SlotWorker::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &entry);
    // Idle time counts once a connection is ours: a request queued behind the host's two
    // connections is not idle on the peer's part. Reaching a connection has the same limit.
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &SlotWorker::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &entry);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(entry.request.idleTimeoutMs));

    const QByteArray &method = entry.request.method;
    if (method == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (method != "GET")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());

    bool hasEncoding = false;
    bool hasAgent = false;
    for (const auto &[name, value] : std::as_const(entry.request.headers)) {
        hasEncoding |= name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
        hasAgent |= name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        entry.headerList = curl_slist_append(entry.headerList, (name + ": " + value).constData());
    }
    if (!hasEncoding)
        entry.headerList = curl_slist_append(entry.headerList, "Accept-Encoding: identity");
    // What every other session of the program sends.
    if (!hasAgent)
        entry.headerList = curl_slist_append(entry.headerList, "User-Agent: Mozilla/5.0");
    // libcurl's own Accept is not one the request's builder set.
    entry.headerList = curl_slist_append(entry.headerList, "Accept:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, entry.headerList);

    entry.startedMs = entry.lastActivityMs = nowMs();
    curl_multi_add_handle(m_multi, easy);
}

void SlotWorker::cancel(quint64 id)
{
    if (m_entries.count(id))
        complete(id, std::make_exception_ptr(Cancelled()));
}

void SlotWorker::resume(quint64 id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    Entry &entry = *it->second;
    entry.holdBack = false;
    if (entry.paused) {
        entry.paused = false;
        entry.lastActivityMs = nowMs();
        // Delivers what libcurl kept back at once, through onWrite.
        curl_easy_pause(entry.easy, CURLPAUSE_CONT);
    }
}

size_t SlotWorker::onHeader(char *data, size_t size, size_t count, void *user)
{
    Entry &entry = *static_cast<Entry *>(user);
    const size_t length = size * count;
    entry.lastActivityMs = entry.worker->nowMs();
    entry.headBytes += qint64(length);
    if (entry.headBytes > kMaxHeadBytes) {
        entry.headTooLarge = true;
        return 0;
    }
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new head begins (after an interim one).
        const QList<QByteArray> parts = line.split(' ');
        entry.status = parts.size() >= 2 ? parts[1].toInt() : 0;
        entry.headers.clear();
        return length;
    }
    if (line.isEmpty()) {
        if (entry.status >= 200 || entry.status == 0)
            entry.worker->deliverHead(entry);
        return length;
    }
    if ((data[0] == ' ' || data[0] == '\t') && !entry.headers.isEmpty()) {
        entry.headers.last().second += ' ' + line; // a folded continuation
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        entry.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return length;
}

void SlotWorker::deliverHead(Entry &entry)
{
    if (entry.headDelivered)
        return;
    entry.headDelivered = true;
    HttpResponse head;
    head.status = entry.status;
    head.headers = std::move(entry.headers);
    head.url = entry.request.url;
    head.expectedContentLength = parseLength(head.header("Content-Length"));
    SlotStream &s = *entry.stream;
    {
        QMutexLocker lock(&s.mutex);
        s.head = std::move(head);
        s.headArrived = true;
    }
    s.notify();
}

size_t SlotWorker::onWrite(char *data, size_t size, size_t count, void *user)
{
    Entry &entry = *static_cast<Entry *>(user);
    const size_t length = size * count;
    // libcurl keeps this block and hands it again once the transfer is resumed.
    if (entry.holdBack) {
        entry.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    entry.lastActivityMs = entry.worker->nowMs();
    if (!entry.headDelivered)
        entry.worker->deliverHead(entry);
    entry.wroteThisPass = true;
    if (!entry.pending.isEmpty() && entry.pending.size() + qint64(length) > kChunkBlock) {
        entry.worker->flush(entry);
        if (entry.holdBack) {
            entry.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    if (entry.pending.isEmpty())
        entry.pending.reserve(std::max<qint64>(kChunkBlock, qint64(length)));
    entry.pending.append(data, qsizetype(length));
    if (entry.pending.size() >= kChunkBlock)
        entry.worker->flush(entry);
    return length;
}

void SlotWorker::flush(Entry &entry)
{
    if (entry.pending.isEmpty())
        return;
    QByteArray chunk = std::move(entry.pending);
    entry.pending = QByteArray();
    entry.lastFlush = std::chrono::steady_clock::now();
    // Memory held is what the unacknowledged count says.
    if (chunk.capacity() > chunk.size() + chunk.size() / 16)
        chunk.squeeze();
    SlotStream &s = *entry.stream;
    {
        QMutexLocker lock(&s.mutex);
        if (s.cancelled)
            return;
        s.buffered += chunk.size();
        if (!s.suspended && s.buffered >= ChunkedDownloadSlot::kSuspendAt) {
            s.suspended = true;
            entry.holdBack = true;
        }
        s.chunks.push_back(std::move(chunk));
    }
    s.notify();
}

CURLcode SlotWorker::onSslContext(CURL *, void *sslContext, void *user)
{
    // Added to the system roots libcurl has already loaded, never in their place.
    const Entry &entry = *static_cast<const Entry *>(user);
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslContext));
    for (const QByteArray &der : entry.request.extraCa) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
        X509 *certificate = d2i_X509(nullptr, &p, long(der.size()));
        if (!certificate)
            continue;
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    return CURLE_OK;
}

int SlotWorker::onConnected(void *user, char *, char *, int, int)
{
    Entry &entry = *static_cast<Entry *>(user);
    entry.connected = true;
    entry.lastActivityMs = entry.worker->nowMs();
    return CURL_PREREQFUNC_OK;
}

void SlotWorker::finishTransfers()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        Entry *entry = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &entry);
        if (!entry)
            continue;
        const CURLcode code = message->data.result;
        flush(*entry);
        std::exception_ptr error;
        if (code == CURLE_OK) {
            if (!entry->headDelivered && entry->status >= 200)
                deliverHead(*entry);
        } else if (entry->headTooLarge) {
            error = std::make_exception_ptr(URLError(URLError::Code::badServerResponse, QStringLiteral("head too large")));
        } else if (!entry->headDelivered && (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL)) {
            // Not an HTTP answer at all.
            error = std::make_exception_ptr(MirveltaError::response());
        } else {
            error = std::make_exception_ptr(URLError(codeForCurl(code), QString::fromUtf8(curl_easy_strerror(code))));
        }
        complete(entry->stream->id, error);
    }
}

void SlotWorker::checkDeadlines()
{
    const qint64 now = nowMs();
    std::vector<std::pair<quint64, QString>> expired;
    for (const auto &[id, entry] : m_entries) {
        // A transfer we hold back for its consumer is not idle on the peer's part.
        if (!entry->paused && entry->connected && now - entry->lastActivityMs >= entry->request.idleTimeoutMs)
            expired.push_back({id, QStringLiteral("idle time-out")});
        else if (now - entry->startedMs >= ChunkedDownloadSlot::kResourceTimeoutMs)
            expired.push_back({id, QStringLiteral("resource time-out")});
    }
    for (const auto &[id, why] : expired) {
        auto it = m_entries.find(id);
        if (it != m_entries.end())
            flush(*it->second);
        complete(id, std::make_exception_ptr(URLError(URLError::Code::timedOut, why)));
    }
}

void SlotWorker::release(Entry &entry)
{
    if (entry.easy) {
        // Out of the multi handle before it is freed, so libcurl never touches it again.
        curl_multi_remove_handle(m_multi, entry.easy);
        curl_easy_cleanup(entry.easy);
        entry.easy = nullptr;
    }
    curl_slist_free_all(entry.headerList);
    entry.headerList = nullptr;
}

// Ends the request: a waiting opener gets `error` (or the response error when the transfer
// ended without a head), the body ends with `error` or normally.
void SlotWorker::complete(quint64 id, std::exception_ptr error)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    std::unique_ptr<Entry> entry = std::move(it->second);
    m_entries.erase(it);
    release(*entry);
    --inFlight;
    std::shared_ptr<SlotStream> stream = std::move(entry->stream);
    {
        QMutexLocker lock(&stream->mutex);
        stream->ended = true;
        stream->endError = error;
        if (!stream->headArrived)
            stream->headError = error ? error : std::make_exception_ptr(MirveltaError::response());
    }
    stream->notify();
}

void SlotWorker::tearDown()
{
    std::vector<quint64> ids;
    for (auto &[id, entry] : m_entries)
        ids.push_back(id);
    for (quint64 id : ids)
        complete(id, std::make_exception_ptr(Cancelled()));
    // Commands that came in meanwhile (late submits) end as cancelled too.
    runCommands();
}

bool SlotLink::post(std::function<void(SlotWorker &)> fn)
{
    QMutexLocker lock(&mutex);
    if (!worker)
        return false;
    worker->post(std::move(fn));
    return true;
}

} // namespace detail


using detail::SlotStream;

// ---- HttpResponse

QByteArray HttpResponse::header(const QByteArray &name) const { return headerValue(headers, name); }

bool HttpResponse::hasHeader(const QByteArray &name) const { return mirvelta::hasHeader(headers, name); }

void setRequestMethod(QNetworkRequest &request, const QByteArray &method)
{
    request.setAttribute(QNetworkRequest::CustomVerbAttribute, method);
}

QByteArray requestMethod(const QNetworkRequest &request)
{
    const QByteArray method = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    return method.isEmpty() ? QByteArrayLiteral("GET") : method.toUpper();
}

// ---- ChunkedStreamHandle

struct ChunkedStreamHandle::Core {
    std::shared_ptr<SlotStream> stream;
    HttpResponse response;

    void cancel()
    {
        {
            QMutexLocker lock(&stream->mutex);
            if (stream->ended || stream->cancelled)
                return;
            stream->cancelled = true;
            stream->chunks.clear();
            stream->buffered = 0;
        }
        const quint64 id = stream->id;
        stream->link->post([id](detail::SlotWorker &worker) { worker.cancel(id); });
        stream->notify();
    }

    // The last handle gone means nobody reads the body any more.
    ~Core() { cancel(); }
};

const HttpResponse &ChunkedStreamHandle::response() const { return d->response; }

QCoro::Task<std::optional<QByteArray>> ChunkedStreamHandle::next(CancelToken token) const
{
    auto core = d;
    SlotStream *s = core->stream.get();
    const auto connection = token.onCancel(s->notifier.get(), [core] { core->cancel(); });
    struct Disconnect {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } guard{connection};
    for (;;) {
        if (token.isCancelled())
            throw Cancelled();
        {
            QMutexLocker lock(&s->mutex);
            if (s->cancelled)
                throw Cancelled();
            if (!s->chunks.empty()) {
                QByteArray chunk = std::move(s->chunks.front());
                s->chunks.pop_front();
                co_return chunk;
            }
            if (s->ended) {
                if (s->endError)
                    std::rethrow_exception(s->endError);
                co_return std::nullopt;
            }
        }
        co_await s->notifier->wait();
    }
}

void ChunkedStreamHandle::cancel() const { d->cancel(); }

void ChunkedStreamHandle::ackBytes(qint64 count) const
{
    if (count <= 0)
        return;
    SlotStream *s = d->stream.get();
    {
        QMutexLocker lock(&s->mutex);
        if (s->ended || s->cancelled)
            return;
        s->buffered = std::max<qint64>(0, s->buffered - count);
        if (!s->suspended || s->buffered > ChunkedDownloadSlot::kResumeAt)
            return;
        s->suspended = false;
    }
    const quint64 id = s->id;
    s->link->post([id](detail::SlotWorker &worker) { worker.resume(id); });
}

qint64 ChunkedStreamHandle::bufferedBytes() const
{
    QMutexLocker lock(&d->stream->mutex);
    return d->stream->buffered;
}

bool ChunkedStreamHandle::isSuspended() const
{
    QMutexLocker lock(&d->stream->mutex);
    return d->stream->suspended;
}

// ---- ChunkedDownloadSlot

namespace {
std::atomic<quint64> g_nextId{1};
}

ChunkedDownloadSlot::ChunkedDownloadSlot(int slotIndex, QObject *parent)
    : QObject(parent), m_index(slotIndex), m_link(std::make_shared<detail::SlotLink>())
{
    m_worker = new detail::SlotWorker(slotIndex);
    m_link->worker = m_worker;
}

ChunkedDownloadSlot::~ChunkedDownloadSlot() { shutDown(); }

void ChunkedDownloadSlot::shutDown()
{
    if (!m_worker)
        return;
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->worker = nullptr;
    }
    // Stops the thread after ending every request it holds.
    delete m_worker;
    m_worker = nullptr;
}

QString ChunkedDownloadSlot::queueName() const { return QStringLiteral("mirvelta.download.slot.%1").arg(m_index); }

int ChunkedDownloadSlot::activeCount() const { return m_worker ? m_worker->inFlight.load() : 0; }

QCoro::Task<ChunkedStreamHandle> ChunkedDownloadSlot::open(QNetworkRequest request, CancelToken token)
{
    token.throwIfCancelled();
    const QString scheme = request.url().scheme().toLower();
    // Only HTTP answers are answers here; nothing else is ever fetched through a slot.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw MirveltaError::response();

    // Only what the request's builder set goes out: its URL, method and header fields.
    detail::SlotRequest slotRequest;
    slotRequest.url = request.url();
    slotRequest.method = requestMethod(request);
    for (const QByteArray &name : request.rawHeaderList())
        slotRequest.headers.append({name, request.rawHeader(name)});
    if (request.transferTimeout() > 0)
        slotRequest.idleTimeoutMs = request.transferTimeout();
    slotRequest.extraCa = extraCaDer();

    auto stream = std::make_shared<SlotStream>();
    stream->id = g_nextId.fetch_add(1);
    stream->link = m_link;
    stream->notifier.reset(new detail::StreamNotifier);

    auto core = std::make_shared<ChunkedStreamHandle::Core>();
    core->stream = stream;

    if (!m_worker)
        throw Cancelled();
    ++m_worker->inFlight;
    const bool posted = m_link->post([stream, slotRequest](detail::SlotWorker &worker) mutable {
        worker.submit(std::move(stream), std::move(slotRequest));
    });
    if (!posted) {
        --m_worker->inFlight;
        throw Cancelled();
    }

    {
        const auto connection = token.onCancel(stream->notifier.get(), [core] { core->cancel(); });
        struct Disconnect {
            QMetaObject::Connection c;
            ~Disconnect() { QObject::disconnect(c); }
        } guard{connection};
        for (;;) {
            {
                QMutexLocker lock(&stream->mutex);
                if (stream->headArrived) {
                    core->response = stream->head;
                    break;
                }
                if (stream->headError)
                    std::rethrow_exception(stream->headError);
                if (stream->cancelled)
                    // The worker will confirm; the caller need not wait for it.
                    throw Cancelled();
            }
            co_await stream->notifier->wait();
        }
    }
    ChunkedStreamHandle handle;
    handle.d = std::move(core);
    co_return handle;
}

// ---- ChunkedDownloadTransport

ChunkedDownloadTransport::ChunkedDownloadTransport()
{
    for (int i = 0; i < kSlotCount; ++i)
        m_slots[i] = new ChunkedDownloadSlot(i);
}

ChunkedDownloadTransport &ChunkedDownloadTransport::shared()
{
    // Never destroyed: its slots serve until the process ends. Their threads stop with the
    // application object, before the event machinery they run on goes away.
    static ChunkedDownloadTransport *transport = [] {
        auto *t = new ChunkedDownloadTransport;
        qAddPostRoutine([] {
            for (auto *slot : ChunkedDownloadTransport::shared().slotList())
                slot->shutDown();
        });
        return t;
    }();
    return *transport;
}

ChunkedDownloadSlot *ChunkedDownloadTransport::slotInstance(int index) const
{
    const int n = kSlotCount;
    return m_slots[((index % n) + n) % n];
}

QCoro::Task<HttpResponse> ChunkedDownloadTransport::performHead(QNetworkRequest request, int slot, CancelToken token)
{
    ChunkedStreamHandle handle = co_await slotInstance(slot)->open(std::move(request), token);
    try {
        while (co_await handle.next(token)) {
        }
    } catch (...) {
        // The head is what was asked for; a body that breaks off does not change it.
    }
    co_return handle.response();
}

} // namespace mirvelta

#include "ChunkedDownloadTransport.moc"
