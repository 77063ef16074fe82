#pragma once
// The fake catalogue service as a separate process (the `fake-service` executable), for soak tests
// that kill and restart the client while the service keeps its state. It serves the certificates of
// this process's TestCertificates, so the trust installed here covers it.
//
// Control goes over the service's own HTTPS port ("/_fake/..." endpoints, left out of the log), so
// the fixed answers, queues, files and the request log of FakeService are all reachable; handlers
// (code) are not, since they would have to run in the other process.
#include "FakeService.h"

#include <QJsonObject>
#include <QProcess>

#include <memory>

class QNetworkAccessManager;

namespace mirvelta::test {

class FakeServiceProcess {
public:
    explicit FakeServiceProcess(FakeServiceOptions options = {});
    ~FakeServiceProcess(); // stops the process

    static QString executablePath();

    // Starts it and waits for its port line; `port` 0 takes an ephemeral one. `config` is a JSON
    // file read at start (see FakeServiceJson below for its form).
    bool start(quint16 port = 0, const QString &config = {});
    // Kills it at once (its state goes with it) / starts it again on the same port.
    void kill();
    bool restart();
    bool isRunning() const;
    QProcess *process() const { return m_process.get(); }

    quint16 port() const { return m_port; }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QUrl url(const QString &pathAndQuery) const;

    // The same scripting as FakeService, sent to the process; false when it did not accept it.
    bool route(const QByteArray &method, const QString &path, const FakeService::Response &fixed);
    bool enqueue(const QByteArray &method, const QString &path, const FakeService::Response &response);
    bool serveFile(const QString &path, const FakeService::FileSpec &spec);
    bool changeValidators(const QString &path, const QByteArray &etag, const QByteArray &lastModified);
    QList<FakeService::Request> requests();
    int count(const QByteArray &method, const QString &path);
    bool clearRequests();
    bool dropConnections();

private:
    QJsonObject control(const QByteArray &method, const QString &path, const QJsonObject &body = {}, bool *ok = nullptr);

    FakeServiceOptions m_options;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    quint16 m_port = 0;
    QString m_config;
};

// The JSON forms the process and its config file use.
namespace FakeServiceJson {
// {"status", "headers": [[name, value]...], "body" (text) or "bodyBase64", "delayMs", "stall",
//  "resetAfterBytes", "rateBytesPerSecond"}
QJsonObject fromResponse(const FakeService::Response &response);
FakeService::Response toResponse(const QJsonObject &object);
// {"size", "seed", "etag", "lastModified", "acceptRanges", "allowHead", "contentType",
//  "rateBytesPerSecond", "resetAfterBytes", "stallAfterHead", "headers"}
QJsonObject fromFileSpec(const FakeService::FileSpec &spec);
FakeService::FileSpec toFileSpec(const QJsonObject &object);
// {"method", "target", "path", "rawQuery", "headers", "bodyBase64", "connection"}
QJsonObject fromRequest(const FakeService::Request &request);
FakeService::Request toRequest(const QJsonObject &object);
// A config file: {"routes": [{"method", "path", "response"}], "queue": [{"method", "path",
// "response"}], "files": [{"path", "spec"}]}. Returns false for a file that does not read.
bool applyConfig(FakeService &service, const QJsonObject &config);
} // namespace FakeServiceJson

} // namespace mirvelta::test
