// The fake companion program (see FakeCompanion.h). Plain HTTP/1.1 on 127.0.0.1, one behaviour
// file beside the executable, a JSON-lines log beside it, and the end of standard input as the
// only stop signal.
#include "EndOfInput.h"
#include "FakeCompanion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

using mirvelta::test::FakeCompanion;
using Header = QPair<QByteArray, QByteArray>;

namespace {

// main() sets this before its first logLine() call; nothing else gives it a value.
QString g_logPath;

// Adds the process id to its own copy of entry and appends the result. The file is opened and
// closed on each call, so an entry is handed to the system before the caller goes on. That matters
// for the path that ends in _exit(), which runs no destructors. If the log can't be opened, the
// entry is dropped silently.
void logLine(QJsonObject entry)
{
    entry.insert(QStringLiteral("pid"), qint64(QCoreApplication::applicationPid()));
    QFile file(g_logPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Compact JSON holds no raw line feed, because those inside strings are escaped, so the one
    // added here reliably ends the record.
    file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

// What one of this process's standard streams is connected to ("pipe:[…]", "/dev/null", …).
QString streamTarget(int fd)
{
    // readlink() writes no terminating zero and cuts a longer target to the 255 bytes offered, so
    // the string is built from the returned count. A failure, such as a closed descriptor, gives
    // an empty string.
    char target[256];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    return n < 0 ? QString() : QString::fromLocal8Bit(target, n);
}

// Writes the bytes exactly as given, so callers bring their own line feed. The flush is needed
// because stdout is fully buffered when it leads to a pipe: without it the parent would not see
// the line while this process keeps running.
void printLine(const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

// An answer before it is put on the wire. write() works out the Content-Length from body unless
// headers already has one, and parse() applies delayMs.
struct Reply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
};

Reply jsonReply(int status, const QJsonObject &o)
{
    Reply r;
    r.status = status;
    r.headers.append(Header("Content-Type", "application/json"));
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

// A status outside this list still gets a phrase, so a script may use whatever number it likes and
// the status line stays complete.
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The HTTP server. accept() gives each socket a buffer, parse() cuts requests out of it, launch()
// or request() makes the Reply, and write() sends it. Session, launch count, script positions and
// jobs belong to this object and not to a connection, so a client may launch on one connection and
// poll on another. Everything runs in the main thread's event loop, so no locking is needed.
class Companion : public QObject {
public:
    Companion(FakeCompanion::Behaviour behaviour, QByteArray token) : m_behaviour(std::move(behaviour)), m_token(std::move(token))
    {
        // Takes all waiting connections at once, so none is left to depend on a further signal.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                accept(s);
        });
    }

    // Port 0 lets the system choose a free port, so several companions can run side by side.
    // port() is meaningful only after this has succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }

private:
    // The bytes received but not yet consumed on one connection: part of a request, or several
    // requests in a row.
    struct Conn {
        QByteArray in;
    };

    // Creates the buffer together with the two handlers that use it. The disconnected handler owns
    // the clean-up of both buffer and socket.
    void accept(QTcpSocket *socket)
    {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *conn = new Conn;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, conn] {
            conn->in += socket->readAll();
            parse(socket, conn);
        });
        // The socket is deleted later and not here, because it is still in the middle of emitting
        // this signal.
        connect(socket, &QTcpSocket::disconnected, this, [socket, conn] {
            delete conn;
            socket->deleteLater();
        });
    }

    // Answers every complete request at the front of the buffer, then returns and leaves the
    // incomplete rest for the next readyRead.
    void parse(QTcpSocket *socket, Conn *conn)
    {
        for (;;) {
            const qsizetype end = conn->in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting at the line feed leaves a carriage return at the end of each line;
            // trimmed() removes it below.
            const QList<QByteArray> lines = conn->in.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            if (first.size() < 3) {
                // Nothing may touch conn after this: abort() can emit disconnected at once, and
                // that handler deletes conn.
                socket->abort();
                return;
            }
            QJsonObject headerObject;
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                // Skips lines without a colon (-1) and lines with an empty name (0).
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                const QString key = QString::fromLatin1(name.toLower());
                const QString previous = headerObject.value(key).toString();
                // A JSON object holds one value per name, so a repeated header is joined: two
                // Accept lines with a and b are logged as "a, b".
                headerObject.insert(key, previous.isEmpty() ? QString::fromUtf8(value) : previous + QStringLiteral(", ") + QString::fromUtf8(value));
            }
            // A missing or unreadable Content-Length becomes 0, which means no body.
            const qint64 length = headerObject.value(QStringLiteral("content-length")).toString().toLongLong();
            // The 4 is the blank line's own length. With the head ending at 100 and a 19-byte
            // body, 123 bytes must be there; until then nothing is consumed and the head is parsed
            // again next time.
            if (conn->in.size() < end + 4 + length)
                return;
            const QByteArray method = first[0];
            const QByteArray target = first[1];
            const QByteArray body = conn->in.mid(end + 4, length);
            // Consumed before it is answered, so the next pass starts at the following request.
            conn->in.remove(0, end + 4 + length);
            const qsizetype q = target.indexOf('?');
            // The decoded path without its query picks the endpoint; the raw target is kept for
            // the log and for script keys.
            const QString path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
            // Logged before the mode is looked at, so hangRequests leaves request entries as well.
            logLine(QJsonObject{
                {QStringLiteral("event"), QStringLiteral("request")},
                {QStringLiteral("method"), QString::fromLatin1(method)},
                {QStringLiteral("target"), QString::fromUtf8(target)},
                {QStringLiteral("path"), path},
                {QStringLiteral("headers"), headerObject},
                {QStringLiteral("body"), QString::fromUtf8(body)},
            });
            // Goes on with the loop instead of returning, so further requests already in the
            // buffer are still logged.
            if (m_behaviour.mode == FakeCompanion::Mode::hangRequests)
                continue;
            const bool isLaunch = method == "POST" && path == QLatin1String("/api/launch");
            Reply reply = isLaunch ? launch(headerObject, body) : request(method, target, path, headerObject, body);
            const bool close = headerObject.value(QStringLiteral("connection")).toString().toLower().contains(QLatin1String("close"));
            // A delayed answer may come due after the socket was deleted; the guard is null then
            // and nothing is sent.
            QPointer<QTcpSocket> guard(socket);
            auto send = [this, guard, reply, close, isLaunch] {
                if (!guard)
                    return;
                write(guard, reply, close);
                // Counts answers sent, not requests received, and leaves launches out. With a
                // limit of 2, the first answer makes the count 1 and the second makes it 2 and
                // ends the process. A limit of 0 also ends it after the first answer, as 1 >= 0.
                if (!isLaunch && m_behaviour.exitAfterRequests >= 0 && ++m_answered >= m_behaviour.exitAfterRequests) {
                    // _exit() would lose whatever still sits in Qt's write buffer, so the answer
                    // is pushed out first, waiting one second at most.
                    guard->flush();
                    guard->waitForBytesWritten(1000);
                    // This path bypasses the exitWith of main(), so it has to log its own exit
                    // entry.
                    logLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("exit")},
                                        {QStringLiteral("reason"), QStringLiteral("exitAfterRequests")}});
                    ::_exit(0);
                }
            };
            if (reply.delayMs > 0)
                QTimer::singleShot(reply.delayMs, this, send);
            else
                send();
        }
    }

    // A Content-Length among the reply's headers is kept as it is, even if it differs from the
    // body's size; otherwise one is added. A 204 gets neither length nor body.
    void write(QTcpSocket *socket, const Reply &reply, bool close)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        bool hasLength = false;
        for (const auto &h : reply.headers) {
            head += h.first + ": " + h.second + "\r\n";
            hasLength = hasLength || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }
        if (!hasLength && reply.status != 204)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        head += "\r\n";
        socket->write(head);
        if (reply.status != 204)
            socket->write(reply.body);
        // disconnectFromHost() closes only after the bytes queued above have been written.
        if (close)
            socket->disconnectFromHost();
    }

    // Returns the value of the first cookie with the session's name, or empty if there is none.
    // The 17 is the length of "mirvelta_desktop=".
    QByteArray cookieValue(const QJsonObject &headers) const
    {
        const QStringList cookies = headers.value(QStringLiteral("cookie")).toString().split(QLatin1Char(';'));
        for (const QString &c : cookies) {
            const QString t = c.trimmed();
            if (t.startsWith(QLatin1String("mirvelta_desktop=")))
                return t.mid(17).toLatin1();
        }
        return {};
    }

    // Checks the token first (403), then body and content type (400), and only then applies the
    // mode. A refused launch returns before the session and the launch count change, so an earlier
    // session stays valid.
    Reply launch(const QJsonObject &headers, const QByteArray &body)
    {
        // Without a token in the environment every launch is refused; otherwise a missing header
        // would equal the empty token.
        if (m_token.isEmpty() || headers.value(QStringLiteral("x-mirvelta-desktop")).toString().toLatin1() != m_token)
            return jsonReply(403, {{QStringLiteral("error"), QStringLiteral("forbidden")}});
        // The body is compared byte for byte, so the same JSON with an extra space is refused.
        if (body != R"({"standalone":true})"
            || !headers.value(QStringLiteral("content-type")).toString().startsWith(QLatin1String("application/json")))
            return jsonReply(400, {{QStringLiteral("error"), QStringLiteral("bad_request")}});
        if (m_behaviour.mode == FakeCompanion::Mode::launch204) {
            Reply r;
            r.status = 204;
            return r;
        }
        // m_launches counts only launches that were given a session, so the first success is
        // unaffected and the configured status applies from the next one on.
        if (m_launches > 0 && m_behaviour.renewalStatus != 200)
            return jsonReply(m_behaviour.renewalStatus, {{QStringLiteral("error"), QStringLiteral("renewal_refused")}});
        // Each launch replaces the session, so the cookie of the previous one stops working.
        m_session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        ++m_launches;
        // Armed by the first launch only; if the renewal armed it too, its next request would fail
        // again.
        if (m_behaviour.mode == FakeCompanion::Mode::unauthorizedOnce && m_launches == 1)
            m_unauthorizedPending = true;
        Reply r = jsonReply(200, {{QStringLiteral("ok"), true}});
        r.headers.append(Header("Set-Cookie", "mirvelta_desktop=" + m_session + "; Path=/; HttpOnly"));
        // The count already includes this launch, so more than 1 means a renewal. The session has
        // changed by now, although the answer carrying the new cookie is still held back.
        if (m_launches > 1)
            r.delayMs = m_behaviour.renewalDelayMs;
        return r;
    }

    // The refusals come first, then the script, then the built-in job endpoints. A launch is
    // routed away in parse(), so a script can't replace its answer.
    Reply request(const QByteArray &method, const QByteArray &target, const QString &path, const QJsonObject &headers,
                  const QByteArray &body)
    {
        const Reply unauthorized = jsonReply(401, {{QStringLiteral("error"), QStringLiteral("unauthorized")}});
        if (m_behaviour.mode == FakeCompanion::Mode::unauthorizedAlways)
            return unauthorized;
        // Fires once. With requireSession on, the cleared session keeps later requests refused
        // until a new launch; with it off, only this one request fails.
        if (m_unauthorizedPending) {
            m_unauthorizedPending = false;
            m_session.clear(); // the session expired: only a new launch helps
            return unauthorized;
        }
        // The test for an empty session is needed: a request without a cookie yields an empty
        // value, which would otherwise match before the first launch.
        if (m_behaviour.requireSession && (m_session.isEmpty() || cookieValue(headers) != m_session))
            return unauthorized;
        if (auto scripted = script(method, target, path))
            return *scripted;
        return jobDefault(method, target, path, body);
    }

    // Finds the reply for the most specific key. GET /a?x=1 tries "GET /a?x=1", "/a?x=1", "GET /a"
    // and "/a" in turn. Nothing returned means the default applies.
    std::optional<Reply> script(const QByteArray &method, const QByteArray &target, const QString &path)
    {
        const QString m = QString::fromLatin1(method);
        const QString t = QString::fromUtf8(target);
        for (const QString &key : {m + QLatin1Char(' ') + t, t, m + QLatin1Char(' ') + path, path}) {
            if (!m_behaviour.jobs.contains(key))
                continue;
            const QJsonValue value = m_behaviour.jobs.value(key);
            QJsonObject entry;
            if (value.isArray()) {
                const QJsonArray list = value.toArray();
                // An empty list counts as no entry, and the next, less specific key is tried.
                if (list.isEmpty())
                    continue;
                // With two entries the uses 0, 1, 2 pick the entries 0, 1, 1. The position is kept
                // per key, so a key without a method advances for requests of every method.
                const int used = m_scriptUse.value(key, 0);
                entry = list.at(qMin<qsizetype>(used, list.size() - 1)).toObject();
                m_scriptUse[key] = used + 1;
            } else {
                entry = value.toObject();
            }
            return scriptedReply(entry);
        }
        return std::nullopt;
    }

    QByteArray withPort(QByteArray text) const { return text.replace("%PORT%", QByteArray::number(port())); }

    // Missing members fall back to status 200, no delay and an empty body. Objects and arrays get
    // a JSON Content-Type; text gets none of its own. The entry's headers are added after that one
    // and do not replace it.
    Reply scriptedReply(const QJsonObject &entry) const
    {
        Reply r;
        r.status = entry.value(QStringLiteral("status")).toInt(200);
        r.delayMs = entry.value(QStringLiteral("delayMs")).toInt(0);
        const QJsonValue body = entry.value(QStringLiteral("body"));
        if (body.isObject()) {
            r.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
            r.headers.append(Header("Content-Type", "application/json"));
        } else if (body.isArray()) {
            r.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
            r.headers.append(Header("Content-Type", "application/json"));
        } else if (body.isString()) {
            r.body = withPort(body.toString().toUtf8());
        }
        const QJsonObject headers = entry.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            r.headers.append(Header(it.key().toLatin1(), withPort(it.value().toString().toUtf8())));
        return r;
    }

    // Without a script: a start answers 200 with only the job's id, a poll answers the stream,
    // a stop answers 200.
    Reply jobDefault(const QByteArray &method, const QByteArray &, const QString &path, const QByteArray &)
    {
        static const QString play = QStringLiteral("/api/play/");
        if (method == "POST" && path.startsWith(QLatin1String("/api/offline-play/"))) {
            // Ids count up from local-1 and are not reused within a process, so a stopped job
            // can't be mistaken for a later one.
            const QString id = QStringLiteral("local-%1").arg(++m_jobs);
            m_liveJobs.insert(id, true);
            return jsonReply(200, {{QStringLiteral("id"), id}});
        }
        if (path.startsWith(play)) {
            // Everything after the prefix is the id, so a longer path below a job is an unknown
            // job and gets 404.
            const QString id = path.mid(play.size());
            if (!m_liveJobs.contains(id))
                return jsonReply(404, {{QStringLiteral("error"), QStringLiteral("no_such_job")}});
            if (method == "GET")
                return jsonReply(200, {{QStringLiteral("url"), QStringLiteral("/stream/%1/index.m3u8").arg(id)},
                                       {QStringLiteral("offset"), 0},
                                       {QStringLiteral("duration"), 60},
                                       {QStringLiteral("audio"), QJsonArray{QStringLiteral("fa"), QStringLiteral("en")}},
                                       {QStringLiteral("selected_audio"), 0}});
            if (method == "DELETE") {
                m_liveJobs.remove(id);
                return jsonReply(200, {{QStringLiteral("ok"), true}});
            }
        }
        // A live job asked with a method other than GET or DELETE also ends up here.
        return jsonReply(404, {{QStringLiteral("error"), QStringLiteral("not_found")}});
    }

    FakeCompanion::Behaviour m_behaviour;
    QByteArray m_token;
    // Empty until the first accepted launch, and again after the simulated expiry.
    QByteArray m_session;
    QTcpServer m_server;
    int m_launches = 0;
    int m_jobs = 0;
    int m_answered = 0;
    bool m_unauthorizedPending = false;
    QHash<QString, int> m_scriptUse;
    // Used as a set: only the keys are looked at.
    QHash<QString, bool> m_liveJobs;
};

} // namespace

// Logs the start, checks the arguments, reads the behaviour, then listens and only after that
// prints the port, so a client that reads the line can connect at once. The start is logged before
// the check so that a wrong call leaves a trace too. Exit codes: 1 for noLine, 2 for bad
// arguments, 3 when it cannot listen.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The folder of the executable and not the working directory, which belongs to whoever starts
    // the process.
    const QString folder = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    g_logPath = QDir(folder).filePath(QStringLiteral("fake-companion.log"));

    QJsonObject env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        env.insert(key, system.value(key));
    logLine(QJsonObject{
        {QStringLiteral("event"), QStringLiteral("start")},
        {QStringLiteral("argv"), QJsonArray::fromStringList(QCoreApplication::arguments())},
        {QStringLiteral("env"), env},
        {QStringLiteral("cwd"), QDir::currentPath()},
        {QStringLiteral("stdio"), QJsonObject{{QStringLiteral("stdin"), streamTarget(0)},
                                              {QStringLiteral("stdout"), streamTarget(1)},
                                              {QStringLiteral("stderr"), streamTarget(2)}}},
    });
    // Hands the code back, so that a return statement can log and end in one step.
    auto exitWith = [](int code, const QString &reason) {
        logLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("exit")}, {QStringLiteral("reason"), reason}});
        return code;
    };

    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3 || args[1] != QLatin1String("-m") || args[2] != QLatin1String("mirvelta.desktop"))
        return exitWith(2, QStringLiteral("bad arguments"));

    QFile behaviourFile(QDir(folder).filePath(QStringLiteral("fake-companion.json")));
    // These defaults stay in force when the behaviour file is missing or can't be opened.
    FakeCompanion::Behaviour behaviour;
    if (behaviourFile.open(QIODevice::ReadOnly))
        behaviour = FakeCompanion::fromJson(QJsonDocument::fromJson(behaviourFile.readAll()).object());

    // The only stop signal.
    mirvelta::test::quitAtEndOfInput();

    using Mode = FakeCompanion::Mode;
    if (behaviour.mode == Mode::noLine)
        return exitWith(1, QStringLiteral("noLine"));

    Companion companion(behaviour, system.value(QStringLiteral("MIRVELTA_DESKTOP_TOKEN")).toLatin1());
    if (!companion.listen())
        return exitWith(3, QStringLiteral("cannot listen"));
    const QByteArray port = QByteArray::number(companion.port());
    switch (behaviour.mode) {
    // The server listens, but its port is not announced; the process just waits in the event loop.
    case Mode::neverAnswer: break;
    case Mode::badLine:
        printLine(behaviour.line.isEmpty() ? QByteArray("companion ready on port " + port + "\n")
                                           : QByteArray(behaviour.line).replace("%PORT%", port));
        break;
    // No line feed is added, so a reader waiting for the end of the line does not get one.
    case Mode::longLine: printLine(QByteArray(300, 'x')); break;
    case Mode::textPort: printLine(R"({"port":")" + port + "\"}\n"); break;
    // The largest TCP port is 65535, so this is well-formed JSON with an impossible value.
    case Mode::badPort: printLine(R"({"port":70000})" "\n"); break;
    case Mode::extraMembers:
        printLine(R"({"version":"1","port":)" + port + R"(,"pid":)" + QByteArray::number(QCoreApplication::applicationPid())
                  + "}\n");
        break;
    // Returns before the event loop starts, so the announced port closes without a request having
    // been read.
    case Mode::exitAfterLine:
        printLine(R"({"port":)" + port + "}\n");
        return exitWith(0, QStringLiteral("exitAfterLine"));
    default: printLine(R"({"port":)" + port + "}\n"); break;
    }
    const int code = app.exec();
    return exitWith(code, QStringLiteral("stdin closed"));
}
