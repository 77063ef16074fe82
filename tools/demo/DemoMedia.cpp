#include "DemoMedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

namespace mirvelta::demo {

namespace {

// A finished clip takes its place in one step, over whatever another demo may have put there, so
// that the service never finds it missing or half written.
void keep(const QString &part, const QString &output)
{
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(output).constData()) != 0)
        QFile::remove(part);
}

struct Cue {
    int from;
    int to;
    const char *text;
};

// Persian lines for the subtitle track (UTF-8).
const Cue cues[] = {
    {1, 4, "سلام، به نسخهٔ نمایشی خوش آمدید."},
    {5, 9, "این ویدیو دو زبان صدا دارد: فارسی و انگلیسی."},
    {10, 14, "زیرنویس را می‌توانید خاموش یا روشن کنید."},
    {15, 19, "پایان."},
};

QString stamp(int seconds, bool vtt)
{
    return QStringLiteral("00:00:%1%2000").arg(seconds, 2, 10, QLatin1Char('0')).arg(vtt ? QLatin1Char('.') : QLatin1Char(','));
}

struct Clip {
    const char *name;
    const char *source; // lavfi video source
    const char *subtitleCodec;
    int seconds;
};

const Clip clips[] = {
    {"feature.mp4", "testsrc2=size=854x480:rate=24", "mov_text", 20},
    {"feature.mkv", "testsrc2=size=854x480:rate=24", "srt", 20},
    {"episode.mp4", "smptehdbars=size=854x480:rate=24", "mov_text", 20},
    {"episode.mkv", "smptehdbars=size=854x480:rate=24", "srt", 20},
    {"trailer.mp4", "testsrc=size=854x480:rate=24", "mov_text", 12},
};

} // namespace

DemoMedia::DemoMedia(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder)) {}

DemoMedia::~DemoMedia()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    m_process->kill();
    m_process->waitForFinished(5000);
    QFile::remove(m_process->arguments().constLast());
}

QStringList DemoMedia::clipNames()
{
    QStringList out;
    for (const Clip &c : clips)
        out << QString::fromLatin1(c.name);
    return out;
}

QStringList DemoMedia::subtitleNames()
{
    return {QStringLiteral("feature.vtt"), QStringLiteral("episode.vtt"), QStringLiteral("trailer.vtt"),
            QStringLiteral("demo.srt")};
}

QString DemoMedia::clipsFolder() const
{
    return m_folder + QStringLiteral("/clips");
}

QString DemoMedia::subtitlesFolder() const
{
    return m_folder + QStringLiteral("/subs");
}

QByteArray DemoMedia::subtitleText(bool vtt)
{
    QByteArray out = vtt ? QByteArray("WEBVTT\n\n") : QByteArray();
    int n = 1;
    for (const Cue &cue : cues) {
        if (!vtt)
            out += QByteArray::number(n++) + '\n';
        out += stamp(cue.from, vtt).toLatin1() + " --> " + stamp(cue.to, vtt).toLatin1() + '\n';
        out += QByteArray(cue.text) + "\n\n";
    }
    return out;
}

void DemoMedia::writeSubtitles() const
{
    QDir().mkpath(subtitlesFolder());
    for (const QString &name : subtitleNames()) {
        const QString path = subtitlesFolder() + QLatin1Char('/') + name;
        if (QFileInfo(path).size() > 0)
            continue;
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(subtitleText(name.endsWith(QLatin1String(".vtt"))));
            file.commit();
        }
    }
}

QList<DemoMedia::Job> DemoMedia::missingJobs() const
{
    QList<Job> jobs;
    const QString srt = subtitlesFolder() + QStringLiteral("/demo.srt");
    for (const Clip &c : clips) {
        const QString out = clipsFolder() + QLatin1Char('/') + QString::fromLatin1(c.name);
        if (QFileInfo(out).size() > 0)
            continue;
        const QString seconds = QString::number(c.seconds);
        // Each process its own part file: demos started together may make the same clip at once.
        const QString part = out + QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid())
                             + QLatin1Char('.') + QFileInfo(out).suffix();
        const QStringList args = {
            QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QString::fromLatin1(c.source) + QStringLiteral(":duration=") + seconds,
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=") + seconds,
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=660:sample_rate=48000:duration=") + seconds,
            QStringLiteral("-i"), srt,
            QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
            QStringLiteral("-map"), QStringLiteral("2:a"), QStringLiteral("-map"), QStringLiteral("3:s"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-crf"), QStringLiteral("30"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"),
            QStringLiteral("-c:s"), QString::fromLatin1(c.subtitleCodec),
            QStringLiteral("-metadata:s:a:0"), QStringLiteral("language=per"),
            QStringLiteral("-metadata:s:a:0"), QStringLiteral("title=فارسی"),
            QStringLiteral("-metadata:s:a:1"), QStringLiteral("language=eng"),
            QStringLiteral("-metadata:s:a:1"), QStringLiteral("title=English"),
            QStringLiteral("-metadata:s:s:0"), QStringLiteral("language=per"),
            QStringLiteral("-movflags"), QStringLiteral("+faststart"),
            QStringLiteral("-shortest"), part};
        jobs << Job{out, args};
    }
    return jobs;
}

bool DemoMedia::isReady() const
{
    for (const QString &name : subtitleNames())
        if (QFileInfo(subtitlesFolder() + QLatin1Char('/') + name).size() == 0)
            return false;
    return missingJobs().isEmpty();
}

void DemoMedia::prepare()
{
    if (m_process)
        return;
    writeSubtitles();
    m_queue = missingJobs();
    runNext();
}

void DemoMedia::runNext()
{
    if (m_queue.isEmpty()) {
        emit ready();
        return;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        m_queue.clear();
        emit failed(QStringLiteral("ffmpeg was not found"));
        return;
    }
    QDir().mkpath(clipsFolder());
    const Job job = m_queue.takeFirst();
    auto *process = new QProcess(this);
    m_process = process;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::finished, this, [this, process, job](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        m_process = nullptr;
        const QString part = job.arguments.last();
        if (status != QProcess::NormalExit || code != 0 || QFileInfo(part).size() == 0) {
            QFile::remove(part);
            m_queue.clear();
            emit failed(QStringLiteral("ffmpeg could not make ") + QFileInfo(job.output).fileName());
            return;
        }
        keep(part, job.output);
        runNext();
    });
    process->start(ffmpeg, job.arguments);
}

bool DemoMedia::prepareBlocking(int timeoutMs)
{
    // A background run finishes first (its handler starts the next job), so that no clip is ever
    // made by two ffmpeg runs into the same part file.
    while (m_process) {
        QProcess *running = m_process;
        if (!running->waitForFinished(timeoutMs) || m_process == running)
            return false;
    }
    writeSubtitles();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return false;
    QDir().mkpath(clipsFolder());
    for (const Job &job : missingJobs()) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(ffmpeg, job.arguments);
        const QString part = job.arguments.last();
        if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0 || QFileInfo(part).size() == 0) {
            QFile::remove(part);
            return false;
        }
        keep(part, job.output);
    }
    return true;
}

} // namespace mirvelta::demo
