// Loading 200 large posters (3000 × 4500 JPEG) through the artwork pipeline at the card's pixel
// limit, served by the fake service over TLS on loopback, against a plain full decode and scale of
// the same files. Each way runs in a fresh child process so that its peak memory is its own.
// Prints wall time, CPU time, peak RSS and the ratios. Goals: the pipeline's peak RSS is bounded
// by its 96 MiB cache plus a few decodes in flight whatever the count, and its wall time is at
// most half of the full decode's.
//
//   bench_artwork [--count N] [--posters DIR]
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

#include <sys/resource.h>

#include <atomic>
#include <cstdio>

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

struct Usage {
    double wallMs = 0;
    double cpuMs = 0;
    qint64 peakRssKb = 0;
    int loaded = 0;
};

Usage usageSince(const QElapsedTimer &wall)
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    Usage u;
    u.wallMs = double(wall.nsecsElapsed()) / 1e6;
    u.cpuMs = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
    u.peakRssKb = r.ru_maxrss;
    return u;
}

void printUsage(const Usage &u)
{
    std::printf("RESULT %.1f %.1f %lld %d\n", u.wallMs, u.cpuMs, qlonglong(u.peakRssKb), u.loaded);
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
int runPipeline(quint16 port, int count)
{
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i)
        urls.append(QUrl(QStringLiteral("https://127.0.0.1:%1/posters/%2").arg(port).arg(posterName(i))));
    QElapsedTimer wall;
    wall.start();
    int pending = count;
    int loaded = 0;
    QEventLoop loop;
    for (const QUrl &url : urls) {
        detach(loadOne(url, &pending, &loaded, &loop));
    }
    if (pending > 0)
        loop.exec();
    Usage u = usageSince(wall);
    u.loaded = loaded;
    printUsage(u);
    return loaded == count ? 0 : 1;
}

// The same files read and decoded whole, then scaled to the card's limit, on as many threads as
// the pipeline decodes on.
int runFullDecode(const QString &folder, int count)
{
    QElapsedTimer wall;
    wall.start();
    std::atomic<int> loaded = 0;
    QThreadPool pool;
    pool.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
    for (int i = 0; i < count; ++i) {
        pool.start([i, folder, &loaded] {
            QFile file(QDir(folder).filePath(posterName(i)));
            if (!file.open(QIODevice::ReadOnly))
                return;
            const QImage full = QImage::fromData(file.readAll());
            const QImage card = full.scaled(QSize(cardPixels, cardPixels), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            if (thumbnailFits(card))
                ++loaded;
        });
    }
    pool.waitForDone();
    Usage u = usageSince(wall);
    u.loaded = loaded;
    printUsage(u);
    return loaded == count ? 0 : 1;
}

// --- The parent ---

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
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() == 5 && f[0] == QLatin1String("RESULT")) {
            Usage u;
            u.wallMs = f[1].toDouble();
            u.cpuMs = f[2].toDouble();
            u.peakRssKb = f[3].toLongLong();
            u.loaded = f[4].toInt();
            return u;
        }
    }
    std::fprintf(stderr, "child %s gave no result (exit %d)\n", qPrintable(args.join(QLatin1Char(' '))), child.exitCode());
    return std::nullopt;
}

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
    const QString folder = option(QStringLiteral("--posters"), QStringLiteral(MIRVELTA_BENCH_POSTERS));
    const QString phase = option(QStringLiteral("--phase"), QString());

    if (phase == QLatin1String("pipeline")) {
        if (!test::TestCertificates::loadSharedFrom(option(QStringLiteral("--certificates"), QString())))
            return 2;
        test::TestCertificates::installTrust();
        return runPipeline(quint16(option(QStringLiteral("--port"), QStringLiteral("0")).toUInt()), count);
    }
    if (phase == QLatin1String("full"))
        return runFullDecode(folder, count);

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
    const auto pipelineHalf = runChild(QStringList{QStringLiteral("--phase"), QStringLiteral("pipeline"),
                                                   QStringLiteral("--count"), QString::number(half)} + common);
    const auto pipeline = runChild(QStringList{QStringLiteral("--phase"), QStringLiteral("pipeline"),
                                               QStringLiteral("--count"), QString::number(count)} + common);
    const auto full = runChild(QStringList{QStringLiteral("--phase"), QStringLiteral("full"), QStringLiteral("--count"),
                                           QString::number(count)} + common);
    if (!pipelineHalf || !pipeline || !full)
        return 1;

    QTextStream out(stdout);
    out << QStringLiteral("%1 posters of %2x%3 JPEG (%4 MiB in all), card limit %5 px, %6 threads\n")
               .arg(count)
               .arg(posterSize.width())
               .arg(posterSize.height())
               .arg(double(totalBytes) / (1 << 20), 0, 'f', 1)
               .arg(cardPixels)
               .arg(qMax(2, QThread::idealThreadCount()));
    auto row = [&out](const QString &name, const Usage &u) {
        out << QStringLiteral("%1  wall %2 ms  cpu %3 ms  peak rss %4 MiB  loaded %5\n")
                   .arg(name, -26)
                   .arg(u.wallMs, 9, 'f', 0)
                   .arg(u.cpuMs, 9, 'f', 0)
                   .arg(double(u.peakRssKb) / 1024, 7, 'f', 1)
                   .arg(u.loaded);
    };
    row(QStringLiteral("pipeline, %1 posters").arg(half), *pipelineHalf);
    row(QStringLiteral("pipeline, %1 posters").arg(count), *pipeline);
    row(QStringLiteral("full decode, %1 posters").arg(count), *full);
    out << QStringLiteral("ratios pipeline/full: wall %1 (goal <= 0.5)  cpu %2  peak rss %3\n")
               .arg(pipeline->wallMs / full->wallMs, 0, 'f', 3)
               .arg(pipeline->cpuMs / full->cpuMs, 0, 'f', 3)
               .arg(double(pipeline->peakRssKb) / full->peakRssKb, 0, 'f', 3);
    out << QStringLiteral("pipeline peak rss %1 posters / %2 posters: %3 (bounded: the cache holds at most 96 MiB)\n")
               .arg(count)
               .arg(half)
               .arg(double(pipeline->peakRssKb) / pipelineHalf->peakRssKb, 0, 'f', 3);
    out.flush();
    const bool ok = pipeline->loaded == count && full->loaded == count;
    return ok ? 0 : 1;
}
