#pragma once
// The fake companion program: our own small executable that tests install as
// <folder>/.venv/bin/python. It checks "-m mirvelta.desktop", prints its handshake line, serves the
// launch request (200 only for the token of its environment, with a session cookie), the offline
// playback-job endpoints, and ends at the end of file on its standard input.
//
// Every start reads the behaviour file installed beside it, so a test can change how the next
// started companion behaves by installing again. Each process appends JSON lines to a log beside
// it: {"event":"start", argv, env, cwd, stdio (what its streams 0, 1, 2 lead to), pid},
// {"event":"request", method, target, path, headers (object, lower-case names), body, pid},
// {"event":"exit", reason, pid}.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace mirvelta::test {

class FakeCompanion {
public:
    enum class Mode {
        normal,             // {"port":N} and a well-behaved server
        noLine,             // exits at once without printing anything
        badLine,            // prints `line` (default: a line that is not JSON), then waits for stdin's end
        longLine,           // prints 300 bytes without a line feed, then waits
        textPort,           // {"port":"N"}: the port given as text
        badPort,            // {"port":70000}
        extraMembers,       // {"version":"1","port":N,"pid":...}, otherwise normal
        exitAfterLine,      // prints a good line, then exits before serving anything
        launch204,          // answers the launch request with 204
        unauthorizedOnce,   // 401 on the first request after the first launch; a renewal then works
        unauthorizedAlways, // 401 on every request but the launch
        neverAnswer,        // prints nothing and never exits until its standard input ends
        hangRequests,       // prints a good line, accepts connections, never answers
    };

    struct Behaviour {
        Mode mode = Mode::normal;
        // Scripted replies. Key: "METHOD target", "target", "METHOD path" or "path" (tried in that
        // order; target = path and query as sent). Value: {"status": 200, "body": <object, array or
        // text>, "headers": {name: value}, "delayMs": 0}, or a list of those used in order (the last
        // one repeats). "%PORT%" in a text body or header value becomes the companion's port.
        QJsonObject jobs;
        // The exact bytes printed by badLine ("%PORT%" replaced); empty: a default bad line.
        QByteArray line;
        // Requests other than the launch must carry the session cookie of the last launch.
        bool requireSession = true;
        // Exits after answering this many requests other than the launch (-1: never).
        int exitAfterRequests = -1;
        // Holds the answer to every launch request after the first (a renewal) this long, so that
        // callers arriving meanwhile find it still in flight.
        int renewalDelayMs = 0;
        // The status of every launch answer after the first (a renewal); 200 accepts it.
        int renewalStatus = 200;

        Behaviour(Mode m = Mode::normal, QJsonObject scriptedJobs = {}) : mode(m), jobs(std::move(scriptedJobs)) {}

        static const Behaviour normal, noLine, badLine, longLine, textPort, badPort, extraMembers, exitAfterLine,
            launch204, unauthorizedOnce, unauthorizedAlways, neverAnswer, hangRequests;
    };

    // The built fake-companion executable.
    static QString executablePath();
    // Puts the executable at <folder>/.venv/bin/python with its behaviour file. Replacing the file of
    // a companion that still runs is safe (the old one is unlinked, not overwritten).
    static bool install(const QString &folder, const Behaviour &behaviour = Behaviour());
    // Every line every companion started from `folder` logged, in order.
    static QList<QJsonObject> log(const QString &folder);
    // Only the request entries (optionally of one method and path).
    static QList<QJsonObject> requests(const QString &folder, const QString &method = {}, const QString &path = {});
    // Only the start entries.
    static QList<QJsonObject> starts(const QString &folder);
    static QString logPath(const QString &folder);
    static void clearLog(const QString &folder);

    // The mode's name in the behaviour file, and back (normal for an unknown name).
    static QString modeName(Mode mode);
    static Mode modeFromName(const QString &name);
    // The behaviour file's form.
    static QJsonObject toJson(const Behaviour &behaviour);
    static Behaviour fromJson(const QJsonObject &object);
};

inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::normal{FakeCompanion::Mode::normal};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::noLine{FakeCompanion::Mode::noLine};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::badLine{FakeCompanion::Mode::badLine};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::longLine{FakeCompanion::Mode::longLine};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::textPort{FakeCompanion::Mode::textPort};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::badPort{FakeCompanion::Mode::badPort};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::extraMembers{FakeCompanion::Mode::extraMembers};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::exitAfterLine{FakeCompanion::Mode::exitAfterLine};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::launch204{FakeCompanion::Mode::launch204};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::unauthorizedOnce{FakeCompanion::Mode::unauthorizedOnce};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::unauthorizedAlways{FakeCompanion::Mode::unauthorizedAlways};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::neverAnswer{FakeCompanion::Mode::neverAnswer};
inline const FakeCompanion::Behaviour FakeCompanion::Behaviour::hangRequests{FakeCompanion::Mode::hangRequests};

} // namespace mirvelta::test
