// The service client and the companion program: routing, the start and its handshake, the launch
// request, session renewal, one launch and one renewal for concurrent callers, a dead companion
// replaced, the child's environment, and the run-time token kept out of every output.
#include "CompanionProbe.h"
#include "FakeCompanion.h"
#include "FakeService.h"
#include "TestCertificates.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

// Registers the enum with Qt's meta-type system, through which the data tables hold the mode
// column and QFETCH checks that the type asked for matches the one stored.
Q_DECLARE_METATYPE(FakeCompanion::Mode)

namespace {

// Signal 0 delivers nothing and reports just whether the process can be signalled. The check for a
// positive pid matters because kill() takes 0 and negative numbers as process groups, so a missing
// pid would otherwise look alive. A child that has ended but has not been reaped still counts as
// alive, which is why the tests poll for the end.
bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// JSON numbers are doubles, which hold any pid exactly. An entry without a pid gives 0, which
// alive() reports as not running.
qint64 pidOf(const QJsonObject &entry) { return qint64(entry.value(QStringLiteral("pid")).toDouble()); }

// Exit entries of the companion with `pid` (the fake writes one when its standard input ends).
QStringList exitReasons(const QString &folder, qint64 pid)
{
    QStringList out;
    for (const QJsonObject &entry : FakeCompanion::log(folder))
        if (entry.value(QStringLiteral("event")).toString() == QLatin1String("exit") && pidOf(entry) == pid)
            out << entry.value(QStringLiteral("reason")).toString();
    // The whole list is returned, so a comparison with one reason also catches a missing exit
    // entry or a second one.
    return out;
}

// Reads the token from the environment that the fake recorded at its start. An entry without one
// gives an empty string, so callers that depend on the token check its form or length first.
QString tokenOf(const QJsonObject &start)
{
    return start.value(QStringLiteral("env")).toObject().value(QStringLiteral("MIRVELTA_DESKTOP_TOKEN")).toString();
}

} // namespace

// Each test gets a folder of its own, a manual clock and at most one client at a time. The client
// is built late, so a test can first install the fake's behaviour or put in a client with its own
// hosted service. The client keeps a plain pointer to the clock and runs programs out of the
// folder, so it has to go before both; the member order gives the same sequence on destruction.
class TestCompanion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void handshakeLine_data();
    void handshakeLine();
    void companionFolder_data();
    void companionFolder();

    void routing_data();
    void routing();
    void launchRequestAndEnvironment();
    void unauthorizedRenewsOnce_data();
    void unauthorizedRenewsOnce();
    void concurrentCallersShareOneLaunch();
    void concurrentUnauthorizedShareOneRenewal();
    void failedStart_data();
    void failedStart();
    void handshakeWaitIsBounded();
    void deadCompanionIsReplaced();
    void lettingGoClosesStandardInputOnly();
    void tokenNeverInOutput();

private:
    Companion &client();
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<Companion> m_client;
};

void TestCompanion::initTestCase() { TestCertificates::installTrust(); }

void TestCompanion::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // The environment variable takes precedence over a configured folder, so the client runs what
    // the test installs in this temporary folder and not a real companion on the machine.
    qputenv("MIRVELTA_PROJECT_DIRECTORY", m_folder->path().toLocal8Bit());
    m_clock = std::make_unique<ManualClock>();
}

void TestCompanion::cleanup()
{
    m_client.reset(); // lets the companion go: its standard input ends and it exits
    qunsetenv("MIRVELTA_PROJECT_DIRECTORY");
    // Comes after the client, which was given this clock as a plain pointer. The folder goes last
    // because it is the companion's working directory and holds its log.
    m_clock.reset();
    m_folder.reset();
}

// Builds the client on first use and returns the same one until it is reset. A test that has
// already filled m_client, as routing() does, gets its own client back here.
Companion &TestCompanion::client()
{
    if (!m_client) {
        // The hosted route is not used here unless a test gives a service of its own.
        m_client = std::make_unique<Companion>(AccountClient::loopback(QUrl(QStringLiteral("https://127.0.0.1:1"))));
        m_client->setClock(m_clock.get());
    }
    return *m_client;
}

// ---------------------------------------------------------------------------------------------
// The handshake line and the folder, on their own

void TestCompanion::handshakeLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Zero can stand for failure because it is not a valid port itself: the row with port zero
    // expects the same refusal as malformed input.
    QTest::addColumn<int>("port"); // 0: a failed handshake
    QTest::newRow("port") << QByteArray("{\"port\":8123}\n") << 8123;
    QTest::newRow("extra members") << QByteArray("{\"version\":\"1\",\"port\":8123,\"pid\":9}\n") << 8123;
    QTest::newRow("empty pieces dropped") << QByteArray("\n\n{\"port\":8123}\n") << 8123;
    // Lines after the first one with content are ignored, here port 9. The row starting with
    // "ready" shows the other side: a valid second line does not rescue a bad first one.
    QTest::newRow("only the first line counts") << QByteArray("{\"port\":8123}\n{\"port\":9}\n") << 8123;
    QTest::newRow("no line feed yet") << QByteArray("{\"port\":8123}") << 8123;
    QTest::newRow("highest port") << QByteArray("{\"port\":65535}\n") << 65535;
    QTest::newRow("lowest port") << QByteArray("{\"port\":1}\n") << 1;
    QTest::newRow("port zero") << QByteArray("{\"port\":0}\n") << 0;
    // 65536 is one past the 16-bit range and would wrap to 0 in a narrowing cast, while -80 in the
    // next row would wrap to 65456, a port that looks valid. The range therefore has to be checked
    // before the number is narrowed.
    QTest::newRow("port above range") << QByteArray("{\"port\":65536}\n") << 0;
    QTest::newRow("negative port") << QByteArray("{\"port\":-80}\n") << 0;
    // A fraction is refused and not cut down to 80; likewise the text "8123" in the next row is
    // not converted to a number.
    QTest::newRow("fractional port") << QByteArray("{\"port\":80.5}\n") << 0;
    QTest::newRow("port as text") << QByteArray("{\"port\":\"8123\"}\n") << 0;
    QTest::newRow("key in capitals") << QByteArray("{\"Port\":8123}\n") << 0;
    QTest::newRow("first line not the object") << QByteArray("ready\n{\"port\":8123}\n") << 0;
    QTest::newRow("array") << QByteArray("[8123]\n") << 0;
    QTest::newRow("nothing") << QByteArray() << 0;
    QTest::newRow("only line feeds") << QByteArray("\n\n") << 0;
}

void TestCompanion::handshakeLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, port);
    const auto parsed = CompanionProcess::portFromHandshake(bytes);
    // Must come before the value is read: dereferencing an empty optional is undefined, and a
    // failed QCOMPARE leaves the function. With port 8123 both sides are true, with 0 both are
    // false.
    QCOMPARE(parsed.has_value(), port != 0);
    if (port)
        QCOMPARE(int(*parsed), port);
}

void TestCompanion::companionFolder_data()
{
    // The optional keeps an unset variable apart from one that is set but empty. The first falls
    // through to the configured folder; the second wins and gives an empty folder.
    QTest::addColumn<std::optional<QString>>("environment");
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("expected");
    QTest::newRow("environment wins") << std::optional<QString>("/env") << "/configured" << "/env";
    QTest::newRow("empty environment still wins") << std::optional<QString>("") << "/configured" << "";
    QTest::newRow("configured") << std::optional<QString>() << "/configured" << "/configured";
    // An empty configured folder counts as none, so the choice falls to the working directory that
    // companionFolder() passes in as /cwd.
    QTest::newRow("working directory") << std::optional<QString>() << "" << "/cwd";
}

void TestCompanion::companionFolder()
{
    QFETCH(std::optional<QString>, environment);
    QFETCH(QString, configured);
    QFETCH(QString, expected);
    QCOMPARE(CompanionProcess::folderFrom(environment, configured, QStringLiteral("/cwd")), expected);
}

// ---------------------------------------------------------------------------------------------
// Requests to the companion

void TestCompanion::routing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QStringList>("localJobs");
    QTest::addColumn<bool>("toCompanion");
    const QStringList none;
    const QStringList abc{QStringLiteral("abc")};
    QTest::newRow("offline play, no local job") << "/api/offline-play/0a1b.mkv" << QByteArray("POST") << none << true;
    QTest::newRow("offline play, other local jobs") << "/api/offline-play/0a1b.avi" << QByteArray("POST") << abc << true;
    QTest::newRow("local job poll") << "/api/play/abc?wait=1" << QByteArray("GET") << abc << true;
    QTest::newRow("local job stop") << "/api/play/abc" << QByteArray("DELETE") << abc << true;
    QTest::newRow("hosted job poll") << "/api/play/abc?wait=1" << QByteArray("GET") << none << false;
    // The id has to match as a whole: "abcd" begins with the local id "abc", so a plain prefix
    // test would send this hosted job to the companion.
    QTest::newRow("longer id than the local one") << "/api/play/abcd?wait=1" << QByteArray("GET") << abc << false;
    // "/api/playlist" shares its first characters with "/api/play" but has no slash after them, so
    // it carries no job id and stays hosted even while a local job exists.
    QTest::newRow("playlist") << "/api/playlist" << QByteArray("GET") << abc << false;
    QTest::newRow("hosted start") << "/api/play?wait=1" << QByteArray("POST") << abc << false;
    QTest::newRow("catalogue") << "/api/collections" << QByteArray("GET") << abc << false;
}

void TestCompanion::routing()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, method);
    QFETCH(QStringList, localJobs);
    QFETCH(bool, toCompanion);

    FakeService service;
    QVERIFY(service.listen());
    // The hosted service can answer the path of every row, including those meant for the
    // companion. A wrongly routed request would still get its 200, so the request counts further
    // down decide the test and not the status.
    service.route("*", QUrl(path).path(), FakeService::Response::json(QByteArray("{\"id\":\"hosted\"}")));
    FakeCompanion::Behaviour behaviour;
    behaviour.jobs = QJsonObject{{QStringLiteral("/api/play/abc"), QJsonObject{{QStringLiteral("body"), QJsonObject{}}}}};
    QVERIFY(FakeCompanion::install(m_folder->path(), behaviour));

    m_client = std::make_unique<Companion>(AccountClient::loopback(QUrl(service.origin())));
    m_client->setClock(m_clock.get());
    // Puts the ids straight into the client's set, which spares the test from starting real jobs
    // to make them local.
    for (const QString &id : localJobs)
        CompanionProbe::localJobs(*m_client).insert(id);
    // Being a local job is narrower than going to the companion. "/api/offline-play/0a1b.mkv" goes
    // there but lacks the "/api/play/" prefix, so false is expected; "/api/play/abc?wait=1" with
    // "abc" inserted expects true, query included.
    QCOMPARE(CompanionProbe::isLocalJob(*m_client, path), path.startsWith(QLatin1String("/api/play/")) && toCompanion);

    std::optional<QByteArray> body;
    if (method == "POST")
        body = QByteArray("{\"offset\":0}");
    const HttpReply reply = await(CompanionProbe::response(*m_client, path, method, body));
    QCOMPARE(reply.status, 200);

    // The lookup uses the path without its query, while the target compared below must equal the
    // full path, so a lost "?wait=1" would show there.
    const auto sent = FakeCompanion::requests(m_folder->path(), QString::fromLatin1(method), QUrl(path).path());
    QCOMPARE(sent.size(), toCompanion ? 1 : 0);
    QCOMPARE(service.count(method, QUrl(path).path()), toCompanion ? 0 : 1);
    // A hosted request starts no companion.
    QCOMPARE(FakeCompanion::starts(m_folder->path()).size(), toCompanion ? 1 : 0);
    if (toCompanion) {
        const QJsonObject headers = sent[0].value(QStringLiteral("headers")).toObject();
        QCOMPARE(sent[0].value(QStringLiteral("target")).toString(), path);
        QCOMPARE(sent[0].value(QStringLiteral("body")).toString().toUtf8(), body.value_or(QByteArray()));
        // A content type is sent exactly when there is a body: the POST rows have one, the GET and
        // DELETE rows do not.
        QCOMPARE(headers.contains(QStringLiteral("content-type")), body.has_value());
        // The token header belongs to the launch request; ordinary requests to the companion must
        // go without it.
        QVERIFY(!headers.contains(QStringLiteral("x-mirvelta-desktop")));
    }
}

void TestCompanion::launchRequestAndEnvironment()
{
    // The application's own PATH and variables: only the fixed PATH reaches the child.
    const QByteArray inheritedPath = qgetenv("PATH");
    qputenv("PATH", "/inherited/bin:" + inheritedPath);
    qputenv("MIRVELTA_INHERITED_MARKER", "kept");
    // A stale token in the parent's environment must not reach the child. This value could not
    // pass the check for 64 hexadecimal digits below, so inheriting it would fail the test.
    qputenv("MIRVELTA_DESKTOP_TOKEN", "inherited-token");
    QVERIFY(FakeCompanion::install(m_folder->path()));
    std::exception_ptr error;
    std::shared_ptr<CompanionProcess> process;
    // The exception is held until the environment is restored. Letting it escape, or checking it
    // at once, would leave the changed PATH and token in place for the tests that follow.
    try {
        process = await(CompanionProbe::connection(client()));
    } catch (...) {
        error = std::current_exception();
    }
    qputenv("PATH", inheritedPath);
    qunsetenv("MIRVELTA_INHERITED_MARKER");
    qunsetenv("MIRVELTA_DESKTOP_TOKEN");
    QVERIFY2(!error, qPrintable(describe(error)));

    const auto starts = FakeCompanion::starts(m_folder->path());
    QCOMPARE(starts.size(), 1);
    const QJsonObject start = starts[0];
    const QJsonObject env = start.value(QStringLiteral("env")).toObject();
    // The whole value is compared, so "/inherited/bin" from above must be gone and the four
    // folders must come in this order, the user's own first.
    QCOMPARE(env.value(QStringLiteral("PATH")).toString(), QDir::homePath() + QStringLiteral("/.local/bin:/usr/local/bin:/usr/bin:/bin"));
    QCOMPARE(env.value(QStringLiteral("MIRVELTA_INHERITED_MARKER")).toString(), QStringLiteral("kept"));
    const QString token = tokenOf(start);
    // 64 lower-case hexadecimal digits stand for 32 bytes.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch(), qPrintable(token));
    const QJsonArray argv = start.value(QStringLiteral("argv")).toArray();
    QCOMPARE(argv.size(), 3);
    // Both sides are resolved because the temporary folder or the interpreter may be reached
    // through a symbolic link, and then equal files would have different path texts.
    QCOMPARE(QFileInfo(argv[0].toString()).canonicalFilePath(),
             QFileInfo(m_folder->filePath(QStringLiteral(".venv/bin/python"))).canonicalFilePath());
    QCOMPARE(argv[1].toString(), QStringLiteral("-m"));
    QCOMPARE(argv[2].toString(), QStringLiteral("mirvelta.desktop"));
    QCOMPARE(QDir(start.value(QStringLiteral("cwd")).toString()).canonicalPath(), QDir(m_folder->path()).canonicalPath());
    // Standard input and output are pipes of their own; standard error goes nowhere.
    const QJsonObject stdio = start.value(QStringLiteral("stdio")).toObject();
    QVERIFY2(stdio.value(QStringLiteral("stdin")).toString().startsWith(QLatin1String("pipe:")), qPrintable(stdio.value("stdin").toString()));
    QVERIFY2(stdio.value(QStringLiteral("stdout")).toString().startsWith(QLatin1String("pipe:")), qPrintable(stdio.value("stdout").toString()));
    QVERIFY(stdio.value(QStringLiteral("stdin")) != stdio.value(QStringLiteral("stdout")));
    QCOMPARE(stdio.value(QStringLiteral("stderr")).toString(), QStringLiteral("/dev/null"));

    // The launch request, exactly.
    const auto launches = FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), QStringLiteral("/api/launch"));
    QCOMPARE(launches.size(), 1);
    const QJsonObject headers = launches[0].value(QStringLiteral("headers")).toObject();
    QCOMPARE(headers.value(QStringLiteral("x-mirvelta-desktop")).toString(), token);
    QCOMPARE(headers.value(QStringLiteral("content-type")).toString(), QStringLiteral("application/json"));
    // Compared as text and not as parsed JSON, so even an added space in the body fails.
    QCOMPARE(launches[0].value(QStringLiteral("body")).toString(), QStringLiteral("{\"standalone\":true}"));
    QCOMPARE(launches[0].value(QStringLiteral("target")).toString(), QStringLiteral("/api/launch"));

    QVERIFY(process);
    QCOMPARE(process->token(), token);
    QCOMPARE(process->processId(), pidOf(start));
    QCOMPARE(process->base().scheme(), QStringLiteral("http"));
    QCOMPARE(process->base().host(), QStringLiteral("127.0.0.1"));
    QVERIFY(process->base().port() > 0);
    QVERIFY(process->base().path().isEmpty());

    // A running companion is handed out again without a request.
    QCOMPARE(await(CompanionProbe::connection(client())), process);
    QCOMPARE(CompanionProbe::process(client()), process);
    QCOMPARE(await(CompanionProbe::connection(client())), process);
    // This count has no method or path filter, so the launch is the single request in the whole
    // log. A health check made before handing the companion out again would raise it to two.
    QCOMPARE(FakeCompanion::requests(m_folder->path()).size(), 1);
}

void TestCompanion::unauthorizedRenewsOnce_data()
{
    QTest::addColumn<FakeCompanion::Mode>("mode");
    // The status with which the fake answers the renewal, the second launch request. The first
    // launch succeeds in all three rows.
    QTest::addColumn<int>("renewalStatus");
    QTest::addColumn<QString>("outcome"); // "success", "401", "startup"
    QTest::addColumn<int>("requests");    // of the routed path
    QTest::newRow("expired once: renewed and repeated") << FakeCompanion::Mode::unauthorizedOnce << 200 << "success" << 2;
    QTest::newRow("401 again on the repeat") << FakeCompanion::Mode::unauthorizedAlways << 200 << "401" << 2;
    // The routed request is sent once and meets a 401, and the renewal then gets a 500. The caller
    // sees the failed renewal as a startup error and not the 401 that led to it.
    QTest::newRow("renewal refused: no repeat") << FakeCompanion::Mode::unauthorizedOnce << 500 << "startup" << 1;
}

void TestCompanion::unauthorizedRenewsOnce()
{
    QFETCH(FakeCompanion::Mode, mode);
    QFETCH(int, renewalStatus);
    QFETCH(QString, outcome);
    QFETCH(int, requests);
    FakeCompanion::Behaviour behaviour(mode);
    behaviour.renewalStatus = renewalStatus;
    QVERIFY(FakeCompanion::install(m_folder->path(), behaviour));
    const QString path = QStringLiteral("/api/offline-play/0a1b.mkv");
    const auto error = failureOf(CompanionProbe::response(client(), path, "POST", QByteArray("{}")));
    if (outcome == QLatin1String("success")) {
        QVERIFY2(!error, qPrintable(describe(error)));
    } else if (outcome == QLatin1String("401")) {
        // Leaves the test unless the error is a MirveltaError, which makes it valid to dereference
        // the optional in the next two lines.
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::api);
        QCOMPARE(errorAs<MirveltaError>(error)->status(), 401);
        QCOMPARE(errorAs<MirveltaError>(error)->reason(), QStringLiteral("unauthorized"));
    } else {
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::startup);
    }
    // The launch, one renewal (the same companion, the same token), at most one repeat; one process.
    const auto launches = FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), QStringLiteral("/api/launch"));
    // Two in every row: the launch at the start and one renewal. A repeat that meets a 401 again
    // must not set off a third, and a refused renewal is not tried again.
    QCOMPARE(launches.size(), 2);
    // value(0) gives an empty object when no start was logged, where an index would be out of
    // range. The count of starts is checked further down.
    const QString token = tokenOf(FakeCompanion::starts(m_folder->path()).value(0));
    for (const QJsonObject &launch : launches)
        QCOMPARE(launch.value(QStringLiteral("headers")).toObject().value(QStringLiteral("x-mirvelta-desktop")).toString(), token);
    QCOMPARE(FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), path).size(), requests);
    QCOMPARE(FakeCompanion::starts(m_folder->path()).size(), 1);
    // The companion stays in use whatever the renewal's outcome.
    QVERIFY(CompanionProbe::process(client()));
}

void TestCompanion::concurrentCallersShareOneLaunch()
{
    QVERIFY(FakeCompanion::install(m_folder->path()));
    // A QCoro task runs from the call up to its first suspension, so all three calls are under way
    // before the first await. Awaiting each one in turn would find the companion already running
    // and would test no sharing.
    auto first = CompanionProbe::connection(client());
    auto second = CompanionProbe::connection(client());
    auto routed = CompanionProbe::response(client(), QStringLiteral("/api/offline-play/0a1b.mkv"), "POST", QByteArray("{}"));
    // The nested event loop of this await drives the other two tasks as well. The tasks are moved
    // because they cannot be copied.
    const auto a = await(std::move(first));
    const auto b = await(std::move(second));
    QCOMPARE(await(std::move(routed)).status, 200);
    QVERIFY(a);
    QCOMPARE(a, b);
    QCOMPARE(CompanionProbe::process(client()), a);
    QCOMPARE(FakeCompanion::starts(m_folder->path()).size(), 1);
    QCOMPARE(FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), QStringLiteral("/api/launch")).size(), 1);
}

void TestCompanion::concurrentUnauthorizedShareOneRenewal()
{
    // Both requests meet a 401; the renewal answers late, so the second finds it in flight.
    FakeCompanion::Behaviour behaviour(FakeCompanion::Mode::unauthorizedAlways);
    behaviour.renewalDelayMs = 500;
    QVERIFY(FakeCompanion::install(m_folder->path(), behaviour));
    auto one = CompanionProbe::response(client(), QStringLiteral("/api/offline-play/a.mkv"), "POST", QByteArray("{}"));
    auto two = CompanionProbe::response(client(), QStringLiteral("/api/offline-play/b.mkv"), "POST", QByteArray("{}"));
    // Pointers are used because an initializer list copies its elements and a task can only be
    // moved.
    for (auto *task : {&one, &two}) {
        const auto error = failureOf(std::move(*task));
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::api);
        QCOMPARE(errorAs<MirveltaError>(error)->status(), 401);
    }
    QCOMPARE(FakeCompanion::starts(m_folder->path()).size(), 1);
    // One launch at the start and one renewal for both requests. If each 401 had its own renewal
    // there would be three.
    QCOMPARE(FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), QStringLiteral("/api/launch")).size(), 2);
    // Each path is sent twice, the original and one repeat after the shared renewal. The repeat
    // gets a 401 too, which goes to the caller without another renewal.
    QCOMPARE(FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), QStringLiteral("/api/offline-play/a.mkv")).size(), 2);
    QCOMPARE(FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), QStringLiteral("/api/offline-play/b.mkv")).size(), 2);
}

void TestCompanion::failedStart_data()
{
    QTest::addColumn<QString>("program");   // at .venv/bin/python: "none", "fake", or "not a program"
    QTest::addColumn<FakeCompanion::Mode>("mode");
    QTest::addColumn<QString>("failure");   // "startup", "platform", or "transport" (of the launch request)
    QTest::newRow("no executable in the folder") << "none" << FakeCompanion::Mode::normal << "startup";
    QTest::newRow("the platform cannot run it") << "not a program" << FakeCompanion::Mode::normal << "platform";
    QTest::newRow("exits without a line") << "fake" << FakeCompanion::Mode::noLine << "startup";
    QTest::newRow("a line that is not the object") << "fake" << FakeCompanion::Mode::badLine << "startup";
    QTest::newRow("more than 255 bytes without a line feed") << "fake" << FakeCompanion::Mode::longLine << "startup";
    QTest::newRow("port as text") << "fake" << FakeCompanion::Mode::textPort << "startup";
    QTest::newRow("port out of range") << "fake" << FakeCompanion::Mode::badPort << "startup";
    QTest::newRow("launch answered 204") << "fake" << FakeCompanion::Mode::launch204 << "startup";
    // The handshake succeeds here and the launch request then finds nobody to answer, so the
    // caller gets the network's error and not a startup error.
    QTest::newRow("exits after its line") << "fake" << FakeCompanion::Mode::exitAfterLine << "transport";
}

void TestCompanion::failedStart()
{
    QFETCH(QString, program);
    QFETCH(FakeCompanion::Mode, mode);
    QFETCH(QString, failure);
    // Only the fake writes a start entry, so the log is expected to stay empty in the two rows
    // without it.
    const bool started = program == QLatin1String("fake");
    if (started) {
        QVERIFY(FakeCompanion::install(m_folder->path(), FakeCompanion::Behaviour(mode)));
    } else if (program == QLatin1String("not a program")) {
        // Executable by its mode bits, but no format the system can run.
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral(".venv/bin")));
        QFile file(m_folder->filePath(QStringLiteral(".venv/bin/python")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bytes match neither the four-byte ELF mark nor "#!", so the system refuses to
        // execute the file.
        file.write(QByteArray(64, '\x7f'));
        file.close();
        // The execute bit makes the failure come from running the file; without it the row would
        // be close to the one with no executable at all.
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

    const QString path = QStringLiteral("/api/offline-play/0a1b.mkv");
    const auto error = failureOf(CompanionProbe::response(client(), path, "POST", QByteArray("{}")));
    if (failure == QLatin1String("startup")) {
        MIRVELTA_EXPECT_ERROR(error, MirveltaError::Kind::startup);
    } else if (failure == QLatin1String("platform")) {
        const auto e = errorAs<ProcessStartError>(error);
        QVERIFY2(e && e->error() == QProcess::FailedToStart, qPrintable(describe(error)));
    } else {
        const auto e = errorAs<URLError>(error);
        // Both codes are accepted because the outcome depends on timing: a companion already gone
        // refuses the connection, one that exits during the request drops it.
        QVERIFY2(e && (e->code() == URLError::Code::cannotConnectToHost || e->code() == URLError::Code::networkConnectionLost),
                 qPrintable(describe(error)));
    }
    // A companion that failed to start must not be kept, or the following request would be sent to
    // it.
    QVERIFY(!CompanionProbe::process(client()));
    QCOMPARE(FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), path).size(), 0);
    const auto starts = FakeCompanion::starts(m_folder->path());
    QCOMPARE(starts.size(), started ? 1 : 0);
    // A companion that was started does not outlive its failed start.
    if (started)
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pidOf(starts[0])), 10000);

    // Nothing of the failure stays behind: the next routed request starts a new companion.
    QVERIFY(FakeCompanion::install(m_folder->path()));
    const auto next = failureOf(CompanionProbe::response(client(), path, "POST", QByteArray("{}")));
    QVERIFY2(!next, qPrintable(describe(next)));
    // Installing again keeps the log, so a fake that failed still counts: 1 + 1 = 2. Where no
    // program ran, the new companion is the first entry.
    QCOMPARE(FakeCompanion::starts(m_folder->path()).size(), started ? 2 : 1);
}

void TestCompanion::handshakeWaitIsBounded()
{
    FakeService service;
    QVERIFY(service.listen());
    service.route("GET", "/api/collections", FakeService::Response::json(QByteArray(R"({"collections":[]})")));
    m_client = std::make_unique<Companion>(AccountClient::loopback(QUrl(service.origin())));
    m_client->setClock(m_clock.get());

    QVERIFY(FakeCompanion::install(m_folder->path(), FakeCompanion::Behaviour::neverAnswer));
    auto task = CompanionProbe::response(client(), QStringLiteral("/api/offline-play/0a1b.mkv"), "POST", QByteArray("{}"));
    // Makes sure the client is already sleeping on the manual clock before time is moved. The next
    // line pins both the number of waits and their length: a single one of 10'000.
    QVERIFY(m_clock->waitForSleepers(1));
    QCOMPARE(m_clock->sleeps(), QList<qint64>{10'000});
    // The child writes its entry in real time, whatever the manual clock shows, so this is polled.
    QTRY_COMPARE(FakeCompanion::starts(m_folder->path()).size(), 1);
    const qint64 pid = pidOf(FakeCompanion::starts(m_folder->path()).at(0));
    QVERIFY(alive(pid));

    // The wait blocks nothing: the client serves the hosted service meanwhile.
    QCOMPARE(await(CompanionProbe::response(client(), QStringLiteral("/api/collections"))).status, 200);
    QCOMPARE(m_clock->pendingSleeps(), 1);

    // The clock wakes what is due before it returns: a sleeper still pending has not woken.
    m_clock->advance(9'999);
    // At 9'999 the wait is still open, and one more step reaches 10'000 and ends it. The two steps
    // together fix the limit exactly.
    QCOMPARE(m_clock->pendingSleeps(), 1);
    m_clock->advance(1);
    MIRVELTA_EXPECT_ERROR(failureOf(std::move(task)), MirveltaError::Kind::startup);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
    QVERIFY(!CompanionProbe::process(client()));
}

void TestCompanion::deadCompanionIsReplaced()
{
    // The companion exits right after answering one request; the next GET finds it gone (or is
    // refused and repeated) and a new companion, with a new token, serves it.
    FakeCompanion::Behaviour behaviour;
    behaviour.exitAfterRequests = 1;
    behaviour.jobs = QJsonObject{{QStringLiteral("/api/play/job1"), QJsonObject{{QStringLiteral("body"), QJsonObject{}}}}};
    QVERIFY(FakeCompanion::install(m_folder->path(), behaviour));
    // A GET for a job goes to the companion only if its id is local. The entry in behaviour.jobs
    // above gives the fake something to answer with.
    CompanionProbe::localJobs(client()).insert(QStringLiteral("job1"));
    const QString path = QStringLiteral("/api/play/job1?wait=1");

    QCOMPARE(await(CompanionProbe::response(client(), path)).status, 200);
    // Holding this pointer keeps the first object in existence, so its state can still be read and
    // the second process cannot be given the same address, which would spoil the comparison below.
    const auto firstProcess = CompanionProbe::process(client());
    QVERIFY(firstProcess);
    // The exit has to be noticed before the next request, so that the request starts from a
    // companion known to be dead.
    QTRY_VERIFY_WITH_TIMEOUT(!firstProcess->isRunning(), 10000);

    // The next companion stays up after its answer.
    behaviour.exitAfterRequests = -1;
    QVERIFY(FakeCompanion::install(m_folder->path(), behaviour));
    QCOMPARE(await(CompanionProbe::response(client(), path)).status, 200);
    const auto secondProcess = CompanionProbe::process(client());
    QVERIFY(secondProcess && secondProcess != firstProcess);
    QVERIFY(secondProcess->isRunning());
    const auto starts = FakeCompanion::starts(m_folder->path());
    QCOMPARE(starts.size(), 2);
    QVERIFY(tokenOf(starts[0]) != tokenOf(starts[1]));
    // One launch for each of the two companions: the new one goes through the full start and not a
    // renewal of the old session.
    QCOMPARE(FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), QStringLiteral("/api/launch")).size(), 2);
}

void TestCompanion::lettingGoClosesStandardInputOnly()
{
    QVERIFY(FakeCompanion::install(m_folder->path()));
    // A second owner beside the client. Dropping the client must therefore leave the companion
    // running, and releasing this pointer is what closes its standard input.
    auto process = await(CompanionProbe::connection(client()));
    const qint64 pid = process->processId();
    QVERIFY(alive(pid));
    m_client.reset();
    QVERIFY(alive(pid)); // still held here
    QVERIFY(process->isRunning());
    process.reset();
    // The companion ends on its own at the end of its standard input: it is neither killed nor
    // waited for, and it logs its own orderly exit.
    QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
    // Exactly one orderly exit is expected. A companion killed by a signal could not have written
    // this entry.
    QCOMPARE(exitReasons(m_folder->path(), pid), QStringList{QStringLiteral("stdin closed")});
}

void TestCompanion::tokenNeverInOutput()
{
    // A whole session in another process (start, expiry and renewal, a failing request), with every
    // Qt logging category switched on and its home folders in a temporary place.
    QVERIFY(FakeCompanion::install(m_folder->path(), FakeCompanion::Behaviour::unauthorizedOnce));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIRVELTA_PROJECT_DIRECTORY"), m_folder->path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    env.insert(QStringLiteral("HOME"), home.path());
    // All of these folders lie inside the temporary home, so settings, caches and temporary files
    // of the probe end up in the tree that is searched below.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(name));
        QVERIFY(QDir().mkpath(dir));
        env.insert(QString::fromLatin1(name), dir);
    }
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(MIRVELTA_SESSION_PROBE_PATH), QStringList());
    QVERIFY(probe.waitForFinished(60000));
    const QByteArray out = probe.readAllStandardOutput();
    const QByteArray err = probe.readAllStandardError();
    // Checked before the exit code, which has a meaning only after a normal exit.
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QVERIFY2(probe.exitCode() == 0, err.constData());
    // Proves that the session ran and printed its outcomes, and the check of standard error does
    // the same for the failing request. Without them, silent output would pass the search for the
    // token.
    QVERIFY2(out.contains("start: success") && out.contains("companion: http://127.0.0.1:"), out.constData());
    QVERIFY2(err.contains("missing:"), err.constData());

    const auto starts = FakeCompanion::starts(m_folder->path());
    QCOMPARE(starts.size(), 1);
    const QByteArray token = tokenOf(starts[0]).toLatin1();
    // An empty pattern is found in any text, so a token missing from the log would otherwise be
    // reported as a leak.
    QCOMPARE(token.size(), 64);
    // The token did its work: the launch and the renewal carried it.
    QCOMPARE(FakeCompanion::requests(m_folder->path(), QStringLiteral("POST"), QStringLiteral("/api/launch")).size(), 2);

    // Hexadecimal digits can also be printed in capitals, so both forms are searched for in the
    // output.
    for (const QByteArray &form : {token, token.toUpper()}) {
        QVERIFY2(!out.contains(form), "the token reached standard output");
        QVERIFY2(!err.contains(form), "the token reached standard error");
    }
    // The Hidden flag brings in dot files and dot folders, where programs commonly keep settings
    // and caches; the iterator would otherwise leave them out.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(token), qPrintable(file.fileName()));
    }
    // No request but the launch carried it.
    for (const QJsonObject &request : FakeCompanion::requests(m_folder->path())) {
        if (request.value(QStringLiteral("path")).toString() == QLatin1String("/api/launch"))
            continue;
        // The whole log entry is turned into text, so the target, the headers and the body are
        // searched together.
        QVERIFY(!QJsonDocument(request).toJson().contains(token));
    }
}

// Provides a QCoreApplication, whose event loop the awaited tasks need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestCompanion)
#include "tst_companion.moc"
