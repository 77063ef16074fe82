// Throughput, CPU time, context switches and memory of the connection slots, side by side with
// curl (and aria2c) fetching the same bytes from the same server: the fake catalogue service in a
// process of its own, serving deterministic content over HTTPS on 127.0.0.1 with the test CA.
//   (a) one slot, one range of the whole file, against one curl; uncapped
//   (b) four ranges on four slots against four parallel curls and one aria2c -x4 -s4, each
//       connection capped at 20 MB/s
//   (c) two transfers whose consumer writes to disk slowly: memory must stay bounded
// Each of our transfers runs in a fresh client process. CPU time and context switches are those of
// the whole process for every client (wait4), so start-up counts for all alike; the clients of one
// run take turns going first. Peak RSS of ours is taken above its base, measured after one small
// request has loaded the TLS library.
// Run by hand (a Release build):
//   bench_transfer [--runs N] [--size MiB] [--curl PATH] [--aria2c PATH]
// Goals: (a) >= 0.9x curl's throughput and <= 1.3x its CPU per GiB; (b) <= 1.2x the CPU per GiB of
// the four curls and of aria2c; (c) at most 5.5 MiB per transfer above the base; context switches
// per GiB within 10x curl's in (a) and (b).
#include "../common/ChildProcess.h"
#include "ChunkedDownloadTransport.h"
#include "FakeService.h"
#include "Net.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mirvelta;
using namespace mirvelta::childprocess;
using mirvelta::test::FakeService;
using mirvelta::test::TestCertificates;

namespace {

// Server and client derive the same content from this seed, each in its own process, so the client
// can check bytes without a reference file.
constexpr quint32 kSeed = 42;
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 kCapBytesPerSecond = 20'000'000; // 20 MB/s per connection in (b)
// Each slow transfer takes a quarter of the file, so this can be at most 4.
constexpr int kSlowTransfers = 2;
constexpr double kSlowWriteBytesPerSecond = 32'000'000; // per transfer in (c)
const QString kUncapped = QStringLiteral("/bench/file");
const QString kCapped = QStringLiteral("/bench/capped");

// The name includes its colon. For "VmRSS:" a line such as "VmRSS:   5120 kB" gives 5120. The
// result is -1 when the file cannot be read or has no such line.
qint64 procStatusKiB(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qsizetype(strlen(name))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// User plus system time of all threads of this process so far; callers take the difference of two
// readings.
double cpuSecondsNow()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// ---- server mode

int serve(const QString &certs, qint64 size)
{
    if (!TestCertificates::loadSharedFrom(certs)) {
        fprintf(stderr, "bench server: cannot read the certificates\n");
        return 2;
    }
    FakeService service;
    FakeService::FileSpec spec;
    spec.size = size;
    spec.seed = kSeed;
    spec.etag = "\"bench\"";
    // Registered before the rate is set, so the first path has no cap. Both paths serve the same
    // size and seed.
    service.serveFile(kUncapped, spec);
    spec.rateBytesPerSecond = kCapBytesPerSecond;
    service.serveFile(kCapped, spec);
    if (!service.listen())
        return 3;
    // The parent waits for this line to learn the port. Output to a pipe is buffered in blocks, so
    // without the flush it would wait on while the server runs.
    printf("%u\n", unsigned(service.port()));
    fflush(stdout);
    // Ends with its parent: standard input closes when the bench goes, however it goes.
    std::thread([] {
        char c;
        while (read(0, &c, 1) > 0 || errno == EINTR) {
        }
        // exit() has to act on the main thread's loop, so the call is queued there. If the input
        // closes before exec() starts, the queued call is handled once the loop runs.
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }).detach();
    return QCoreApplication::exec();
}

// ---- client mode

struct Transfer {
    Transfer(ChunkedDownloadSlot *slot, QUrl url, qint64 first, qint64 last, QFile *sink = nullptr)
        : slot(slot), url(std::move(url)), first(first), last(last), sink(sink)
    {
    }
    ChunkedDownloadSlot *slot;
    QUrl url;
    qint64 first;
    // Inclusive, as in a Range header: 0 to 1023 is 1,024 bytes.
    qint64 last;
    QFile *sink; // the slow consumer writes here
    // Also the position in the range: the next chunk starts at first + received.
    qint64 received = 0;
    // Empty means success; client() reports anything else and exits with 5.
    QString error;
};

// Compares only the first and last 16 bytes, so that checking adds little to the CPU time being
// measured. A chunk of 16,384 bytes at offset 1,000 is checked at 1,000 to 1,015 and at 17,368 to
// 17,383. In a chunk shorter than 16 bytes both checks cover the whole of it.
bool spotCheck(const QByteArray &chunk, qint64 offset)
{
    const qint64 n = std::min<qint64>(16, chunk.size());
    char expected[16];
    FakeService::fillContent(kSeed, offset, expected, n);
    if (memcmp(expected, chunk.constData(), size_t(n)) != 0)
        return false;
    FakeService::fillContent(kSeed, offset + chunk.size() - n, expected, n);
    return memcmp(expected, chunk.constData() + chunk.size() - n, size_t(n)) == 0;
}

// Starts at the call and runs on after the caller drops the returned task. It keeps bare pointers,
// so the transfer, the counter and the loop must outlive it; client() ensures this by waiting
// until pending reaches 0.
QCoro::Task<void> run(Transfer *t, int *pending, QEventLoop *loop)
{
    // Failures end up in t->error instead of leaving the coroutine, because the countdown at the
    // end must be reached or the loop in client() would never quit.
    try {
        QNetworkRequest request = makeRequest(t->url, ChunkedDownloadSlot::kRequestTimeoutMs);
        // Offsets and lengths refer to the plain file, so the body must not arrive compressed.
        request.setRawHeader("Accept-Encoding", "identity");
        request.setRawHeader("Range", "bytes=" + QByteArray::number(t->first) + '-' + QByteArray::number(t->last));
        ChunkedStreamHandle handle = co_await t->slot->open(request);
        // A 200 would mean the whole file from byte 0 rather than the range asked for.
        if (handle.response().status != 206)
            throw std::runtime_error("status " + std::to_string(handle.response().status));
        QElapsedTimer clock;
        clock.start();
        while (auto chunk = co_await handle.next()) {
            // Taken off the stream: acknowledged at once, as the range stream of the engine does.
            handle.ackBytes(chunk->size());
            // Checked before received grows, since the offset needed is that of the chunk's first
            // byte.
            if (!spotCheck(*chunk, t->first + t->received))
                throw std::runtime_error("wrong bytes at " + std::to_string(t->first + t->received));
            t->received += chunk->size();
            if (t->sink) {
                if (t->sink->write(*chunk) != chunk->size())
                    throw std::runtime_error("cannot write");
                // The time by which this many bytes should have been written at the slow rate.
                // 1,600,000 bytes are due at 50 ms; if 20 ms have passed, the consumer sleeps 30.
                // Working from the total keeps one late wake-up from slowing all that follows.
                const qint64 dueMs = qint64(double(t->received) * 1000.0 / kSlowWriteBytesPerSecond);
                const qint64 ahead = dueMs - clock.elapsed();
                // Suspends this coroutine only; the event loop goes on serving the other transfer
                // while this one asks for no further chunk.
                if (ahead > 0)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(ahead));
            }
        }
        if (t->received != t->last - t->first + 1)
            throw std::runtime_error("short body");
    } catch (const std::exception &e) {
        // An exception may carry no text, and an empty error would count as success.
        t->error = QString::fromUtf8(e.what());
        if (t->error.isEmpty())
            t->error = QStringLiteral("failed");
    }
    if (--*pending == 0)
        loop->quit();
}

// Runs one scenario and prints one line of key=value fields for ours() to read. Exits with 2 for
// missing certificates, 4 for a sink that cannot be opened and 5 when a transfer failed.
int client(const QString &scenario, quint16 port, const QString &certs, qint64 size)
{
    if (!TestCertificates::loadSharedFrom(certs))
        return 2;
    TestCertificates::installTrust();
    auto &transport = ChunkedDownloadTransport::shared();
    const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(port);

    // Filled completely before any coroutine starts: they hold pointers to the elements, which a
    // growing vector would move.
    std::vector<Transfer> transfers;
    // Declared before the files, so that they are closed before the folder is removed.
    QTemporaryDir sinkDir;
    std::vector<std::unique_ptr<QFile>> sinks;
    if (scenario == QLatin1String("one")) {
        transfers.emplace_back(transport.slotInstance(0), QUrl(origin + kUncapped), 0, size - 1);
    } else if (scenario == QLatin1String("four")) {
        // The last range takes what the division leaves over: a size of 1,027 gives 0-255,
        // 256-511, 512-767 and 768-1026.
        const qint64 part = size / 4;
        for (int i = 0; i < 4; ++i)
            transfers.emplace_back(transport.slotInstance(i), QUrl(origin + kCapped), i * part,
                                   i == 3 ? size - 1 : (i + 1) * part - 1);
    } else {
        // Any other scenario name ends up here. At the default size each transfer is 128 MiB,
        // which takes about 4.2 seconds at the slow rate.
        const qint64 part = size / 4;
        for (int i = 0; i < kSlowTransfers; ++i) {
            sinks.push_back(std::make_unique<QFile>(sinkDir.filePath(QStringLiteral("part-%1").arg(i))));
            if (!sinks.back()->open(QIODevice::WriteOnly))
                return 4;
            transfers.emplace_back(transport.slotInstance(i), QUrl(origin + kUncapped), i * part, (i + 1) * part - 1,
                                   sinks.back().get());
        }
    }

    // The process's base is that of a client that has used TLS already: one small request on the
    // slot no scenario uses loads the TLS library and its trust store first.
    {
        QNetworkRequest warm = makeRequest(QUrl(origin + kUncapped), ChunkedDownloadSlot::kRequestTimeoutMs);
        setRequestMethod(warm, "HEAD");
        QEventLoop loop;
        // The pointers and the request are parameters, not captures: parameters live in the
        // coroutine's frame, while captures would die with the temporary lambda at the end of this
        // statement, before the coroutine resumes.
        [](ChunkedDownloadTransport *t, QNetworkRequest r, QEventLoop *l) -> QCoro::Task<void> {
            try {
                // A failure is ignored here, as the transfers that follow report their own; the
                // loop is left either way.
                co_await t->performHead(std::move(r), ChunkedDownloadTransport::kSlotCount - 1);
            } catch (...) {
            }
            l->quit();
        }(&transport, warm, &loop);
        loop.exec();
    }
    // Read just before the peak is reset, so that peak minus base is what the transfers added.
    const qint64 baseKiB = procStatusKiB("VmRSS:");
    // Peak RSS from here on (resets VmHWM to the current RSS).
    {
        // QFile buffers the write, so it reaches the kernel when the file closes at the end of
        // this block, before the transfers start.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    // This figure leaves start-up out. ours() does not use it and takes the CPU time of the whole
    // process instead.
    const double cpuBefore = cpuSecondsNow();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    int pending = int(transfers.size());
    for (auto &t : transfers)
        run(&t, &pending, &loop);
    // If every transfer has already ended, quit() was called before the loop ran and had no
    // effect, so exec() would never return.
    if (pending > 0)
        loop.exec();
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu = cpuSecondsNow() - cpuBefore;
    const qint64 peakKiB = procStatusKiB("VmHWM:");

    qint64 bytes = 0;
    QStringList errors;
    for (const auto &t : transfers) {
        bytes += t.received;
        // Blanks separate the fields of the output line, so "status 404" is sent as "status_404".
        if (!t.error.isEmpty())
            errors << t.error.simplified().replace(QLatin1Char(' '), QLatin1Char('_'));
    }
    printf("bytes=%lld seconds=%.4f cpu=%.4f base=%lld peak=%lld errors=%s\n", bytes, seconds, cpu, baseKiB, peakKiB,
           errors.isEmpty() ? "none" : qPrintable(errors.join(QLatin1Char(','))));
    fflush(stdout);
    for (auto *slot : transport.slotList())
        slot->shutDown();
    return errors.isEmpty() ? 0 : 5;
}

// ---- the bench

struct Figures {
    // Kept as double, so that the rates and ratios below are not integer divisions.
    double bytes = 0;
    double seconds = 0;
    double cpu = 0;
    qint64 rssKiB = 0;     // peak (ours: of the process; curl: the largest of its processes)
    qint64 rssSumKiB = 0;  // curl: the peaks of all its processes together
    qint64 baseKiB = 0;    // ours only
    qint64 switches = 0;
    // When set, the other figures mean nothing; medianOf() and printRow() look at it first.
    QString error;
    double throughput() const { return seconds > 0 ? bytes / seconds : 0; }
};

// main and bench() fill these in before the first client starts; the functions below read them on
// every run.
QString self;
QString certsDir;
QString curlPath = QStringLiteral("/usr/bin/curl");
QString aria2cPath = QStringLiteral("/usr/bin/aria2c");
quint16 serverPort = 0;
qint64 fileSize = 512 * MiB;

// Starts this same program in client mode and combines two sources: CPU time and context switches
// come from the finished process, the rest from the line it printed.
Figures ours(const QString &scenario)
{
    Child child = spawn({self, QStringLiteral("--client"), scenario, QStringLiteral("--port"), QString::number(serverPort),
                         QStringLiteral("--certs"), certsDir, QStringLiteral("--bytes"), QString::number(fileSize)});
    const Finished f = finish(child);
    const auto v = fields(f.output);
    Figures out;
    out.bytes = v.value("bytes").toDouble();
    out.seconds = v.value("seconds").toDouble();
    out.cpu = f.cpuSeconds; // the whole process, as for the other clients
    out.switches = f.switches;
    out.baseKiB = v.value("base").toLongLong();
    out.rssKiB = v.value("peak").toLongLong();
    // A client that died before printing has no errors field, so the text falls back to its exit
    // status.
    if (f.status != 0 || v.value("errors") != "none")
        out.error = QString::fromLatin1(v.value("errors", "exit status " + QByteArray::number(f.status)));
    return out;
}

struct CurlJob {
    CurlJob(QString path, qint64 first, qint64 last, QString output = QStringLiteral("/dev/null"), QString limitRate = {})
        : path(std::move(path)), first(first), last(last), output(std::move(output)), limitRate(std::move(limitRate))
    {
    }
    QString path;
    qint64 first;
    qint64 last;
    QString output;
    // Empty for no limit; otherwise passed to curl as it is, in bytes per second.
    QString limitRate;
};

// Starts every job before waiting for the first, so that they run in parallel, then adds their
// figures up. Four jobs of 100 MB, the slowest taking 5 s, count as 400 MB in 5 s, or 80 MB/s.
Figures curls(const std::vector<CurlJob> &jobs)
{
    std::vector<Child> children;
    for (const auto &job : jobs) {
        // The options match what our client asks for: the same range and no compression. --noproxy
        // keeps a proxy set in the environment out of the loopback path, and the -w line has the
        // key=value form that fields() reads.
        QStringList args{curlPath,
                         QStringLiteral("-sS"),
                         QStringLiteral("--http1.1"),
                         QStringLiteral("--noproxy"),
                         QStringLiteral("*"),
                         QStringLiteral("--cacert"),
                         QDir(certsDir).filePath(QStringLiteral("ca.pem")),
                         QStringLiteral("-H"),
                         QStringLiteral("Accept-Encoding: identity"),
                         QStringLiteral("-r"),
                         QStringLiteral("%1-%2").arg(job.first).arg(job.last),
                         QStringLiteral("-o"),
                         job.output,
                         QStringLiteral("-w"),
                         QStringLiteral("bytes=%{size_download} seconds=%{time_total} status=%{http_code}\\n")};
        if (!job.limitRate.isEmpty())
            args << QStringLiteral("--limit-rate") << job.limitRate;
        args << QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort).arg(job.path);
        children.push_back(spawn(args));
    }
    Figures out;
    for (auto &child : children) {
        const Finished f = finish(child);
        const auto v = fields(f.output);
        out.bytes += v.value("bytes").toDouble();
        // The slowest of the parallel transfers, each timed by curl from its own start.
        out.seconds = std::max(out.seconds, v.value("seconds").toDouble());
        out.cpu += f.cpuSeconds;
        out.switches += f.switches;
        out.rssKiB = std::max(out.rssKiB, f.maxRssKiB);
        out.rssSumKiB += f.maxRssKiB;
        // Without --fail curl exits with 0 even on an HTTP error, so the status is checked too.
        if (f.status != 0 || v.value("status") != "206")
            out.error = QStringLiteral("curl: exit status %1, HTTP %2").arg(f.status).arg(QString::fromLatin1(v.value("status")));
    }
    return out;
}

// One aria2c fetching the whole file over four connections.
Figures aria2c(const QString &path, const QString &folder)
{
    const QString name = QStringLiteral("aria2c-out");
    QFile::remove(QDir(folder).filePath(name));
    // With -q aria2c reports no figures, so its time is taken from outside and includes process
    // start-up, which the seconds of our client leave out.
    QElapsedTimer wall;
    wall.start();
    // -k1M lets aria2c split small ranges; with its larger default a small file would get fewer
    // than four connections. --no-conf shuts out the user's settings, and without preallocation no
    // time goes into reserving the file.
    Child child = spawn({aria2cPath, QStringLiteral("-q"), QStringLiteral("-x4"), QStringLiteral("-s4"),
                         QStringLiteral("-k1M"), QStringLiteral("--file-allocation=none"),
                         QStringLiteral("--allow-overwrite=true"), QStringLiteral("--auto-file-renaming=false"),
                         QStringLiteral("--no-conf=true"), QStringLiteral("--all-proxy="),
                         QStringLiteral("--ca-certificate=") + QDir(certsDir).filePath(QStringLiteral("ca.pem")),
                         QStringLiteral("--header=Accept-Encoding: identity"), QStringLiteral("-d"), folder,
                         QStringLiteral("-o"), name, QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort).arg(path)});
    const Finished f = finish(child);
    Figures out;
    out.seconds = wall.nsecsElapsed() / 1e9;
    // Taken from the file on disk; a missing file counts as 0 bytes and fails the size check
    // below.
    out.bytes = double(QFileInfo(QDir(folder).filePath(name)).size());
    out.cpu = f.cpuSeconds;
    out.switches = f.switches;
    out.rssKiB = f.maxRssKiB;
    QFile::remove(QDir(folder).filePath(name));
    if (f.status != 0 || qint64(out.bytes) != fileSize)
        out.error = QStringLiteral("aria2c: exit status %1, %2 bytes").arg(f.status).arg(qint64(out.bytes));
    return out;
}

// One failed run makes the whole result a failure. Otherwise the runs are ordered by throughput
// and the middle one is returned entire, so its CPU and memory figures are from that run and not
// medians of their own. Of two runs the faster is taken.
Figures medianOf(std::vector<Figures> all)
{
    for (const auto &f : all)
        if (!f.error.isEmpty())
            return f;
    std::sort(all.begin(), all.end(), [](const Figures &a, const Figures &b) { return a.throughput() < b.throughput(); });
    return all[all.size() / 2];
}

// Runs every client once per run, each run starting with the next client in turn, and returns the
// median of each.
std::vector<Figures> interleaved(int runs, const std::vector<std::function<Figures()>> &clients)
{
    std::vector<std::vector<Figures>> all(clients.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t k = 0; k < clients.size(); ++k) {
            // With three clients, run 0 goes 0, 1, 2 and run 1 goes 1, 2, 0. Results are filed
            // under the client's own index, so callers can rely on the order of the list they
            // passed.
            const size_t which = (size_t(run) + k) % clients.size();
            all[which].push_back(clients[which]());
        }
    }
    std::vector<Figures> out;
    for (auto &figures : all)
        out.push_back(medianOf(std::move(figures)));
    return out;
}

// Scales a total to one GiB: 0.5 s of CPU for 256 MiB is 2 s per GiB. Gives 0 when nothing was
// fetched.
double perGiB(double value, const Figures &f)
{
    return f.bytes > 0 ? value / (f.bytes / double(1024 * MiB)) : 0.0;
}

void printRow(const char *who, const Figures &f)
{
    if (!f.error.isEmpty()) {
        printf("  %-26s FAILED: %s\n", who, qPrintable(f.error));
        return;
    }
    printf("  %-26s %8.1f MB/s  %7.2f s  cpu %6.2f s (%5.2f s/GiB)  %7.0f switches/GiB  peak RSS %7.1f MiB", who,
           f.throughput() / 1e6, f.seconds, f.cpu, perGiB(f.cpu, f), perGiB(double(f.switches), f), f.rssKiB / 1024.0);
    // Only our clients report a base; the others leave it at 0.
    if (f.baseKiB > 0)
        printf(" (base %.1f MiB, +%.1f MiB)", f.baseKiB / 1024.0, (f.rssKiB - f.baseKiB) / 1024.0);
    // True only for several curls together: for a single one the sum equals the peak, and the
    // other clients leave the sum at 0.
    if (f.rssSumKiB > f.rssKiB)
        printf(" (all processes %.1f MiB)", f.rssSumKiB / 1024.0);
    printf("\n");
}

// Meeting the goal exactly counts as met. A value that is not a number fails both comparisons and
// so is reported as not met.
bool ratio(const char *what, double value, double goal, bool atLeast)
{
    const bool met = atLeast ? value >= goal : value <= goal;
    printf("  %-50s %6.3f  (goal %s %.2f) %s\n", what, value, atLeast ? ">=" : "<=", goal, met ? "met" : "NOT MET");
    return met;
}

// Returns 0 only when every transfer that enters a ratio worked and every goal was met, so a
// script can use the exit status.
int bench(int runs)
{
    if (access(QFile::encodeName(curlPath).constData(), X_OK) != 0) {
        fprintf(stderr, "bench_transfer: no curl at %s (Debian package \"curl\")\n", qPrintable(curlPath));
        return 1;
    }
    if (access(QFile::encodeName(aria2cPath).constData(), X_OK) != 0) {
        fprintf(stderr, "bench_transfer: no aria2c at %s (Debian package \"aria2\")\n", qPrintable(aria2cPath));
        return 1;
    }
    const auto &certs = TestCertificates::shared();
    certsDir = certs.directory();
    QTemporaryDir work;
    // The server's input stays open in this process, because its closing is the signal for the
    // server to end.
    Child server = spawn({self, QStringLiteral("--serve"), QStringLiteral("--certs"), certsDir, QStringLiteral("--bytes"),
                          QString::number(fileSize)},
                         /*keepStdin*/ true, work.filePath(QStringLiteral("server.log")));
    // Waits for the server's first line. An empty or unreadable one converts to 0, which is taken
    // as a failed start.
    serverPort = quint16(readLine(server.out).toUInt());
    if (!serverPort) {
        fprintf(stderr, "bench_transfer: the server did not start\n");
        return 1;
    }
    printf("Transfers over loopback HTTPS from the fake service (its own process, port %u), %lld MiB of\n"
           "deterministic content; %d run(s) each, medians; our client runs in a fresh process per run.\n\n",
           unsigned(serverPort), fileSize / MiB, runs);

    bool allMet = true;
    const qint64 part = fileSize / 4;

    printf("(a) one range of the whole file, uncapped\n");
    const auto runA = interleaved(runs, {[] { return ours(QStringLiteral("one")); },
                                         [] { return curls({CurlJob(kUncapped, 0, fileSize - 1)}); }});
    // Results come in the order of the clients passed in: ours first, then the tools it is
    // compared with.
    const Figures &a = runA[0];
    const Figures &ac = runA[1];
    printRow("one slot", a);
    printRow("one curl", ac);

    printf("\n(b) four ranges, each connection capped at %lld MB/s\n", kCapBytesPerSecond / 1'000'000);
    const QString ariaFolder = work.path();
    const auto runB = interleaved(runs, {[] { return ours(QStringLiteral("four")); },
                                         [part] {
                                             // The same four ranges as the "four" scenario in
                                             // client(); the two must be changed together for the
                                             // comparison to hold.
                                             std::vector<CurlJob> jobs;
                                             for (int i = 0; i < 4; ++i)
                                                 jobs.emplace_back(kCapped, i * part, i == 3 ? fileSize - 1 : (i + 1) * part - 1);
                                             return curls(jobs);
                                         },
                                         [ariaFolder] { return aria2c(kCapped, ariaFolder); }});
    const Figures &b = runB[0];
    const Figures &bc = runB[1];
    const Figures &ba = runB[2];
    printRow("four slots", b);
    printRow("four curls", bc);
    printRow("aria2c -x4 -s4", ba);

    printf("\n(c) %d ranges of %lld MiB, the consumer writing each to disk at %.0f MB/s\n", kSlowTransfers, part / MiB,
           kSlowWriteBytesPerSecond / 1e6);
    const auto runC = interleaved(runs, {[] { return ours(QStringLiteral("slow")); },
                                         [&work, part] {
                                             // curl is held to the rate of our slow consumer, on
                                             // the same two quarters of the file, and writes to
                                             // disk as well.
                                             std::vector<CurlJob> jobs;
                                             for (int i = 0; i < kSlowTransfers; ++i)
                                                 jobs.emplace_back(kUncapped, i * part, (i + 1) * part - 1,
                                                                   work.filePath(QStringLiteral("curl-%1").arg(i)),
                                                                   QString::number(qint64(kSlowWriteBytesPerSecond)));
                                             return curls(jobs);
                                         }});
    const Figures &c = runC[0];
    printRow("slow consumer, our slots", c);
    printRow("curl --limit-rate", runC[1]);

    printf("\nRatios\n");
    // The curl of (c) is left out because no ratio uses it; its row alone shows a failure.
    // Stopping here also avoids dividing by the zero figures of a failed client.
    const bool failed = !a.error.isEmpty() || !ac.error.isEmpty() || !b.error.isEmpty() || !bc.error.isEmpty()
        || !ba.error.isEmpty() || !c.error.isEmpty();
    if (failed) {
        printf("  a transfer failed; no ratios\n");
        allMet = false;
    } else {
        // Per byte is enough for a ratio, as the factor for GiB cancels out.
        auto cpuPerByte = [](const Figures &f) { return f.cpu / f.bytes; };
        auto switchesPerByte = [](const Figures &f) { return double(f.switches) / f.bytes; };
        // &= always evaluates its right side, so each ratio is printed even after an earlier goal
        // was missed.
        allMet &= ratio("(a) throughput, one slot / one curl", a.throughput() / ac.throughput(), 0.9, true);
        allMet &= ratio("(a) CPU per GiB, one slot / one curl", cpuPerByte(a) / cpuPerByte(ac), 1.3, false);
        allMet &= ratio("(a) switches per GiB, one slot / one curl", switchesPerByte(a) / switchesPerByte(ac), 10, false);
        // Printed without a goal, since the same cap holds both sides back.
        printf("  %-50s %6.3f\n", "(b) throughput, four slots / four curls", b.throughput() / bc.throughput());
        allMet &= ratio("(b) CPU per GiB, four slots / four curls", cpuPerByte(b) / cpuPerByte(bc), 1.2, false);
        allMet &= ratio("(b) CPU per GiB, four slots / aria2c", cpuPerByte(b) / cpuPerByte(ba), 1.2, false);
        allMet &= ratio("(b) switches per GiB, four slots / four curls", switchesPerByte(b) / switchesPerByte(bc), 10, false);
        // A base of 30 MiB and a peak of 39 MiB leave 9 MiB for two transfers, or 4.5 each, which
        // is within the goal.
        allMet &= ratio("(c) peak RSS above base per transfer, MiB", (c.rssKiB - c.baseKiB) / 1024.0 / kSlowTransfers,
                        5.5, false);
        printf("  %-50s %6.3f\n", "(a) peak RSS above base, MiB", (a.rssKiB - a.baseKiB) / 1024.0);
        printf("  %-50s %6.3f\n", "(b) peak RSS above base per transfer, MiB", (b.rssKiB - b.baseKiB) / 1024.0 / 4);
    }

    // Must come before finish(), which would otherwise wait for a server that is itself waiting
    // for its input to close.
    close(server.in); // the server ends when its input closes
    finish(server);
    return allMet ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Gives the argument after the name, or the fallback when the name is absent or comes last.
    auto value = [&](const QString &name, const QString &fallback = {}) {
        const int i = int(args.indexOf(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    // The exact size a child process is given by its parent; --size below is the same setting in
    // MiB for a run by hand.
    if (args.contains(QStringLiteral("--bytes")))
        fileSize = value(QStringLiteral("--bytes")).toLongLong();
    // Server and client are modes of this one program, so they branch off before anything the
    // bench itself needs.
    if (args.contains(QStringLiteral("--serve")))
        return serve(value(QStringLiteral("--certs")), fileSize);
    if (args.contains(QStringLiteral("--client")))
        return client(value(QStringLiteral("--client")), quint16(value(QStringLiteral("--port")).toUInt()),
                      value(QStringLiteral("--certs")), fileSize);

    // The full path, so that children start whatever the current folder or PATH is.
    self = QCoreApplication::applicationFilePath();
    if (args.contains(QStringLiteral("--size")))
        fileSize = value(QStringLiteral("--size")).toLongLong() * MiB;
    curlPath = value(QStringLiteral("--curl"), curlPath);
    aria2cPath = value(QStringLiteral("--aria2c"), aria2cPath);
    // Text that is not a number becomes 0 and is raised to 1, so medianOf() never gets an empty
    // list.
    const int runs = std::max(1, value(QStringLiteral("--runs"), QStringLiteral("1")).toInt());
    // Leaves each quarter at least 1 MiB. A --size that is not a number becomes 0 and ends here
    // too.
    if (fileSize < 4 * MiB) {
        fprintf(stderr, "usage: bench_transfer [--runs N] [--size MiB (at least 4)] [--curl PATH] [--aria2c PATH]\n");
        return 2;
    }
    return bench(runs);
}
