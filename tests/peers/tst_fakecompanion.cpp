/*
 * Checks the fake companion that other tests rely on, by running it as a real child process. Each
 * test installs it into a temporary folder, starts it there and, where it should serve, reads the
 * port from its first output line and sends HTTP requests to that port. Replies, exit codes and
 * the log left in the folder are then compared with what the chosen mode or behaviour promises.
 * Closing the child's standard input is the signal to quit, so a log that must be complete is read
 * after the exit.
 */
#include "FakeCompanion.h"
#include "Net.h"
#include "TestWait.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {
// The token is 64 characters long. The wrong one used below has the same length, so it is refused
// for its content and not for its size.
const QByteArray kToken = QByteArray(64, 'a');

// Starts the installed companion the way the client does: stdin a pipe, the token in the env.
std::unique_ptr<QProcess> start(const QString &folder, QStringList args = {"-m", "mirvelta.desktop"})
{
    // The caller owns the process. Destroying a QProcess kills a child that is still running, so a
    // test that fails halfway does not leave one behind.
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIRVELTA_DESKTOP_TOKEN", QString::fromLatin1(kToken));
    // Replaces the inherited PATH with a fixed one, which logsStartAndExitsAtEndOfInput later
    // expects to find in the child's log.
    env.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(folder);
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(folder + "/.venv/bin/python", args);
    // The result is not examined here: if the start fails, readLine sees a process that is not
    // running and returns nothing, and the check in the test then fails.
    p->waitForStarted(5000);
    return p;
}

// Collects output until a newline, more than 255 bytes, the time limit or the end of the process.
// The result may thus be empty, lack its newline, or hold more than the first line.
QByteArray readLine(QProcess &p, int timeoutMs = 3000)
{
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains('\n') && out.size() <= 255 && t.elapsed() < timeoutMs) {
        // A finished process may still have unread output, so the loop ends early just when both
        // are true: it has exited and nothing is left to read.
        if (p.state() == QProcess::NotRunning && p.bytesAvailable() == 0)
            break;
        // Waiting in short steps lets the loop look at the clock and the process state again about
        // ten times a second, instead of sitting out the full time limit.
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    return out;
}

// Sends one request to the child and waits for the reply, so the tests read as a plain sequence.
// An empty token or body means that the matching header is left out.
HttpReply call(QNetworkAccessManager &nam, quint16 port, const QByteArray &method, const QString &target,
               const QByteArray &body = {}, const QByteArray &token = {})
{
    // The target is filled in last, so percent signs inside it cannot be mistaken for place
    // markers of a later arg() call.
    QNetworkRequest r = makeRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target)), 5000);
    if (!token.isEmpty())
        r.setRawHeader("X-Mirvelta-Desktop", token);
    if (!body.isEmpty())
        r.setRawHeader("Content-Type", "application/json");
    SendOptions o;
    o.method = method;
    o.body = body;
    return awaitTask(send(&nam, r, o));
}

// Text that is not a JSON object, or a port that is missing or not a number, comes out as 0, which
// is why tests check for a port above 0.
quint16 portOf(const QByteArray &line) { return quint16(QJsonDocument::fromJson(line).object().value("port").toInt()); }

// The state is checked first because waitForFinished returns false for a process that has already
// ended, which would look like a timeout.
bool waitForExit(QProcess &p) { return p.state() == QProcess::NotRunning || p.waitForFinished(5000); }
} // namespace

class TestFakeCompanion : public QObject {
    Q_OBJECT
private slots:
    void handshakeLines_data();
    void handshakeLines();
    void refusesOtherArguments();
    void launchSessionAndJobs();
    void unauthorizedOnceThenRenewed();
    void scriptedJobReplies();
    void logsStartAndExitsAtEndOfInput();
};

// Lists the handshake modes with the start of the expected output and whether the child quits by
// itself. A prefix is enough, since the real port differs from run to run.
void TestFakeCompanion::handshakeLines_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("pattern"); // "" = nothing printed
    QTest::addColumn<bool>("exits");
    QTest::newRow("normal") << int(FakeCompanion::Mode::normal) << QByteArray(R"({"port":)") << false;
    QTest::newRow("no line") << int(FakeCompanion::Mode::noLine) << QByteArray() << true;
    QTest::newRow("bad line") << int(FakeCompanion::Mode::badLine) << QByteArray("companion ready") << false;
    QTest::newRow("long line") << int(FakeCompanion::Mode::longLine) << QByteArray("xxxxxxxx") << false;
    QTest::newRow("text port") << int(FakeCompanion::Mode::textPort) << QByteArray(R"({"port":")") << false;
    // 70000 is a well-formed number but above 65535, the highest TCP port, so a client has to
    // check the range and not just the type.
    QTest::newRow("bad port") << int(FakeCompanion::Mode::badPort) << QByteArray(R"({"port":70000})") << false;
    QTest::newRow("extra members") << int(FakeCompanion::Mode::extraMembers) << QByteArray(R"({"version":"1","port":)") << false;
    QTest::newRow("exit after line") << int(FakeCompanion::Mode::exitAfterLine) << QByteArray(R"({"port":)") << true;
    QTest::newRow("never answer") << int(FakeCompanion::Mode::neverAnswer) << QByteArray() << false;
}

void TestFakeCompanion::handshakeLines()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, pattern);
    QFETCH(bool, exits);
    // The folder is declared before the process, so it is destroyed after it: the child is gone
    // before its working directory and interpreter are deleted.
    QTemporaryDir dir;
    QVERIFY(FakeCompanion::install(dir.path(), FakeCompanion::Mode(mode)));
    auto p = start(dir.path());
    // When silence is expected, half a second of waiting is enough and keeps the test short;
    // expected output gets up to three seconds.
    const QByteArray line = readLine(*p, pattern.isEmpty() ? 500 : 3000);
    if (pattern.isEmpty())
        QVERIFY2(line.isEmpty(), line.constData());
    else
        QVERIFY2(line.startsWith(pattern), line.constData());
    // readLine gave up after more than 255 bytes without a newline, which is the situation a
    // client with a limit on the line length must cope with.
    if (FakeCompanion::Mode(mode) == FakeCompanion::Mode::longLine)
        QVERIFY(line.size() > 255 && !line.contains('\n'));
    if (exits) {
        QVERIFY(waitForExit(*p));
    } else {
        // The remaining modes must keep running after their line, or their silence, and then leave
        // with code 0 once their input is closed.
        QCOMPARE(p->state(), QProcess::Running);
        p->closeWriteChannel();
        QVERIFY(waitForExit(*p));
        QCOMPARE(p->exitCode(), 0);
    }
}

// A module name other than the expected one must end the child with code 2 and without output, so
// a wrong command line in the client shows up at once.
void TestFakeCompanion::refusesOtherArguments()
{
    QTemporaryDir dir;
    QVERIFY(FakeCompanion::install(dir.path()));
    auto p = start(dir.path(), {"-m", "other.module"});
    QVERIFY(waitForExit(*p));
    QVERIFY(p->readAllStandardOutput().isEmpty());
    QCOMPARE(p->exitCode(), 2);
}

// Walks through a full session: refused launches, the accepted one, starting a job, polling it,
// stopping it, and finally what the log has kept.
void TestFakeCompanion::launchSessionAndJobs()
{
    QTemporaryDir dir;
    QVERIFY(FakeCompanion::install(dir.path()));
    auto p = start(dir.path());
    const quint16 port = portOf(readLine(*p));
    QVERIFY(port > 0);
    QNetworkAccessManager nam; // its cookie jar keeps the session, as the client's companion session does
    const QByteArray launchBody = R"({"standalone":true})";

    // Before any launch, and with a wrong token or body, nothing is served.
    QCOMPARE(call(nam, port, "POST", "/api/offline-play/x.mkv", "{}").status, 401);
    QCOMPARE(call(nam, port, "POST", "/api/launch", launchBody, QByteArray(64, 'b')).status, 403);
    // The token is right this time, but one blank after the colon gives 400. The launch body is
    // compared as text and not as JSON, so the client must send it in exactly this form.
    QCOMPARE(call(nam, port, "POST", "/api/launch", R"({"standalone": true})", kToken).status, 400);
    QCOMPARE(call(nam, port, "POST", "/api/launch", launchBody, kToken).status, 200);

    const HttpReply started = call(nam, port, "POST", "/api/offline-play/0a1b.mkv", R"({"offset":0,"height":1080})");
    QCOMPARE(started.status, 200);
    const QString id = QJsonDocument::fromJson(started.body).object().value("id").toString();
    QVERIFY(!id.isEmpty());
    // The reply's address begins with a slash, so it is a path on the companion and a client has
    // to join it to the companion's own address.
    const HttpReply polled = call(nam, port, "GET", "/api/play/" + id + "?wait=1");
    QCOMPARE(polled.status, 200);
    QVERIFY(QJsonDocument::fromJson(polled.body).object().value("url").toString().startsWith('/'));
    QCOMPARE(call(nam, port, "DELETE", "/api/play/" + id).status, 200);
    // Once deleted, the job is unknown, and polling the same id gives 404 and not the earlier
    // result.
    QCOMPARE(call(nam, port, "GET", "/api/play/" + id + "?wait=1").status, 404);

    const auto launches = FakeCompanion::requests(dir.path(), "POST", "/api/launch");
    // The two refused launches are logged as well as the accepted one, which makes three. The
    // accepted one came last, so last() picks it.
    QCOMPARE(launches.size(), 3);
    QCOMPARE(launches.last().value("headers").toObject().value("x-mirvelta-desktop").toString().toLatin1(), kToken);
    QCOMPARE(launches.last().value("body").toString(), QString::fromLatin1(launchBody));
    // Later requests carry the cookie, never the token.
    const auto stops = FakeCompanion::requests(dir.path(), "DELETE");
    QCOMPARE(stops.size(), 1);
    // The cookie was set by the launch and is sent back by the access manager's cookie jar, not by
    // the test. Header names are looked up in lower case, as the log stores them.
    QVERIFY(stops.first().value("headers").toObject().value("cookie").toString().startsWith("mirvelta_desktop="));
    QVERIFY(!stops.first().value("headers").toObject().contains("x-mirvelta-desktop"));
    p->closeWriteChannel();
    QVERIFY(waitForExit(*p));
}

// Plays out a session that expires once: a launch succeeds, the next request is refused, and a
// second launch brings the service back.
void TestFakeCompanion::unauthorizedOnceThenRenewed()
{
    QTemporaryDir dir;
    QVERIFY(FakeCompanion::install(dir.path(), FakeCompanion::Behaviour::unauthorizedOnce));
    auto p = start(dir.path());
    const quint16 port = portOf(readLine(*p));
    // One manager serves the whole test, because its cookie jar carries the session from the
    // launch to the later calls.
    QNetworkAccessManager nam;
    const QByteArray launchBody = R"({"standalone":true})";
    QCOMPARE(call(nam, port, "POST", "/api/launch", launchBody, kToken).status, 200);
    QCOMPARE(call(nam, port, "POST", "/api/offline-play/a.mkv", "{}").status, 401);
    QCOMPARE(call(nam, port, "POST", "/api/offline-play/a.mkv", "{}").status, 401); // the session is gone
    QCOMPARE(call(nam, port, "POST", "/api/launch", launchBody, kToken).status, 200);
    // The refusal happens for one session only: after the second launch the same request succeeds,
    // so a client that renews once and repeats its request gets through.
    QCOMPARE(call(nam, port, "POST", "/api/offline-play/a.mkv", "{}").status, 200);
    p->closeWriteChannel();
    QVERIFY(waitForExit(*p));
}

void TestFakeCompanion::scriptedJobReplies()
{
    QTemporaryDir dir;
    FakeCompanion::Behaviour b;
    // Scripts replies by request. A key is a target, query included, with or without the method
    // before it. An object is a single reply, while an array is played one entry per request.
    b.jobs = QJsonObject{
        {"POST /api/offline-play/f.mkv", QJsonObject{{"status", 202}, {"body", QJsonObject{{"id", "job7"}}}}},
        {"/api/play/job7?wait=1",
         QJsonArray{QJsonObject{{"status", 202}, {"body", "{}"}},
                    QJsonObject{{"status", 200}, {"body", R"({"url":"http://127.0.0.1:%PORT%/s.m3u8"})"}}}},
    };
    // Without the session check, jobs can be called straight away, so this test needs no launch.
    b.requireSession = false;
    QVERIFY(FakeCompanion::install(dir.path(), b));
    auto p = start(dir.path());
    const quint16 port = portOf(readLine(*p));
    QNetworkAccessManager nam;
    const HttpReply started = call(nam, port, "POST", "/api/offline-play/f.mkv", "{}");
    QCOMPARE(started.status, 202);
    // A body given as a JSON object arrives in compact form without blanks, so the bytes can be
    // compared directly.
    QCOMPARE(started.body, QByteArray(R"({"id":"job7"})"));
    QCOMPARE(call(nam, port, "GET", "/api/play/job7?wait=1").status, 202);
    const HttpReply ready = call(nam, port, "GET", "/api/play/job7?wait=1");
    QCOMPARE(ready.status, 200);
    // A body given as a string is sent as written, except that %PORT% is replaced by the port the
    // child is listening on, which is not known when the script is installed.
    QCOMPARE(ready.body, QStringLiteral(R"({"url":"http://127.0.0.1:%1/s.m3u8"})").arg(port).toLatin1());
    QCOMPARE(call(nam, port, "GET", "/api/play/job7?wait=1").status, 200); // the last entry repeats
    p->closeWriteChannel();
    QVERIFY(waitForExit(*p));
}

void TestFakeCompanion::logsStartAndExitsAtEndOfInput()
{
    QTemporaryDir dir;
    QVERIFY(FakeCompanion::install(dir.path()));
    auto p = start(dir.path());
    QVERIFY(portOf(readLine(*p)) > 0);
    p->closeWriteChannel();
    QVERIFY(waitForExit(*p));
    // One start must leave one record. It holds the arguments, environment and working directory
    // the child really saw, not what the test meant to pass.
    const auto starts = FakeCompanion::starts(dir.path());
    QCOMPARE(starts.size(), 1);
    const QJsonObject s = starts.first();
    QCOMPARE(s.value("argv").toArray().size(), 3);
    QCOMPARE(s.value("env").toObject().value("PATH").toString(), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    QCOMPARE(s.value("env").toObject().value("MIRVELTA_DESKTOP_TOKEN").toString().toLatin1(), kToken);
    // Both paths are made canonical because the temporary folder may be reached through a symbolic
    // link, and the child may report the resolved path.
    QCOMPARE(QDir(s.value("cwd").toString()).canonicalPath(), QDir(dir.path()).canonicalPath());
    const auto log = FakeCompanion::log(dir.path());
    // Reading the log after the process has ended makes sure the exit entry is written. It must be
    // the last one, and its reason shows that the child left because of the closed input.
    QCOMPARE(log.last().value("event").toString(), QStringLiteral("exit"));
    QCOMPARE(log.last().value("reason").toString(), QStringLiteral("stdin closed"));
}

// The application object matters here beyond running the tests: QNetworkAccessManager needs a
// QCoreApplication and its event handling to deliver replies.
QTEST_GUILESS_MAIN(TestFakeCompanion)
#include "tst_fakecompanion.moc"
