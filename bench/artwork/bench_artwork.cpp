// Loading large posters (3000 × 4500 JPEG) through the artwork pipeline at the card's pixel limit,
// served over TLS on loopback by the fake service in this (the parent) process, against the
// pipeline's own scaled decode of the same files read from disk, on as many threads as the pipeline
// decodes on, keeping its thumbnails in the same cache. Every run is a fresh child process, so its
// figures are the whole process's own: peak memory is VmHWM (getrusage's ru_maxrss would carry the
// parent's size over fork and exec), CPU is user plus system time. Runs are interleaved and medians
// printed. Goals: the pipeline's wall time at most 1.3× the scaled decode's; its peak at most the
// cache's 96 MiB plus 64 MiB, and no higher for twice the posters.
//
//   bench_artwork [--count N] [--runs R] [--posters DIR] [--trace]
//
// --trace samples the pipeline child's resident size every millisecond and prints, for its highest
// sample, what the cache and the allocator held then.
#include "ArtworkCache.h"
#include "Async.h"
#include "FakeService.h"
#include "TestCertificates.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThreadPool>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace mirvelta;

namespace {

constexpr QSize posterSize(3000, 4500);
constexpr int cardPixels = ArtworkCache::ordinaryPixels;

QString posterName(int i) { return QStringLiteral("poster-%1.jpg").arg(i, 3, 10, QLatin1Char('0')); }

// A poster with gradients, shapes, a title band and fine grain, so that it compresses like a photo.
QByteArray drawPoster(int i)
{
    QImage image(posterSize, QImage::Format_RGB32);
    QRandomGenerator random(quint32(1000 + i));
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, posterSize.width() * 0.4, posterSize.height());
        g.setColorAt(0, QColor::fromHsv(int(random.bounded(360)), 160, 200));
        g.setColorAt(1, QColor::fromHsv(int(random.bounded(360)), 200, 40));
        p.fillRect(image.rect(), g);
        for (int k = 0; k < 60; ++k) {
            QColor c = QColor::fromHsv(int(random.bounded(360)), 120 + int(random.bounded(120)), 100 + int(random.bounded(155)));
            c.setAlpha(40 + int(random.bounded(80)));
            p.setBrush(c);
            p.setPen(Qt::NoPen);
            const qreal r = 80 + random.bounded(700);
            p.drawEllipse(QPointF(random.bounded(posterSize.width()), random.bounded(posterSize.height())), r, r);
        }
        // A band of hard-edged blocks where a title would stand (drawing text would need a window system).
        p.setBrush(QColor(255, 255, 255, 230));
        for (qreal x = 300; x < posterSize.width() - 300;) {
            const qreal w = 60 + random.bounded(200);
            p.drawRect(QRectF(x, posterSize.height() * 0.74, w, 120 + random.bounded(180)));
            x += w + 40 + random.bounded(80);
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(17)) - 8;
            const QRgb px = line[x];
            line[x] = qRgb(qBound(0, qRed(px) + n, 255), qBound(0, qGreen(px) + n, 255), qBound(0, qBlue(px) + n, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

bool ensurePosters(const QString &folder, int count)
{
    QDir().mkpath(folder);
    QList<int> missing;
    for (int i = 0; i < count; ++i)
        if (!QFile::exists(QDir(folder).filePath(posterName(i))))
            missing.append(i);
    if (missing.isEmpty())
        return true;
    std::fprintf(stderr, "drawing %lld posters of %dx%d into %s (once)\n", qlonglong(missing.size()), posterSize.width(),
                 posterSize.height(), qPrintable(folder));
    QThreadPool pool;
    pool.setMaxThreadCount(6);
    std::atomic<bool> ok = true;
    for (int i : missing) {
        pool.start([i, folder, &ok] {
            const QByteArray bytes = drawPoster(i);
            QFile file(QDir(folder).filePath(posterName(i) + QStringLiteral(".part")));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                ok = false;
                return;
            }
            file.close();
            if (!file.rename(QDir(folder).filePath(posterName(i))))
                ok = false;
        });
    }
    pool.waitForDone();
    return ok;
}

// --- Measuring inside a child ---

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); 0 when absent.
qint64 statusKb(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The resident size from /proc/self/statm, cheap enough to read every millisecond.
qint64 residentKb()
{
    static const long pageKb = sysconf(_SC_PAGESIZE) / 1024;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long size = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return read == 2 ? resident * pageKb : 0;
}

double cpuMs()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// What was held at the highest resident sample (all KiB).
struct Snapshot {
    qint64 residentKb = 0;
    qint64 cacheKb = 0;     // decoded thumbnails in the image cache
    qint64 heapInUseKb = 0; // allocated from the arenas, not counting mapped chunks
    qint64 heapFreeKb = 0;  // free but kept in the arenas
    qint64 mappedKb = 0;    // chunks mapped on their own (large allocations)
    int arenas = 0;
};

class Sampler {
public:
    void start()
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                const qint64 rss = residentKb();
                if (rss > m_peak.residentKb) {
                    Snapshot s;
                    s.residentKb = rss;
                    s.cacheKb = ArtworkCache::images().totalCost() / 1024;
                    const struct mallinfo2 m = mallinfo2();
                    s.heapInUseKb = qint64(m.uordblks / 1024);
                    s.heapFreeKb = qint64(m.fordblks / 1024);
                    s.mappedKb = qint64(m.hblkhd / 1024);
                    s.arenas = countArenas();
                    m_peak = s;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    Snapshot stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    // malloc_info lists one <heap> per arena.
    static int countArenas()
    {
        char *text = nullptr;
        size_t size = 0;
        std::FILE *f = open_memstream(&text, &size);
        if (!f)
            return 0;
        malloc_info(0, f);
        std::fclose(f);
        const int n = int(QByteArray(text, qsizetype(size)).count("<heap nr="));
        std::free(text);
        return n;
    }

    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    Snapshot m_peak;
};

void printResult(double wallMs, double cpu, qint64 baseKb, int loaded, const std::optional<Snapshot> &trace)
{
    std::printf("RESULT %.1f %.1f %lld %lld %d\n", wallMs, cpu, qlonglong(statusKb("VmHWM")), qlonglong(baseKb), loaded);
    if (trace)
        std::printf("PEAK %lld %lld %lld %lld %lld %d\n", qlonglong(trace->residentKb), qlonglong(trace->cacheKb),
                    qlonglong(trace->heapInUseKb), qlonglong(trace->heapFreeKb), qlonglong(trace->mappedKb),
                    trace->arenas);
    std::fflush(stdout);
}

bool thumbnailFits(const QImage &image) { return !image.isNull() && qMax(image.width(), image.height()) == cardPixels; }

// --- The children ---

QCoro::Task<void> loadOne(QUrl url, int *pending, int *loaded, QEventLoop *loop)
{
    const QList<QUrl> candidates{url};
    const auto image = co_await ArtworkCache::image(candidates, cardPixels, false);
    if (image && thumbnailFits(*image))
        ++*loaded;
    if (--*pending == 0)
        loop->quit();
}

// Every poster asked for at once, the way a grid of cards asks, through the pipeline.
int runPipeline(quint16 port, int count, bool trace)
{
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i)
        urls.append(QUrl(QStringLiteral("https://127.0.0.1:%1/posters/%2").arg(port).arg(posterName(i))));
    // The session, its network thread and the cache exist before the work starts, as in the
    // running program.
    ArtworkCache::session();
    ArtworkCache::images();
    const qint64 baseKb = statusKb("VmRSS");
    Sampler sampler;
    if (trace)
        sampler.start();
    const double cpuBefore = cpuMs();
    QElapsedTimer wall;
    wall.start();
    int pending = count;
    int loaded = 0;
    QEventLoop loop;
    for (const QUrl &url : urls)
        detach(loadOne(url, &pending, &loaded, &loop));
    if (pending > 0)
        loop.exec();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const double cpu = cpuMs() - cpuBefore;
    std::optional<Snapshot> peak;
    if (trace)
        peak = sampler.stop();
    printResult(wallMs, cpu, baseKb, loaded, peak);
    return loaded == count ? 0 : 1;
}

// The same files read from disk and decoded by the pipeline's own decode into the same cache, on
// as many threads as the pipeline decodes on: the pipeline's work without the network.
int runScaled(const QString &folder, int count)
{
    ArtworkCache::images();
    const qint64 baseKb = statusKb("VmRSS");
    const double cpuBefore = cpuMs();
    QElapsedTimer wall;
    wall.start();
    std::atomic<int> loaded = 0;
    QThreadPool pool;
    pool.setMaxThreadCount(ArtworkCache::decodeThreadCount());
    for (int i = 0; i < count; ++i) {
        pool.start([i, folder, &loaded] {
            QFile file(QDir(folder).filePath(posterName(i)));
            if (!file.open(QIODevice::ReadOnly))
                return;
            const auto card = ArtworkCache::decodeThumbnail(file.readAll(), cardPixels);
            if (!card || !thumbnailFits(*card))
                return;
            ArtworkCache::images().insert(QString::number(i), *card);
            ++loaded;
        });
    }
    pool.waitForDone();
    printResult(double(wall.nsecsElapsed()) / 1e6, cpuMs() - cpuBefore, baseKb, loaded, std::nullopt);
    return loaded == count ? 0 : 1;
}

// --- The parent ---

struct Usage {
    double wallMs = 0;
    double cpuMs = 0;
    qint64 peakKb = 0;
    qint64 baseKb = 0;
    int loaded = 0;
    std::optional<Snapshot> peak;
};

std::optional<Usage> runChild(const QStringList &args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(), args);
    // The service answers on this thread's loop while the child runs.
    loop.exec();
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    std::optional<Usage> result;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() == 6 && f[0] == QLatin1String("RESULT")) {
            Usage u;
            u.wallMs = f[1].toDouble();
            u.cpuMs = f[2].toDouble();
            u.peakKb = f[3].toLongLong();
            u.baseKb = f[4].toLongLong();
            u.loaded = f[5].toInt();
            result = u;
        } else if (f.size() == 7 && f[0] == QLatin1String("PEAK") && result) {
            Snapshot s;
            s.residentKb = f[1].toLongLong();
            s.cacheKb = f[2].toLongLong();
            s.heapInUseKb = f[3].toLongLong();
            s.heapFreeKb = f[4].toLongLong();
            s.mappedKb = f[5].toLongLong();
            s.arenas = f[6].toInt();
            result->peak = s;
        }
    }
    if (!result)
        std::fprintf(stderr, "child %s gave no result (exit %d)\n", qPrintable(args.join(QLatin1Char(' '))),
                     child.exitCode());
    return result;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mib(double kb) { return kb / 1024; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    auto option = [&args](const QString &name, const QString &fallback) {
        const auto at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const int count = option(QStringLiteral("--count"), QStringLiteral("200")).toInt();
    const int runs = qMax(1, option(QStringLiteral("--runs"), QStringLiteral("3")).toInt());
    const QString folder = option(QStringLiteral("--posters"), QStringLiteral(MIRVELTA_BENCH_POSTERS));
    const QString phase = option(QStringLiteral("--phase"), QString());
    const bool trace = args.contains(QStringLiteral("--trace"));

    if (phase == QLatin1String("pipeline")) {
        if (!test::TestCertificates::loadSharedFrom(option(QStringLiteral("--certificates"), QString())))
            return 2;
        test::TestCertificates::installTrust();
        return runPipeline(quint16(option(QStringLiteral("--port"), QStringLiteral("0")).toUInt()), count, trace);
    }
    if (phase == QLatin1String("scaled"))
        return runScaled(folder, count);

    if (count < 1 || !ensurePosters(folder, count))
        return 1;
    qint64 totalBytes = 0;
    for (int i = 0; i < count; ++i)
        totalBytes += QFileInfo(QDir(folder).filePath(posterName(i))).size();

    test::FakeService service;
    if (!service.listen())
        return 1;
    // Read per request, so that the service does not hold every poster at once.
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(posterName(i));
        service.route("GET", QStringLiteral("/posters/") + posterName(i), [path](const test::FakeService::Request &) {
            QFile file(path);
            test::FakeService::Response r;
            if (!file.open(QIODevice::ReadOnly))
                return test::FakeService::Response::empty(404);
            r.body = file.readAll();
            r.header("Content-Type", "image/jpeg");
            return r;
        });
    }
    const QString certificates = test::TestCertificates::shared().directory();
    const QStringList common{QStringLiteral("--posters"), folder, QStringLiteral("--port"), QString::number(service.port()),
                             QStringLiteral("--certificates"), certificates};

    const int half = qMax(1, count / 2);
    struct Way {
        QString name;
        QStringList args;
        int count;
        QList<Usage> runs;
    };
    QList<Way> ways{
        {QStringLiteral("scaled decode, %1 posters").arg(count), {QStringLiteral("--phase"), QStringLiteral("scaled")}, count, {}},
        {QStringLiteral("pipeline, %1 posters").arg(count), {QStringLiteral("--phase"), QStringLiteral("pipeline")}, count, {}},
        {QStringLiteral("pipeline, %1 posters").arg(half), {QStringLiteral("--phase"), QStringLiteral("pipeline")}, half, {}},
    };
    // Interleaved: each round runs every way once, starting one further along each time.
    for (int round = 0; round < runs; ++round) {
        for (int k = 0; k < ways.size(); ++k) {
            Way &way = ways[(round + k) % ways.size()];
            QStringList childArgs = way.args + QStringList{QStringLiteral("--count"), QString::number(way.count)} + common;
            if (trace)
                childArgs << QStringLiteral("--trace");
            const auto u = runChild(childArgs);
            if (!u)
                return 1;
            way.runs.append(*u);
        }
    }

    QTextStream out(stdout);
    out << QStringLiteral("%1 posters of %2x%3 JPEG (%4 MiB in all), card limit %5 px, %6 decode threads, %7 "
                          "interleaved runs (medians)\n")
               .arg(count)
               .arg(posterSize.width())
               .arg(posterSize.height())
               .arg(double(totalBytes) / (1 << 20), 0, 'f', 1)
               .arg(cardPixels)
               .arg(ArtworkCache::decodeThreadCount())
               .arg(runs);
    struct Row {
        double wall, cpu, peak, base;
    };
    auto summary = [](const Way &way) {
        QList<double> wall, cpu, peak, base;
        for (const Usage &u : way.runs) {
            wall << u.wallMs;
            cpu << u.cpuMs;
            peak << double(u.peakKb);
            base << double(u.baseKb);
        }
        return Row{median(wall), median(cpu), mib(median(peak)), mib(median(base))};
    };
    bool allLoaded = true;
    for (const Way &way : ways) {
        const Row r = summary(way);
        QStringList walls;
        for (const Usage &u : way.runs) {
            walls << QString::number(u.wallMs, 'f', 0);
            allLoaded = allLoaded && u.loaded == way.count;
        }
        out << QStringLiteral("%1  wall %2 ms (%3)  cpu %4 ms  peak %5 MiB (%6 MiB before the work)\n")
                   .arg(way.name, -26)
                   .arg(r.wall, 6, 'f', 0)
                   .arg(walls.join(QLatin1Char(' ')))
                   .arg(r.cpu, 6, 'f', 0)
                   .arg(r.peak, 6, 'f', 1)
                   .arg(r.base, 5, 'f', 1);
        for (const Usage &u : way.runs)
            if (u.peak)
                out << QStringLiteral("    at the highest sample: resident %1 MiB, cache %2 MiB, heap in use %3 MiB, "
                                      "heap free %4 MiB, mapped %5 MiB, %6 arenas\n")
                           .arg(mib(double(u.peak->residentKb)), 0, 'f', 1)
                           .arg(mib(double(u.peak->cacheKb)), 0, 'f', 1)
                           .arg(mib(double(u.peak->heapInUseKb)), 0, 'f', 1)
                           .arg(mib(double(u.peak->heapFreeKb)), 0, 'f', 1)
                           .arg(mib(double(u.peak->mappedKb)), 0, 'f', 1)
                           .arg(u.peak->arenas);
    }
    const Row scaled = summary(ways[0]);
    const Row pipeline = summary(ways[1]);
    const Row pipelineHalf = summary(ways[2]);
    const double cacheMiB = double(ArtworkCache::imageCostLimit) / (1 << 20);
    out << QStringLiteral("pipeline / scaled decode: wall %1 (goal <= 1.3)  cpu %2  peak %3\n")
               .arg(pipeline.wall / scaled.wall, 0, 'f', 2)
               .arg(pipeline.cpu / scaled.cpu, 0, 'f', 2)
               .arg(pipeline.peak / scaled.peak, 0, 'f', 2);
    out << QStringLiteral("pipeline peak %1 MiB against the cache's %2 MiB: %3 MiB above it (goal <= 64)\n")
               .arg(pipeline.peak, 0, 'f', 1)
               .arg(cacheMiB, 0, 'f', 0)
               .arg(pipeline.peak - cacheMiB, 0, 'f', 1);
    out << QStringLiteral("pipeline peak %1 posters / %2 posters: %3 (bounded by the cache whatever the count)\n")
               .arg(count)
               .arg(half)
               .arg(pipeline.peak / pipelineHalf.peak, 0, 'f', 3);
    out.flush();
    return allLoaded ? 0 : 1;
}
