#pragma once
// The HTTP layer under the download engine: one process-wide transport owning five connection
// slots. Each slot is an HTTP client of its own (a libcurl multi handle driven on a thread of its
// own); everything here may be called from the thread that made the transport (the main thread).
#include "Async.h"
#include "HttpHeaders.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>

namespace mirvelta {

namespace detail {
struct SlotStream;
struct SlotLink;
class SlotWorker;
} // namespace detail

// The head of an HTTP answer: status and headers.
struct HttpResponse {
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QUrl url;
    // The body length the answer declared; -1 when it declared none.
    qint64 expectedContentLength = -1;

    // Case-insensitive; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// The method a request goes out with travels with the request (GET when none was set).
void setRequestMethod(QNetworkRequest &request, const QByteArray &method);
QByteArray requestMethod(const QNetworkRequest &request);

// One request opened on a slot: its answer's head, its body as a stream of chunks, a cancel and
// the acknowledgement that drives back-pressure. Copies share the transfer; the transfer is
// cancelled when the last copy goes.
class ChunkedStreamHandle {
public:
    const HttpResponse &response() const;

    // The next body chunk in arrival order; nullopt at the end of the body. Throws the transfer's
    // error when it failed, and `Cancelled` once it was cancelled (by `cancel()` or by `token`,
    // which also cancels the transfer).
    QCoro::Task<std::optional<QByteArray>> next(CancelToken token = CancelToken::none()) const;

    // Cancels the transfer and ends the chunks; nothing once the transfer has completed.
    void cancel() const;
    // Tells the slot that `count` received bytes have been consumed.
    void ackBytes(qint64 count) const;

    // Bytes handed out and not acknowledged yet, and whether the slot holds the transfer back.
    qint64 bufferedBytes() const;
    bool isSuspended() const;

private:
    friend class ChunkedDownloadSlot;
    struct Core;
    std::shared_ptr<Core> d;
};

class ChunkedDownloadSlot final : public QObject {
    Q_OBJECT
public:
    // Back-pressure thresholds of unacknowledged body bytes.
    static constexpr qint64 kSuspendAt = 4 * 1024 * 1024;
    static constexpr qint64 kResumeAt = 1 * 1024 * 1024;
    static constexpr int kMaxConnectionsPerHost = 2;
    static constexpr int kRequestTimeoutMs = 30'000;
    static constexpr qint64 kResourceTimeoutMs = 21'600'000;

    explicit ChunkedDownloadSlot(int slotIndex, QObject *parent = nullptr);
    ~ChunkedDownloadSlot() override;

    int slotIndex() const { return m_index; }
    // The name of the thread that delivers this slot's callbacks.
    QString queueName() const;

    // Sends the request (its method from `requestMethod`) and resolves once the answer's head has
    // arrived. Throws `Cancelled` when `token` has fired already or fires before the head, a
    // `URLError` when the transfer fails before its head, `MirveltaError::response()` for an
    // answer that is not HTTP. HTTP error statuses and redirects are answers, not failures.
    QCoro::Task<ChunkedStreamHandle> open(QNetworkRequest request, CancelToken token = CancelToken::none());

    // Requests in flight on this slot (queued or running).
    int activeCount() const;

    // Ends every request and stops the slot's thread; later opens fail with `Cancelled`. Runs by
    // itself when the slot is destroyed, and for the shared slots when the application object goes.
    void shutDown();

private:
    friend class ChunkedStreamHandle;
    int m_index;
    std::shared_ptr<detail::SlotLink> m_link;
    detail::SlotWorker *m_worker = nullptr;
};

class ChunkedDownloadTransport final {
public:
    static constexpr int kSlotCount = 5;

    // Made on first use, once per process; lives until the process ends.
    static ChunkedDownloadTransport &shared();

    // The five slots in index order ("slots" is taken by Qt's keyword macro).
    const std::array<ChunkedDownloadSlot *, kSlotCount> &slotList() const { return m_slots; }
    // Every integer names a slot: the index is taken modulo five, made non-negative.
    ChunkedDownloadSlot *slotInstance(int index) const;

    // Opens the request on `slotInstance(slot)`, drains and discards the body (a failing body is
    // ignored) and returns the head. Errors of opening pass unchanged.
    QCoro::Task<HttpResponse> performHead(QNetworkRequest request, int slot, CancelToken token = CancelToken::none());

    ChunkedDownloadTransport(const ChunkedDownloadTransport &) = delete;
    ChunkedDownloadTransport &operator=(const ChunkedDownloadTransport &) = delete;

private:
    ChunkedDownloadTransport();
    std::array<ChunkedDownloadSlot *, kSlotCount> m_slots{};
};

} // namespace mirvelta
