// A whole download by the engine against aria2c and one curl fetching the same file from the same
// server: the fake catalogue service in a process of its own, serving deterministic content over
// HTTPS on 127.0.0.1 with the test CA, each connection capped at 20 MB/s.
//   engine   a fresh headless process per run (download_runner): enqueue to the store's hand-over,
//            probe, range workers, part file, journal and the final rename included
//   aria2c   -x4 -s4 --ca-certificate=<test CA>, to a file
//   curl     one connection, --cacert <test CA>, to a file
// The clients of a round take turns going first. Every file is checked against the served
// content. CPU time and peak RSS are those of each child (wait4); the engine also runs at a
// smaller size, to show its peak RSS does not grow with the file.
// Run by hand (a Release or RelWithDebInfo build):
//   bench_download [--runs N] [--size MiB] [--rss-size MiB] [--curl PATH] [--aria2c PATH]
// Goals: throughput >= 0.95x aria2c's and >= 3.6x one curl's; peak RSS at --size within 8 MiB of
// that at --rss-size; CPU per GiB reported against aria2c's.
#include "../common/ChildProcess.h"
#include "FakeService.h"
#include "FakeServiceProcess.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <sys/statvfs.h>

using namespace mirvelta::childprocess;
using mirvelta::test::FakeService;
using mirvelta::test::FakeServiceProcess;
using mirvelta::test::TestCertificates;

namespace {

// The seed goes into the served file's spec and into the digest a download is checked against;
// with two different seeds a correct download would fail its check.
constexpr quint32 kSeed = 23;
constexpr qint64 MiB = 1024 * 1024;
// Decimal megabytes, while the sizes are in MiB. At this rate 1024 MiB takes about 53.7 s over one
// connection and about 13.4 s over four.
constexpr qint64 kCapBytesPerSecond = 20'000'000; // per connection
constexpr double kGiB = 1024.0 * 1024 * 1024;

// One run of one client. An empty `error` means that the child succeeded and its file matched the
// served bytes; with an error set, the other figures may be partial.
struct Figures {
    qint64 bytes = 0;
    double seconds = 0;        // the transfer: enqueue to hand-over for the engine, spawn to exit otherwise
    double processSeconds = 0; // spawn to exit
    double cpu = 0;            // user + system of the child
    double system = 0;
    int connections = 0;       // the most the engine had open at once
    qint64 rssKiB = 0;         // the child's peak
    QString error;
    // A failed engine run may report no seconds, and the guard gives 0 in place of a division by
    // zero.
    double throughput() const { return seconds > 0 ? double(bytes) / seconds : 0; }
    // Scaled to a full GiB, so files of different sizes compare: 2 s of CPU for 256 MiB is 8
    // s/GiB.
    double cpuPerGiB() const { return bytes > 0 ? cpu / (double(bytes) / kGiB) : 0; }
};

// Set by main() and bench() before the first client runs. The client functions take only a size
// and read the rest from here.
QString runnerPath;
QString curlPath = QStringLiteral("/usr/bin/curl");
QString aria2cPath = QStringLiteral("/usr/bin/aria2c");
QString caPem;
QString certsDir;
QString origin;
QString workDir;

// The size is part of the name, so the full and the smaller file are separate resources on the
// service. The engine is given this id, the other two the URL that ends in it.
QString clipOf(qint64 size) { return QStringLiteral("bench-%1").arg(size); }
QString urlOf(qint64 size) { return origin + QStringLiteral("/api/offline-download/") + clipOf(size); }

// The served content's digest, computed once per size.
QByteArray expectedDigest(qint64 size)
{
    // Filled on the first check of a size. That happens after the client's clock has been read, so
    // hashing the expected content adds nothing to a measured time.
    static std::map<qint64, QByteArray> known;
    auto it = known.find(size);
    if (it == known.end())
        it = known.emplace(size, FakeService::sha256Of(kSeed, size)).first;
    return it->second;
}

// Checks the file against the served bytes, then removes it (a wrong file is kept for a look).
QString checkAndRemove(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no file at %1").arg(path);
    // A short or overlong file is reported with both byte counts, without hashing it first.
    if (file.size() != size)
        return QStringLiteral("%1 bytes, not %2").arg(file.size()).arg(size);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    file.close();
    if (hash.result() != expectedDigest(size))
        return QStringLiteral("the bytes of %1 differ from the served ones").arg(path);
    // Removing each good file keeps the room needed to about one download at a time, which is what
    // freeSpaceFor() allows for.
    QFile::remove(path);
    return {};
}

double secondsSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

// Copies only what was measured on the child process. Seconds and bytes are left to the caller,
// since the engine reports its own and the others are timed and measured from outside.
void take(Figures &out, const Finished &f)
{
    out.cpu = f.cpuSeconds;
    out.system = f.systemSeconds;
    out.rssKiB = f.maxRssKiB;
}

Figures engine(qint64 size)
{
    const QString home = QDir(workDir).filePath(QStringLiteral("engine-home"));
    // An empty home for each run: a journal or finished file left by an earlier one could
    // otherwise shorten the download.
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    QElapsedTimer wall;
    wall.start();
    Child child = spawn({runnerPath, QStringLiteral("--origin"), origin, QStringLiteral("--certs"), certsDir,
                         QStringLiteral("--clip"), clipOf(size), QStringLiteral("--home"), home},
                        false, QDir(workDir).filePath(QStringLiteral("engine.log")));
    const Finished f = finish(child);
    Figures out;
    // Read before the report is parsed and the file hashed, so that the check does not count as
    // process time.
    out.processSeconds = secondsSince(wall);
    take(out, f);
    // The runner's one line of key=value pairs. It turns spaces in an error text into underscores,
    // so the text stays a single field.
    const auto v = fields(f.output);
    out.seconds = v.value("seconds").toDouble();
    out.bytes = v.value("bytes").toLongLong();
    out.connections = v.value("connections").toInt();
    // Both signs of failure count. A runner that stops on bad arguments exits with 2 and prints no
    // error field, which shows here as "no report".
    if (f.status != 0 || v.contains("error"))
        out.error = QStringLiteral("engine: exit status %1, %2")
                        .arg(f.status)
                        .arg(QString::fromUtf8(v.value("error", "no report")));
    else
        out.error = checkAndRemove(QFile::decodeName(v.value("path")), size);
    // Only after the check, because the downloaded file lies under this home.
    QDir(home).removeRecursively();
    return out;
}

Figures aria2c(qint64 size)
{
    const QString name = QStringLiteral("aria2c-out");
    const QString path = QDir(workDir).filePath(name);
    // A failed run can leave its partial file behind; the next one must start from nothing.
    QFile::remove(path);
    QElapsedTimer wall;
    wall.start();
    // Four connections to the server and four pieces. The user's configuration file and any proxy
    // from the environment are ruled out, so the run depends on these arguments alone.
    Child child = spawn({aria2cPath, QStringLiteral("-q"), QStringLiteral("-x4"), QStringLiteral("-s4"),
                         QStringLiteral("--file-allocation=none"), QStringLiteral("--allow-overwrite=true"),
                         QStringLiteral("--auto-file-renaming=false"), QStringLiteral("--no-conf=true"),
                         QStringLiteral("--all-proxy="), QStringLiteral("--ca-certificate=") + caPem,
                         QStringLiteral("--header=Accept-Encoding: identity"), QStringLiteral("-d"), workDir,
                         QStringLiteral("-o"), name, urlOf(size)});
    const Finished f = finish(child);
    Figures out;
    out.seconds = out.processSeconds = secondsSince(wall);
    take(out, f);
    // Taken before the check below, which deletes the file when it matches.
    out.bytes = QFileInfo(path).size();
    out.error = f.status != 0 ? QStringLiteral("aria2c: exit status %1").arg(f.status) : checkAndRemove(path, size);
    return out;
}

Figures curl(qint64 size)
{
    const QString path = QDir(workDir).filePath(QStringLiteral("curl-out"));
    QElapsedTimer wall;
    wall.start();
    // The -w format makes curl print the HTTP status as a key=value line, in the form fields()
    // reads. The doubled backslash leaves the newline escape for curl itself to expand.
    Child child = spawn({curlPath, QStringLiteral("-sS"), QStringLiteral("--http1.1"), QStringLiteral("--noproxy"),
                         QStringLiteral("*"), QStringLiteral("--cacert"), caPem, QStringLiteral("-o"), path,
                         QStringLiteral("-w"), QStringLiteral("status=%{http_code}\\n"), urlOf(size)});
    const Finished f = finish(child);
    Figures out;
    out.seconds = out.processSeconds = secondsSince(wall);
    take(out, f);
    out.bytes = QFileInfo(path).size();
    const auto v = fields(f.output);
    // Without --fail, curl exits with 0 even on an HTTP error page, so the status code is tested
    // as well.
    out.error = f.status != 0 || v.value("status") != "200"
        ? QStringLiteral("curl: exit status %1, HTTP %2").arg(f.status).arg(QString::fromLatin1(v.value("status")))
        : checkAndRemove(path, size);
    return out;
}

// `name` is not owned: the text behind it must outlive the client.
struct Client {
    const char *name;
    std::function<Figures()> run;
    std::vector<Figures> figures;
};

void printRow(const char *who, const Figures &f)
{
    if (!f.error.isEmpty()) {
        printf("  %-22s FAILED: %s\n", who, qPrintable(f.error));
        return;
    }
    printf("  %-22s %7.1f MB/s  %7.2f s", who, f.throughput() / 1e6, f.seconds);
    // Only the engine has a process time apart from its transfer time. For the others the two are
    // equal, and blanks of the same width keep the columns aligned.
    if (f.processSeconds > f.seconds + 0.0005)
        printf(" (process %6.2f s)", f.processSeconds);
    else
        printf("                   ");
    // `cpu` already includes `sys`; the two are not to be added.
    printf("  cpu %5.2f s, sys %5.2f s (%4.2f s/GiB)  peak RSS %5.1f MiB", f.cpu, f.system, f.cpuPerGiB(),
           double(f.rssKiB) / 1024.0);
    if (f.connections > 0)
        printf("  %d connections", f.connections);
    printf("\n");
}

// The run of median throughput, or the first failed one.
Figures median(std::vector<Figures> all)
{
    // One failure stands for the whole series, so a median cannot hide it.
    for (const auto &f : all)
        if (!f.error.isEmpty())
            return f;
    // A whole run is returned, so its CPU and RSS belong to the same download as its speed. With
    // an even count it is the faster of the middle two: index 2 of 4. The list must not be empty,
    // which main() ensures by requiring at least one run.
    std::sort(all.begin(), all.end(), [](const Figures &a, const Figures &b) { return a.throughput() < b.throughput(); });
    return all[all.size() / 2];
}

qint64 largestRss(const std::vector<Figures> &all)
{
    qint64 out = 0;
    for (const auto &f : all)
        out = std::max(out, f.rssKiB);
    return out;
}

// Prints one line and hands `met` back. The comparison is the caller's; `relation` and `goal` are
// only printed, so a changed goal has to be changed in both places.
bool ratio(const char *what, double value, const char *relation, double goal, bool met)
{
    printf("  %-52s %7.3f  (goal %s %.2f) %s\n", what, value, relation, goal, met ? "met" : "NOT MET");
    return met;
}

bool freeSpaceFor(const QString &folder, qint64 bytes)
{
    struct statvfs fs {};
    if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return true; // let the clients say what goes wrong
    // Blocks open to ordinary users, counted in units of f_frsize. The 256 MiB on top is a
    // reserve: a 1024 MiB file needs more than 1280 MiB free.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize) > bytes + 256 * MiB;
}

// Returns 0 when every goal was met, and 1 for a missed goal, a failed download or a setup that
// did not work.
int bench(int runs, qint64 size, qint64 rssSize)
{
    // The paths are tested as given, with no search through PATH, so --curl and --aria2c need a
    // path and not a bare command name.
    for (const QString &tool : {curlPath, aria2cPath})
        if (access(QFile::encodeName(tool).constData(), X_OK) != 0) {
            fprintf(stderr, "bench_download: no %s (Debian packages \"curl\" and \"aria2\")\n", qPrintable(tool));
            return 1;
        }
    QTemporaryDir work;
    workDir = work.path();
    if (!freeSpaceFor(workDir, size)) {
        fprintf(stderr, "bench_download: %s has no room for a file of %lld MiB\n", qPrintable(workDir), size / MiB);
        return 1;
    }
    const auto &certs = TestCertificates::shared();
    certsDir = certs.directory();
    caPem = certs.caPemPath();

    FakeServiceProcess service;
    if (!service.start()) {
        fprintf(stderr, "bench_download: the fake service did not start (%s)\n",
                qPrintable(FakeServiceProcess::executablePath()));
        return 1;
    }
    // urlOf() and the engine's arguments read this, so it has to be set before any client runs.
    origin = service.origin();
    for (const qint64 bytes : {size, rssSize}) {
        // A size of 0 means the smaller engine run was turned off.
        if (bytes <= 0)
            continue;
        FakeService::FileSpec spec;
        spec.size = bytes;
        spec.seed = kSeed;
        spec.etag = "\"bench\"";
        spec.lastModified = "Tue, 04 Mar 2025 10:00:00 GMT";
        spec.contentType = "video/x-matroska";
        spec.rateBytesPerSecond = kCapBytesPerSecond;
        if (!service.serveFile(QStringLiteral("/api/offline-download/") + clipOf(bytes), spec)) {
            fprintf(stderr, "bench_download: the fake service refused the file\n");
            return 1;
        }
    }

    printf("Downloads over loopback HTTPS from the fake service (its own process, %s), %lld MiB of\n"
           "deterministic content, each connection capped at %lld MB/s; %d round(s), medians.\n\n",
           qPrintable(origin), size / MiB, kCapBytesPerSecond / 1'000'000, runs);

    // The order matters: the ratios below pick engine, aria2c and curl by index 0, 1 and 2, and
    // the optional small engine run by index 3.
    std::vector<Client> clients{{"engine", [size] { return engine(size); }, {}},
                                {"aria2c -x4 -s4", [size] { return aria2c(size); }, {}},
                                {"one curl", [size] { return curl(size); }, {}}};
    // Declared outside the `if` because the client keeps a bare pointer into it until the last row
    // is printed.
    const QByteArray smallName = QStringLiteral("engine at %1 MiB").arg(rssSize / MiB).toLatin1();
    if (rssSize > 0)
        clients.push_back({smallName.constData(), [rssSize] { return engine(rssSize); }, {}});

    for (int round = 0; round < runs; ++round) {
        printf("round %d\n", round + 1);
        for (size_t k = 0; k < clients.size(); ++k) {
            // The starting client moves on by one each round: with four clients, round 2 runs them
            // in the order 1, 2, 3, 0.
            Client &c = clients[(size_t(round) + k) % clients.size()];
            c.figures.push_back(c.run());
            printRow(c.name, c.figures.back());
            fflush(stdout);
        }
    }

    printf("\nMedians\n");
    std::vector<Figures> medians;
    for (const auto &c : clients) {
        medians.push_back(median(c.figures));
        printRow(c.name, medians.back());
    }

    printf("\nRatios\n");
    const bool failed = std::any_of(medians.begin(), medians.end(), [](const Figures &f) { return !f.error.isEmpty(); });
    // Leaving here also keeps failed runs, whose throughput may be 0, out of the divisions below.
    if (failed) {
        printf("  a download failed; no ratios\n");
        return 1;
    }
    const Figures &e = medians[0];
    const Figures &a = medians[1];
    const Figures &c = medians[2];
    bool met = true;
    const double toAria = e.throughput() / a.throughput();
    const double toCurl = e.throughput() / c.throughput();
    // `&=` does not short-circuit, so later ratios are still computed and printed after a missed
    // goal.
    met &= ratio("throughput, engine / aria2c", toAria, ">=", 0.95, toAria >= 0.95);
    met &= ratio("throughput, engine / one curl", toCurl, ">=", 3.6, toCurl >= 3.6);
    // The CPU and the RSS ratio against the other clients have no goal, so they are printed
    // directly and leave the exit status alone.
    printf("  %-52s %7.3f  (%.2f s/GiB against %.2f)\n", "CPU per GiB, engine / aria2c", e.cpuPerGiB() / a.cpuPerGiB(),
           e.cpuPerGiB(), a.cpuPerGiB());
    printf("  %-52s %7.3f\n", "CPU per GiB, engine / one curl", e.cpuPerGiB() / c.cpuPerGiB());
    printf("  %-52s %7.3f\n", "peak RSS, engine / aria2c", double(e.rssKiB) / double(a.rssKiB));
    if (rssSize > 0) {
        // Largest peaks, not medians, so a single run that grew is enough to show. 60,000 KiB
        // against 52,000 KiB gives 7.81 MiB, within the goal of 8; a negative difference meets it
        // too.
        const double grown = double(largestRss(clients[0].figures) - largestRss(clients[3].figures)) / 1024.0;
        const QByteArray what = QStringLiteral("largest peak RSS, %1 MiB less %2 MiB (MiB)")
                                    .arg(size / MiB)
                                    .arg(rssSize / MiB)
                                    .toLatin1();
        met &= ratio(what.constData(), grown, "<=", 8, grown <= 8);
    }
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Returns the argument after the first occurrence of `name`, or the fallback if the option is
    // absent or comes last.
    auto value = [&](const QString &name, const QString &fallback) {
        const int i = int(args.indexOf(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    runnerPath = QStringLiteral(MIRVELTA_DOWNLOAD_RUNNER);
    curlPath = value(QStringLiteral("--curl"), curlPath);
    aria2cPath = value(QStringLiteral("--aria2c"), aria2cPath);
    const int runs = value(QStringLiteral("--runs"), QStringLiteral("3")).toInt();
    const qint64 size = value(QStringLiteral("--size"), QStringLiteral("1024")).toLongLong() * MiB;
    const qint64 rssSize = value(QStringLiteral("--rss-size"), QStringLiteral("256")).toLongLong() * MiB;
    // A count or --size that is not a number parses as 0 and ends here. The smaller size defaults
    // to 256 MiB, so --size 256 or less also needs its own --rss-size. Exit status 2 sets wrong
    // usage apart from the 1 of a failed bench.
    if (runs < 1 || size < 1 * MiB || rssSize < 0 || rssSize >= size) {
        fprintf(stderr, "usage: bench_download [--runs N (1 or more)] [--size MiB] [--rss-size MiB (below --size; 0: "
                        "none)] [--curl PATH] [--aria2c PATH]\n");
        return 2;
    }
    return bench(runs, size, rssSize);
}
