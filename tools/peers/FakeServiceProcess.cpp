/*
 * Runs the fake service as a child process and scripts it over HTTPS, with the JSON conversions
 * that both ends share. start() launches the executable, reads the port from its first output line
 * and only then creates the network manager; without that manager control() fails at once, so
 * scripting needs a successful start(). The scripting calls turn their arguments into JSON, go
 * through control() and report whether the child answered 200. Port and config path outlive
 * kill(), which is what restart() builds on.
 */
#include "FakeServiceProcess.h"

#include "Net.h"
#include "TestCertificates.h"
#include "TestWait.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

namespace mirvelta::test {

namespace FakeServiceJson {

namespace {
// Headers travel as [name, value] pairs and not as an object, so their order and repeated names
// such as two Set-Cookie lines survive. Latin-1 maps each byte to one character, so the bytes come
// back unchanged.
QJsonArray headersToJson(const QList<FakeService::Header> &headers)
{
    QJsonArray out;
    for (const auto &h : headers)
        out.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
    return out;
}

// Takes two forms: {"ETag": "x"} and [["ETag", "x"]] give the same single header. The object form
// is handy in a handwritten config but comes out sorted by name, with one value per name. A
// missing value is neither form and gives an empty list.
QList<FakeService::Header> headersFromJson(const QJsonValue &value)
{
    QList<FakeService::Header> out;
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.append(FakeService::Header(it.key().toLatin1(), it.value().toString().toLatin1()));
        return out;
    }
    for (const QJsonValue &pair : value.toArray()) {
        const QJsonArray a = pair.toArray();
        // at() past the end gives an undefined value, so a pair without its second element becomes
        // a header with an empty value.
        out.append(FakeService::Header(a.at(0).toString().toLatin1(), a.at(1).toString().toLatin1()));
    }
    return out;
}

// "bodyBase64" wins when both keys are present, since it is the form that can hold arbitrary
// bytes. A "body" that is an object or array is written out as compact JSON, a string as UTF-8,
// and anything else, a number included, gives an empty body.
QByteArray bodyFromJson(const QJsonObject &o)
{
    if (o.contains(QStringLiteral("bodyBase64")))
        return QByteArray::fromBase64(o.value(QStringLiteral("bodyBase64")).toString().toLatin1());
    const QJsonValue body = o.value(QStringLiteral("body"));
    if (body.isObject())
        return QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    if (body.isArray())
        return QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    return body.toString().toUtf8();
}
} // namespace

// The body goes out as base64 even when it is text, so that binary content survives JSON. The
// 64-bit counts are sent as doubles, which are exact up to 2^53.
QJsonObject fromResponse(const FakeService::Response &r)
{
    return QJsonObject{
        {QStringLiteral("status"), r.status},
        {QStringLiteral("headers"), headersToJson(r.headers)},
        {QStringLiteral("bodyBase64"), QString::fromLatin1(r.body.toBase64())},
        {QStringLiteral("delayMs"), r.delayMs},
        {QStringLiteral("stall"), r.stall},
        {QStringLiteral("resetAfterBytes"), double(r.resetAfterBytes)},
        {QStringLiteral("rateBytesPerSecond"), double(r.rateBytesPerSecond)},
    };
}

// Each missing key has a fallback, so {} is a 200 with no headers and an empty body. For
// resetAfterBytes the fallback is -1, which keeps an explicit 0 distinct from a missing key.
FakeService::Response toResponse(const QJsonObject &o)
{
    FakeService::Response r;
    r.status = o.value(QStringLiteral("status")).toInt(200);
    r.headers = headersFromJson(o.value(QStringLiteral("headers")));
    r.body = bodyFromJson(o);
    r.delayMs = o.value(QStringLiteral("delayMs")).toInt(0);
    r.stall = o.value(QStringLiteral("stall")).toBool(false);
    r.resetAfterBytes = qint64(o.value(QStringLiteral("resetAfterBytes")).toDouble(-1));
    r.rateBytesPerSecond = qint64(o.value(QStringLiteral("rateBytesPerSecond")).toDouble(0));
    return r;
}

QJsonObject fromFileSpec(const FakeService::FileSpec &s)
{
    return QJsonObject{
        {QStringLiteral("size"), double(s.size)},
        {QStringLiteral("seed"), double(s.seed)},
        {QStringLiteral("etag"), QString::fromLatin1(s.etag)},
        {QStringLiteral("lastModified"), QString::fromLatin1(s.lastModified)},
        {QStringLiteral("acceptRanges"), s.acceptRanges},
        {QStringLiteral("allowHead"), s.allowHead},
        {QStringLiteral("contentType"), QString::fromLatin1(s.contentType)},
        {QStringLiteral("rateBytesPerSecond"), double(s.rateBytesPerSecond)},
        {QStringLiteral("resetAfterBytes"), double(s.resetAfterBytes)},
        {QStringLiteral("stallAfterHead"), s.stallAfterHead},
        {QStringLiteral("headers"), headersToJson(s.extraHeaders)},
    };
}

FakeService::FileSpec toFileSpec(const QJsonObject &o)
{
    FakeService::FileSpec s;
    s.size = qint64(o.value(QStringLiteral("size")).toDouble(0));
    s.seed = quint32(o.value(QStringLiteral("seed")).toDouble(1));
    s.etag = o.value(QStringLiteral("etag")).toString().toLatin1();
    s.lastModified = o.value(QStringLiteral("lastModified")).toString().toLatin1();
    s.acceptRanges = o.value(QStringLiteral("acceptRanges")).toBool(true);
    s.allowHead = o.value(QStringLiteral("allowHead")).toBool(true);
    // Assigned only when given, so that the default content type of FileSpec stays in force; the
    // plain toString() used for the validators would replace it with an empty one.
    if (o.contains(QStringLiteral("contentType")))
        s.contentType = o.value(QStringLiteral("contentType")).toString().toLatin1();
    s.rateBytesPerSecond = qint64(o.value(QStringLiteral("rateBytesPerSecond")).toDouble(0));
    s.resetAfterBytes = qint64(o.value(QStringLiteral("resetAfterBytes")).toDouble(-1));
    s.stallAfterHead = o.value(QStringLiteral("stallAfterHead")).toBool(false);
    // The key is "headers" although the field is extraHeaders; fromFileSpec() writes the same
    // name, and the two must change together.
    s.extraHeaders = headersFromJson(o.value(QStringLiteral("headers")));
    return s;
}

QJsonObject fromRequest(const FakeService::Request &r)
{
    return QJsonObject{
        {QStringLiteral("method"), QString::fromLatin1(r.method)},
        {QStringLiteral("target"), QString::fromLatin1(r.target)},
        {QStringLiteral("path"), r.path},
        {QStringLiteral("rawQuery"), QString::fromLatin1(r.rawQuery)},
        {QStringLiteral("headers"), headersToJson(r.headers)},
        {QStringLiteral("bodyBase64"), QString::fromLatin1(r.body.toBase64())},
        {QStringLiteral("connection"), r.connection},
    };
}

FakeService::Request toRequest(const QJsonObject &o)
{
    FakeService::Request r;
    r.method = o.value(QStringLiteral("method")).toString().toLatin1();
    r.target = o.value(QStringLiteral("target")).toString().toLatin1();
    r.path = o.value(QStringLiteral("path")).toString();
    r.rawQuery = o.value(QStringLiteral("rawQuery")).toString().toLatin1();
    // The parsed query is not part of the JSON form; it is rebuilt from rawQuery, so rawQuery has
    // to be read first.
    r.query = QUrlQuery(QString::fromLatin1(r.rawQuery));
    r.headers = headersFromJson(o.value(QStringLiteral("headers")));
    r.body = bodyFromJson(o);
    r.connection = o.value(QStringLiteral("connection")).toInt();
    return r;
}

// Entries are applied in file order, so queued answers are enqueued in the order they are written.
// A missing section reads as an empty array and adds nothing.
bool applyConfig(FakeService &service, const QJsonObject &config)
{
    for (const QJsonValue &v : config.value(QStringLiteral("routes")).toArray()) {
        const QJsonObject o = v.toObject();
        service.route(o.value(QStringLiteral("method")).toString(QStringLiteral("*")).toLatin1(),
                      o.value(QStringLiteral("path")).toString(), toResponse(o.value(QStringLiteral("response")).toObject()));
    }
    for (const QJsonValue &v : config.value(QStringLiteral("queue")).toArray()) {
        const QJsonObject o = v.toObject();
        service.enqueue(o.value(QStringLiteral("method")).toString(QStringLiteral("*")).toLatin1(),
                        o.value(QStringLiteral("path")).toString(), toResponse(o.value(QStringLiteral("response")).toObject()));
    }
    for (const QJsonValue &v : config.value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = v.toObject();
        service.serveFile(o.value(QStringLiteral("path")).toString(), toFileSpec(o.value(QStringLiteral("spec")).toObject()));
    }
    return true;
}

} // namespace FakeServiceJson

// ---------------------------------------------------------------------------------------------

FakeServiceProcess::FakeServiceProcess(FakeServiceOptions options) : m_options(options) {}

FakeServiceProcess::~FakeServiceProcess() { kill(); }

QString FakeServiceProcess::executablePath() { return QStringLiteral(MIRVELTA_FAKE_SERVICE_PATH); }

// Returns true only once the child has printed a usable port. An earlier child is killed first,
// which also frees its port for reuse, and the config path is kept for restart().
bool FakeServiceProcess::start(quint16 port, const QString &config)
{
    kill();
    m_config = config;
    const auto &certs = TestCertificates::shared();
    TestCertificates::installTrust();
    // With --exit-on-eof the child watches its standard input, whose other end this process holds,
    // so it also ends when this process dies without running the destructor.
    QStringList args{QStringLiteral("--certs"), certs.directory(), QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--exit-on-eof")};
    switch (m_options.certificate) {
    case CertificateKind::valid: break;
    case CertificateKind::otherCa: args << QStringLiteral("--certificate") << QStringLiteral("otherCa"); break;
    case CertificateKind::wrongHost: args << QStringLiteral("--certificate") << QStringLiteral("wrongHost"); break;
    }
    if (!config.isEmpty())
        args << QStringLiteral("--config") << config;
    m_process = std::make_unique<QProcess>();
    // Standard error is kept apart and discarded, so that no message can get mixed into the port
    // line parsed below.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->start(executablePath(), args);
    if (!m_process->waitForStarted(10000))
        return false;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // The line may arrive in pieces, so output is collected until a newline appears. The loop also
    // ends after 15 seconds or when the child exits early, for instance because its port is taken.
    while (!out.contains('\n') && timer.elapsed() < 15000 && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
    }
    bool ok = false;
    // For "43127\n" followed by the CA path, left(5) gives 43127. Without a newline indexOf() is
    // -1 and left(-1) is empty, so the conversion fails and a half-received number is never taken
    // for the port.
    const quint16 bound = quint16(out.left(out.indexOf('\n')).trimmed().toUInt(&ok));
    if (!ok || bound == 0) {
        kill();
        return false;
    }
    // Set only on success, so after a failed start m_port still names the previous port and
    // restart() can try it again. The new network manager carries over no connections from the
    // earlier child.
    m_port = bound;
    m_nam = std::make_unique<QNetworkAccessManager>();
    return true;
}

// Waits for the child to be gone before letting go of it, so that a following start() can bind the
// same port. Dropping the manager makes later control() calls fail at once; m_port and m_config
// stay.
void FakeServiceProcess::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    m_nam.reset();
}

// Brings back only what the config file describes; routes, queues and files scripted since the
// start are lost with the old process. Before a first successful start the port is 0, which asks
// for an ephemeral one.
bool FakeServiceProcess::restart()
{
    const quint16 port = m_port;
    return start(port, m_config);
}

// A child that exited by itself leaves m_process set, hence the check of its state as well.
bool FakeServiceProcess::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

QUrl FakeServiceProcess::url(const QString &pathAndQuery) const
{
    QString p = pathAndQuery;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return QUrl(origin() + p);
}

// *ok starts as false and turns true only on a 200, so every early way out counts as a failure.
// Exceptions from sending or waiting end here as an empty object, which lets the callers return a
// plain bool.
QJsonObject FakeServiceProcess::control(const QByteArray &method, const QString &path, const QJsonObject &body, bool *ok)
{
    if (ok)
        *ok = false;
    if (!m_nam)
        return {};
    QNetworkRequest request = makeRequest(url(QStringLiteral("/_fake/") + path), 10000);
    SendOptions options;
    options.method = method;
    // A GET goes out without body or content type, and the body argument is then ignored.
    if (method != "GET") {
        request.setRawHeader("Content-Type", "application/json");
        options.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    try {
        const HttpReply reply = awaitTask(send(m_nam.get(), request, options), 15000);
        if (ok)
            *ok = reply.status == 200;
        return QJsonDocument::fromJson(reply.body).object();
    } catch (...) {
        return {};
    }
}

bool FakeServiceProcess::route(const QByteArray &method, const QString &path, const FakeService::Response &fixed)
{
    bool ok = false;
    control("POST", QStringLiteral("route"),
            {{QStringLiteral("method"), QString::fromLatin1(method)}, {QStringLiteral("path"), path},
             {QStringLiteral("response"), FakeServiceJson::fromResponse(fixed)}},
            &ok);
    return ok;
}

bool FakeServiceProcess::enqueue(const QByteArray &method, const QString &path, const FakeService::Response &response)
{
    bool ok = false;
    control("POST", QStringLiteral("enqueue"),
            {{QStringLiteral("method"), QString::fromLatin1(method)}, {QStringLiteral("path"), path},
             {QStringLiteral("response"), FakeServiceJson::fromResponse(response)}},
            &ok);
    return ok;
}

bool FakeServiceProcess::serveFile(const QString &path, const FakeService::FileSpec &spec)
{
    bool ok = false;
    control("POST", QStringLiteral("file"), {{QStringLiteral("path"), path}, {QStringLiteral("spec"), FakeServiceJson::fromFileSpec(spec)}},
            &ok);
    return ok;
}

bool FakeServiceProcess::changeValidators(const QString &path, const QByteArray &etag, const QByteArray &lastModified)
{
    bool ok = false;
    control("POST", QStringLiteral("validators"),
            {{QStringLiteral("path"), path}, {QStringLiteral("etag"), QString::fromLatin1(etag)},
             {QStringLiteral("lastModified"), QString::fromLatin1(lastModified)}},
            &ok);
    return ok;
}

// A failed fetch has no "requests" array and so gives an empty list, the same as an empty log.
QList<FakeService::Request> FakeServiceProcess::requests()
{
    QList<FakeService::Request> out;
    const QJsonObject reply = control("GET", QStringLiteral("requests"));
    for (const QJsonValue &v : reply.value(QStringLiteral("requests")).toArray())
        out.append(FakeServiceJson::toRequest(v.toObject()));
    return out;
}

// Fetches the whole log on each call. The path must match exactly, while "*" accepts any method; a
// query string is held in rawQuery and is not compared.
int FakeServiceProcess::count(const QByteArray &method, const QString &path)
{
    int n = 0;
    for (const auto &r : requests())
        if ((method == "*" || r.method == method) && r.path == path)
            ++n;
    return n;
}

bool FakeServiceProcess::clearRequests()
{
    bool ok = false;
    control("POST", QStringLiteral("clear"), {}, &ok);
    return ok;
}

// True means that the drop was accepted, not that it has happened: the child cuts its connections
// about 200 ms after answering.
bool FakeServiceProcess::dropConnections()
{
    bool ok = false;
    control("POST", QStringLiteral("drop"), {}, &ok);
    return ok;
}

} // namespace mirvelta::test
