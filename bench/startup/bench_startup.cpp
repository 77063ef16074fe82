// Cold start to the first frame of the main view, of mirvelta-demo and of the real program (its
// process entry with the store and updater pointed at a service process of the benchmark's own),
// side by side with a bare Qt Quick window that shows one text and with a window that loads the
// same controls, layouts and effects modules and shows one label (the fair floor), all under the
// same platform plugin, and the peak RSS of each. Run by hand: prints the medians and the ratios of
// both programs to both references (goal: at most 1.3 times the fair window offscreen, 1.2 times
// under Xvfb).
//
// Each run is a new process. The demo's data folder (certificates, artwork, clips) is made before
// timing starts, as it is on every launch after the first; one untimed round warms the file cache.
#include "DemoArt.h"
#include "DemoEnvironment.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Sample {
    double firstFrameMs = 0;
    double peakRssMiB = 0;
};

struct Program {
    QString name;
    QString path;
    std::vector<Sample> samples;
    // Variables this program gets on top of the shared ones.
    QList<QPair<QByteArray, QByteArray>> environment = {};
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

std::vector<std::string> childEnvironment(const QList<QPair<QByteArray, QByteArray>> &overrides)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto &o : overrides)
            replaced = replaced || entry.rfind(o.first.toStdString() + '=', 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &o : overrides)
        env.push_back(o.first.toStdString() + '=' + o.second.toStdString());
    return env;
}

// One launch: the time from spawning to the "first-frame" line, then a clean stop and the peak
// resident size the kernel recorded for the whole process.
std::optional<Sample> launch(const QString &path, const std::vector<std::string> &env, const QString &logPath,
                             QString *why)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = QStringLiteral("pipe failed");
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const QByteArray log = QFile::encodeName(logPath);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const QByteArray program = QFile::encodeName(path);
    char *argv[] = {const_cast<char *>(program.constData()), nullptr};

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        *why = QStringLiteral("cannot start ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(spawned));
        return std::nullopt;
    }

    std::optional<double> frameMs;
    std::string seen;
    const auto deadline = started + std::chrono::seconds(60);
    while (!frameMs) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break; // ended without a frame
        seen.append(buffer, size_t(n));
        if (seen.find("first-frame\n") != std::string::npos)
            frameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    ::close(pipeFds[0]);

    // A clean quit first (the application ends its event loop on SIGTERM), then no more waiting.
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t ended = 0;
    while ((ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < stopBy)
        ::usleep(5000);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    }
    if (!frameMs) {
        *why = path + QStringLiteral(" showed no frame; its messages are in ") + logPath;
        return std::nullopt;
    }
    return Sample{*frameMs, double(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Everything a launch after the first finds on disk: the certificates, the clips, and the artwork
// of every poster and backdrop.
bool prepareDemoData(const QString &folder, QString *why)
{
    mirvelta::demo::DemoEnvironment environment(folder);
    if (!environment.start(why, true))
        return false;
    mirvelta::demo::DemoArt art(folder + QStringLiteral("/art"));
    const auto &catalog = environment.demo().catalog();
    for (const auto &t : catalog.titles()) {
        art.jpeg(catalog, mirvelta::demo::DemoArt::Kind::poster, t.key + QStringLiteral(".jpg"));
        art.jpeg(catalog, mirvelta::demo::DemoArt::Kind::backdrop, t.key + QStringLiteral(".jpg"));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The preparation draws artwork; it needs fonts but no screen, whatever the children use.
    const QByteArray childPlatform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                                         ? qgetenv("QT_QPA_PLATFORM")
                                         : QByteArray("offscreen");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt takes "-platform" and "--platform" for its own, so the application gets the arguments
    // without them and the parser reads them all.
    QStringList arguments;
    std::vector<char *> qtArguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
        const bool platformFlag = std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0;
        if (platformFlag && i + 1 < argc) {
            arguments << QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (std::strncmp(argv[i], "--platform=", 11) == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            continue;
        qtArguments.push_back(argv[i]);
    }
    int qtArgc = int(qtArguments.size());
    qtArguments.push_back(nullptr);
    QGuiApplication application(qtArgc, qtArguments.data());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Start-up time and peak memory of mirvelta-demo against a bare Qt Quick window."));
    parser.addHelpOption();
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Timed runs of each program."), QStringLiteral("n"),
                                  QStringLiteral("11"));
    QCommandLineOption platformOption(QStringLiteral("platform"), QStringLiteral("Qt platform plugin of both programs."),
                                      QStringLiteral("name"), QString::fromLocal8Bit(childPlatform));
    QCommandLineOption demoOption(QStringLiteral("demo"), QStringLiteral("Path of mirvelta-demo."), QStringLiteral("path"),
                                  QStringLiteral(BENCH_DEMO_PATH));
    QCommandLineOption bareOption(QStringLiteral("bare"), QStringLiteral("Path of the bare window."), QStringLiteral("path"),
                                  QStringLiteral(BENCH_BARE_PATH));
    QCommandLineOption fairOption(QStringLiteral("fair"), QStringLiteral("Path of the controls-and-effects window."),
                                  QStringLiteral("path"), QStringLiteral(BENCH_FAIR_PATH));
    QCommandLineOption appOption(QStringLiteral("app"), QStringLiteral("Path of the program's benchmark entry."),
                                 QStringLiteral("path"), QStringLiteral(BENCH_APP_PATH));
    QCommandLineOption serviceOption(QStringLiteral("service"), QStringLiteral("Path of the program's service."),
                                     QStringLiteral("path"), QStringLiteral(BENCH_SERVICE_PATH));
    parser.addOptions({runsOption, platformOption, demoOption, bareOption, fairOption, appOption, serviceOption});
    parser.process(arguments);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const QString platform = parser.value(platformOption);

    Program bare{QStringLiteral("bare Qt Quick window"), parser.value(bareOption), {}};
    Program fair{QStringLiteral("controls-and-effects"), parser.value(fairOption), {}};
    Program demo{QStringLiteral("mirvelta-demo"), parser.value(demoOption), {}};
    Program app{QStringLiteral("mirvelta"), parser.value(appOption), {}};
    for (const Program *p : {&bare, &fair, &demo, &app}) {
        if (!QFileInfo(p->path).isExecutable()) {
            QTextStream(stderr) << "bench_startup: " << p->path << " is not built\n";
            return 2;
        }
    }

    // Both programs get the same empty settings, data and cache folders, never the user's own.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QString data = home.path() + QStringLiteral("/data");
    for (const char *sub : {"config", "data", "cache", "runtime"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString why;
    const QString demoData = data + QStringLiteral("/Mirvelta/Demo");
    if (!prepareDemoData(demoData, &why)) {
        QTextStream(stderr) << "bench_startup: the demo data could not be made: " << why << '\n';
        return 2;
    }

    // The program's peer runs in a process of its own for the whole benchmark, on the demo's data
    // (its certificates, catalogue and signing key).
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(parser.value(serviceOption), {demoData});
    QString origin;
    QString feedKey;
    if (service.waitForStarted(10000)) {
        while (feedKey.isEmpty() && service.waitForReadyRead(60000)) {
            while (service.canReadLine()) {
                const QString line = QString::fromUtf8(service.readLine()).trimmed();
                (origin.isEmpty() ? origin : feedKey) = line;
            }
        }
    }
    if (feedKey.isEmpty()) {
        QTextStream(stderr) << "bench_startup: the program's service did not start\n";
        return 2;
    }
    app.environment = {{"MIRVELTA_BENCH_ORIGIN", origin.toUtf8()},
                       {"MIRVELTA_BENCH_CA", QFile::encodeName(demoData + QStringLiteral("/certificates/ca.pem"))},
                       {"MIRVELTA_BENCH_FEED_KEY", QFile::encodeName(feedKey)}};

    const QList<QPair<QByteArray, QByteArray>> shared = {
        {"QT_QPA_PLATFORM", platform.toLocal8Bit()},
        {"XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config"))},
        {"XDG_DATA_HOME", QFile::encodeName(data)},
        {"XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/cache"))},
        {"XDG_RUNTIME_DIR", QFile::encodeName(home.path() + QStringLiteral("/runtime"))},
        {"MIRVELTA_DEMO_DATA", QFile::encodeName(demoData)},
        {"MIRVELTA_REPORT_FIRST_FRAME", "1"},
    };

    // Round 0 is the untimed warm-up; the order rotates so that no program always goes first.
    for (int round = 0; round <= runs; ++round) {
        Program *order[4] = {&bare, &fair, &demo, &app};
        std::rotate(order, order + round % 4, order + 4);
        for (Program *p : order) {
            const auto sample = launch(p->path, childEnvironment(shared + p->environment),
                                       home.path() + QStringLiteral("/last.log"), &why);
            if (!sample) {
                QTextStream(stderr) << "bench_startup: " << why << '\n';
                QFile log(home.path() + QStringLiteral("/last.log"));
                if (log.open(QIODevice::ReadOnly))
                    QTextStream(stderr) << log.readAll().right(4000);
                return 1;
            }
            if (round > 0)
                p->samples.push_back(*sample);
        }
    }

    const auto frames = [](const Program &p) {
        std::vector<double> v;
        for (const Sample &s : p.samples)
            v.push_back(s.firstFrameMs);
        return v;
    };
    const auto memory = [](const Program &p) {
        std::vector<double> v;
        for (const Sample &s : p.samples)
            v.push_back(s.peakRssMiB);
        return v;
    };
    out() << "start-up to first frame, platform " << platform << ", median of " << runs << " runs each\n";
    for (const Program *p : {&bare, &fair, &demo, &app})
        out() << QStringLiteral("  %1 %2 ms   peak RSS %3 MiB\n")
                     .arg(p->name, -22)
                     .arg(median(frames(*p)), 7, 'f', 1)
                     .arg(median(memory(*p)), 6, 'f', 1);
    const double goal = platform == QLatin1String("offscreen") ? 1.3 : 1.2;
    for (const Program *p : {&demo, &app}) {
        const double frame = median(frames(*p));
        const double rss = median(memory(*p));
        const double toFair = frame / median(frames(fair));
        out() << QStringLiteral("  %1 to the bare window: time %2x, peak RSS %3x\n")
                     .arg(p->name)
                     .arg(frame / median(frames(bare)), 0, 'f', 2)
                     .arg(rss / median(memory(bare)), 0, 'f', 2);
        out() << QStringLiteral("  %1 to the controls-and-effects window: time %2x (goal <= %3x, %4), peak RSS %5x\n")
                     .arg(p->name)
                     .arg(toFair, 0, 'f', 2)
                     .arg(goal, 0, 'f', 1)
                     .arg(toFair <= goal ? QStringLiteral("met") : QStringLiteral("not met"))
                     .arg(rss / median(memory(fair)), 0, 'f', 2);
    }
    out().flush();
    service.closeWriteChannel();
    if (!service.waitForFinished(10000))
        service.kill();
    return 0;
}
