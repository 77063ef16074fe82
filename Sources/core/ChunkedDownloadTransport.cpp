#include "ChunkedDownloadTransport.h"

#include "Net.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <coroutine>
#include <deque>
#include <map>
#include <vector>

namespace mirvelta {

namespace {

// How much a reply may hold that we have not read. While a transfer is held back this, the
// socket buffers and the unacknowledged chunks are all it keeps in memory. The size of the TLS
// socket's own buffer under Qt's HTTP client: over loopback larger sizes (256 KiB and more) came
// out slower, with more CPU per byte, as did a larger size while reading freely and a smaller one
// once held back.
constexpr qint64 kReplyReadBuffer = 64 * 1024;

// A jar that neither stores nor hands out cookies: the account cookies reach the service only as
// the header field the request's builder set.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// The errors Qt derives from an answer's HTTP status (4xx content errors, 5xx server errors):
// the answer itself, not a failure to receive it.
bool isStatusError(QNetworkReply::NetworkError code)
{
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

QString hostKey(const QUrl &url)
{
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80));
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
    template<typename F>
    bool post(F &&fn);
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

class SlotWorker final : public QObject {
    Q_OBJECT
public:
    explicit SlotWorker(int index) : m_index(index) {}

    std::atomic<int> inFlight{0};

    void setUp()
    {
        m_manager = new QNetworkAccessManager(this);
        m_manager->setObjectName(QStringLiteral("mirvelta.download.slot.%1").arg(m_index));
        m_manager->setCookieJar(new NoCookieJar(m_manager));
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_manager->setStrictTransportSecurityEnabled(false);
        m_manager->setTransferTimeout(ChunkedDownloadSlot::kRequestTimeoutMs);
        m_manager->setAutoDeleteReplies(false);
    }

    void tearDown()
    {
        // Aborting ends every running request through its completion; queued ones end here.
        std::vector<quint64> ids;
        for (auto &[id, entry] : m_entries)
            ids.push_back(id);
        for (quint64 id : ids)
            cancel(id);
        ids.clear();
        for (auto &[id, entry] : m_entries)
            ids.push_back(id);
        for (quint64 id : ids)
            complete(id, std::make_exception_ptr(Cancelled()));
        delete m_manager;
        m_manager = nullptr;
    }

    void submit(std::shared_ptr<SlotStream> stream, QNetworkRequest request)
    {
        const quint64 id = stream->id;
        Entry &entry = m_entries[id];
        entry.stream = std::move(stream);
        entry.request = std::move(request);
        entry.host = hostKey(entry.request.url());
        {
            QMutexLocker lock(&entry.stream->mutex);
            if (entry.stream->cancelled) {
                lock.unlock();
                complete(id, std::make_exception_ptr(Cancelled()));
                return;
            }
        }
        if (!m_manager) {
            complete(id, std::make_exception_ptr(Cancelled()));
            return;
        }
        if (m_running[entry.host] < ChunkedDownloadSlot::kMaxConnectionsPerHost)
            start(id);
        else
            m_waiting[entry.host].push_back(id);
    }

    void cancel(quint64 id)
    {
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        Entry &entry = it->second;
        if (!entry.reply) {
            auto &queue = m_waiting[entry.host];
            std::erase(queue, id);
            complete(id, std::make_exception_ptr(Cancelled()));
            return;
        }
        entry.cancelled = true;
        entry.reply->abort(); // completes the entry through `finished`
    }

    void resume(quint64 id)
    {
        if (m_entries.count(id))
            readBody(id);
    }

private:
    struct Entry {
        std::shared_ptr<SlotStream> stream;
        QNetworkRequest request;
        QString host;
        QNetworkReply *reply = nullptr;
        QTimer *resourceTimer = nullptr;
        bool cancelled = false;
        bool resourceExpired = false;
        bool notHttp = false;
    };

    void start(quint64 id)
    {
        Entry &entry = m_entries[id];
        ++m_running[entry.host];
        const QByteArray method = requestMethod(entry.request);
        QNetworkReply *reply = nullptr;
        if (method == "GET")
            reply = m_manager->get(entry.request);
        else if (method == "HEAD")
            reply = m_manager->head(entry.request);
        else
            reply = m_manager->sendCustomRequest(entry.request, method);
        entry.reply = reply;
        reply->setReadBufferSize(kReplyReadBuffer);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { readHead(id); });
        connect(reply, &QNetworkReply::readyRead, this, [this, id] { readBody(id); });
        connect(reply, &QNetworkReply::finished, this, [this, id] { finished(id); });
        entry.resourceTimer = new QTimer(reply);
        entry.resourceTimer->setSingleShot(true);
        connect(entry.resourceTimer, &QTimer::timeout, this, [this, id] {
            auto it = m_entries.find(id);
            if (it == m_entries.end() || !it->second.reply)
                return;
            it->second.resourceExpired = true;
            it->second.reply->abort();
        });
        entry.resourceTimer->start(std::chrono::milliseconds(ChunkedDownloadSlot::kResourceTimeoutMs));
    }

    // Takes the head once; false when there is none (yet) or it is not an HTTP answer.
    bool readHead(quint64 id)
    {
        auto it = m_entries.find(id);
        if (it == m_entries.end() || !it->second.reply)
            return false;
        Entry &entry = it->second;
        SlotStream &s = *entry.stream;
        {
            QMutexLocker lock(&s.mutex);
            if (s.headArrived)
                return true;
        }
        QNetworkReply *reply = entry.reply;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            if (reply->isFinished())
                return false;
            const QString scheme = reply->url().scheme().toLower();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                entry.notHttp = true;
                reply->abort();
            }
            return false;
        }
        HttpResponse head;
        head.status = status.toInt();
        head.headers = reply->rawHeaderPairs();
        head.url = reply->url();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            head.expectedContentLength = length.toLongLong();
        {
            QMutexLocker lock(&s.mutex);
            s.head = std::move(head);
            s.headArrived = true;
        }
        s.notify();
        return true;
    }

    void readBody(quint64 id, bool draining = false)
    {
        auto it = m_entries.find(id);
        if (it == m_entries.end() || !it->second.reply)
            return;
        Entry &entry = it->second;
        if (!readHead(id))
            return;
        SlotStream &s = *entry.stream;
        {
            QMutexLocker lock(&s.mutex);
            if (s.cancelled || (s.suspended && !draining))
                return;
        }
        if (!entry.reply->isOpen())
            return; // aborted: what it held is gone with it
        // A copy of exactly what arrived: the reply's own blocks are often more than twice the
        // size of what they hold, and the unacknowledged count must be what memory holds.
        const qint64 available = entry.reply->bytesAvailable();
        if (available <= 0)
            return;
        QByteArray data(available, Qt::Uninitialized);
        const qint64 got = entry.reply->read(data.data(), available);
        if (got <= 0)
            return;
        data.truncate(got);
        {
            QMutexLocker lock(&s.mutex);
            if (s.cancelled)
                return;
            s.buffered += data.size();
            if (!s.suspended && s.buffered >= ChunkedDownloadSlot::kSuspendAt)
                s.suspended = true;
            s.chunks.push_back(data);
        }
        s.notify();
    }

    void finished(quint64 id)
    {
        auto it = m_entries.find(id);
        if (it == m_entries.end() || !it->second.reply)
            return;
        Entry &entry = it->second;
        QNetworkReply *reply = entry.reply;
        // What is left in the reply is at most its read buffer; it ends the body.
        readBody(id, /*draining*/ true);

        std::exception_ptr error;
        const auto code = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (entry.cancelled)
            error = std::make_exception_ptr(Cancelled());
        else if (entry.resourceExpired)
            error = std::make_exception_ptr(URLError(URLError::Code::timedOut, QStringLiteral("resource time-out")));
        else if (entry.notHttp)
            error = std::make_exception_ptr(MirveltaError::response());
        else if (code == QNetworkReply::OperationCanceledError)
            // Qt ends an idle transfer (the request's time-out) as a cancellation nobody asked for.
            error = std::make_exception_ptr(URLError(URLError::Code::timedOut, reply->errorString()));
        else if (!status.isValid())
            error = std::make_exception_ptr(URLError(urlErrorCode(code), reply->errorString()));
        // HTTP error statuses are answers; a transport or protocol failure after the head (a body
        // broken off, a malformed body) fails the body.
        else if (code != QNetworkReply::NoError && !isStatusError(code))
            error = std::make_exception_ptr(URLError(urlErrorCode(code), reply->errorString()));

        const QString host = entry.host;
        complete(id, error);
        reply->disconnect(this);
        reply->deleteLater();
        --m_running[host];
        auto &queue = m_waiting[host];
        while (!queue.empty() && m_running[host] < ChunkedDownloadSlot::kMaxConnectionsPerHost) {
            const quint64 next = queue.front();
            queue.pop_front();
            start(next);
        }
    }

    // Ends the request: a waiting opener gets `error` (or the response error when the transfer
    // ended without a head), the body ends with `error` or normally.
    void complete(quint64 id, std::exception_ptr error)
    {
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        std::shared_ptr<SlotStream> stream = std::move(it->second.stream);
        m_entries.erase(it);
        --inFlight;
        {
            QMutexLocker lock(&stream->mutex);
            stream->ended = true;
            stream->endError = error;
            if (!stream->headArrived)
                stream->headError = error ? error : std::make_exception_ptr(MirveltaError::response());
        }
        stream->notify();
    }

    int m_index;
    QNetworkAccessManager *m_manager = nullptr;
    std::map<quint64, Entry> m_entries;
    std::map<QString, int> m_running;
    std::map<QString, std::deque<quint64>> m_waiting;
};

template<typename F>
bool SlotLink::post(F &&fn)
{
    QMutexLocker lock(&mutex);
    if (!worker)
        return false;
    QMetaObject::invokeMethod(worker, std::forward<F>(fn), Qt::QueuedConnection);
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
        stream->link->post([link = stream->link, id] {
            QMutexLocker lock(&link->mutex);
            if (auto *worker = link->worker) {
                lock.unlock();
                worker->cancel(id);
            }
        });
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
    s->link->post([link = s->link, id] {
        QMutexLocker lock(&link->mutex);
        if (auto *worker = link->worker) {
            lock.unlock();
            worker->resume(id);
        }
    });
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
    m_thread = new QThread;
    m_thread->setObjectName(queueName());
    m_worker = new detail::SlotWorker(slotIndex);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(m_worker, &detail::SlotWorker::setUp, Qt::BlockingQueuedConnection);
    m_link->worker = m_worker;
}

ChunkedDownloadSlot::~ChunkedDownloadSlot() { shutDown(); }

void ChunkedDownloadSlot::shutDown()
{
    if (!m_thread)
        return;
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->worker = nullptr;
    }
    QMetaObject::invokeMethod(m_worker, &detail::SlotWorker::tearDown, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
    m_worker = nullptr;
    m_thread = nullptr;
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

    // The slot's own settings hold whatever the request's builder set.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (request.transferTimeout() <= 0)
        request.setTransferTimeout(kRequestTimeoutMs);
    Trust::apply(request);

    auto stream = std::make_shared<SlotStream>();
    stream->id = g_nextId.fetch_add(1);
    stream->link = m_link;
    stream->notifier.reset(new detail::StreamNotifier);

    auto core = std::make_shared<ChunkedStreamHandle::Core>();
    core->stream = stream;

    if (!m_worker)
        throw Cancelled();
    ++m_worker->inFlight;
    const bool posted = m_link->post([link = m_link, stream, request] {
        QMutexLocker lock(&link->mutex);
        if (auto *worker = link->worker) {
            lock.unlock();
            worker->submit(stream, request);
        }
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
