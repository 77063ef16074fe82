#pragma once
// A scriptable catalogue service for tests, benches and the demo: our own HTTP/1.1 over TLS on
// 127.0.0.1 with an ephemeral port, offering only "http/1.1" in ALPN.
//
// Threads: the sockets live on a worker thread of the service, so large transfers do not compete
// with the test's event loop. Every public function may be called from the thread that created the
// service. Route handlers run on that thread too (its event loop must be running: awaiting a task,
// QTest::qWait, QSignalSpy::wait all do); queued answers and files are served by the worker alone.
#include "FakeContent.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QJsonDocument;

namespace mirvelta::test {

enum class CertificateKind {
    valid,     // the test CA's leaf for localhost and 127.0.0.1
    otherCa,   // a leaf for 127.0.0.1 signed by a CA nobody trusts
    wrongHost, // signed by the test CA, for another host name
};

struct FakeServiceOptions {
    CertificateKind certificate = CertificateKind::valid;
};

class FakeService : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;
    using Options = FakeServiceOptions;

    struct Request {
        QByteArray method;
        QByteArray target;  // path and query exactly as sent
        QString path;       // percent-decoded path without the query
        QUrlQuery query;    // from rawQuery
        QByteArray rawQuery; // the query as sent, without "?"
        QList<Header> headers; // names as sent
        QByteArray body;
        int connection = 0; // 1, 2, ... in the order connections were accepted
        // Case-insensitive; empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Response {
        int status = 200;
        QList<Header> headers;
        QByteArray body;
        int delayMs = 0;             // wait before the head
        bool stall = false;          // never answer (the connection stays open)
        qint64 resetAfterBytes = -1; // close the connection after this many body bytes
        qint64 stallAfterBytes = -1; // send this many body bytes, then nothing (the connection stays open)
        qint64 rateBytesPerSecond = 0;
        // Send no Content-Length and end the body by closing the connection.
        bool undeclaredLength = false;
        // Close the connection once the request has arrived, answering nothing (a reset before the head).
        bool dropBeforeHead = false;

        // A "Content-Length" given in `headers` is sent as given (the body is still sent as it is);
        // otherwise the body's length is added.
        static Response json(const QByteArray &body, int status = 200);
        static Response json(const char *body, int status = 200);
        static Response json(const QString &body, int status = 200);
        static Response json(const QJsonValue &value, int status = 200);
        static Response json(const QJsonDocument &document, int status = 200);
        static Response text(const QByteArray &body, int status = 200);
        static Response empty(int status);
        // {"error": reason} with the status.
        static Response error(int status, const QByteArray &reason);
        Response &header(const QByteArray &name, const QByteArray &value);
    };
    using Handler = std::function<Response(const Request &)>;

    // A large file whose bytes come from a seed and their offset, never stored.
    struct FileSpec {
        qint64 size = 0;
        quint32 seed = 1;
        QByteArray etag;         // sent as given (quotes included) when not empty
        QByteArray lastModified; // sent when not empty
        bool acceptRanges = true;
        bool allowHead = true;
        QByteArray contentType = "video/mp4";
        qint64 rateBytesPerSecond = 0; // per connection
        qint64 resetAfterBytes = -1;   // close the connection after this many body bytes of each answer
        qint64 stallAfterBytes = -1;   // send this many body bytes of each answer, then nothing
        bool stallAfterHead = false;   // send the head, then nothing (as stallAfterBytes 0)
        bool undeclaredLength = false; // no Content-Length; the body ends with the connection
        QList<Header> extraHeaders;
    };

    explicit FakeService(Options options = {}, QObject *parent = nullptr);
    ~FakeService() override;

    // Listens on 127.0.0.1 with an ephemeral port (or `port` when given). False when it cannot.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    QString origin() const; // "https://127.0.0.1:<port>"
    QUrl url(const QString &pathAndQuery) const;

    // A later route for the same method and path replaces the earlier; method "*" matches any.
    void route(const QByteArray &method, const QString &path, Handler handler);
    void route(const QByteArray &method, const QString &path, const Response &fixed);
    void removeRoute(const QByteArray &method, const QString &path);
    // Answers used before the route, in order (method "*" matches any).
    void enqueue(const QByteArray &method, const QString &path, const Response &response);
    int queued(const QByteArray &method, const QString &path) const;

    // A reply for given bytes: the whole, or the one range a "Range" header asks for (416 when it
    // lies beyond them), with validators that name the content by its size. Its stall, reset and
    // rate options can be set on the result.
    static Response bytesReply(const Request &request, const QByteArray &bytes, const QByteArray &contentType);
    // Serves `bytes` at `path` (GET) through bytesReply.
    void serveBytes(const QString &path, const QByteArray &bytes, const QByteArray &contentType);

    // Serves GET and HEAD for `path` with ranges, validators and the faults its FileSpec sets.
    void serveFile(const QString &path, const FileSpec &spec);
    void removeFile(const QString &path);
    // A validator change mid-file (a later If-Range no longer matches); with `seed` the file's
    // content changes with it, as when the file was replaced.
    void changeValidators(const QString &path, const QByteArray &etag, const QByteArray &lastModified,
                          std::optional<quint32> seed = std::nullopt);
    // The live FileSpec: changes apply to requests that arrive afterwards. Make them while no request
    // for the file is arriving (between requests), or use changeValidators.
    FileSpec &fileSpec(const QString &path);

    // The deterministic content the files are served from (FakeContent.h).
    static char byteAt(quint32 seed, qint64 offset) { return FakeContent::byteAt(seed, offset); }
    static QByteArray contentRange(quint32 seed, qint64 offset, qint64 length) { return FakeContent::range(seed, offset, length); }
    static void fillContent(quint32 seed, qint64 offset, char *out, qint64 length) { FakeContent::fill(seed, offset, out, length); }
    static QByteArray sha256Of(quint32 seed, qint64 size) { return FakeContent::sha256Of(seed, size); }

    // The request log, in arrival order (complete requests only).
    QList<Request> requests() const;
    QList<Request> requests(const QByteArray &method, const QString &path) const;
    int count(const QByteArray &method, const QString &path) const; // method "*" counts any
    void clearRequests();
    // Connections accepted so far (after the TLS handshake) and open right now.
    int connectionsAccepted() const;
    int openConnections() const;
    // Closes every open connection at once (a server-side drop).
    void dropConnections();

signals:
    // Emitted on the service's thread for every complete request, after it was logged.
    void requestReceived(const mirvelta::test::FakeService::Request &request);

public:
    struct Shared;
    class Worker;

private:
    std::shared_ptr<Shared> m_shared;
    Worker *m_worker = nullptr;
    class QThread *m_thread = nullptr;
    quint16 m_port = 0;
    Options m_options;
};

} // namespace mirvelta::test

Q_DECLARE_METATYPE(mirvelta::test::FakeService::Request)
