#include "DemoMedia.h"

#include "TestMedia.h"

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
        QFileInfo(part).isDir() ? void(QDir(part).removeRecursively()) : void(QFile::remove(part));
}

void discard(const QString &part)
{
    QFileInfo(part).isDir() ? void(QDir(part).removeRecursively()) : void(QFile::remove(part));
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
    const char *name; // an HLS form is a folder holding "index.m3u8" and its segments
    const char *source; // lavfi video source
    test::ClipSpec::Form form;
    int seconds;
    const char *preset = "veryfast";
    int crf = 30;
    // The subtitle files are 20 s long, and a clip ends with its shortest track.
    bool embedSubtitles = true;
};

using Form = test::ClipSpec::Form;
const Clip clips[] = {
    // The trailer first: every title's page offers it, and it is the shortest to make.
    {"trailer.mp4", "testsrc=size=854x480:rate=24", Form::mp4, 12},
    {"feature.mp4", "testsrc2=size=854x480:rate=24", Form::mp4, 20},
    {"feature.mkv", "testsrc2=size=854x480:rate=24", Form::mkv, 20},
    {"feature-hls", "testsrc2=size=854x480:rate=24", Form::hls, 20},
    {"episode.mp4", "smptehdbars=size=854x480:rate=24", Form::mp4, 20},
    {"episode.mkv", "smptehdbars=size=854x480:rate=24", Form::mkv, 20},
    {"episode-hls", "smptehdbars=size=854x480:rate=24", Form::hls, 20},
    // What the films' 1080p versions download: above 24 MiB, so that a download runs on four
    // connections. Made last, since nothing plays it while the others are missing.
    {"feature-hd.mp4", "testsrc2=size=854x480:rate=24", Form::mp4, 70, "ultrafast", 18, false},
};

// Where a clip's bytes are: the file itself, or an HLS form's playlist.
QString clipPath(const QString &folder, const Clip &c)
{
    const QString out = folder + QLatin1Char('/') + QString::fromLatin1(c.name);
    return c.form == Form::hls ? out + QStringLiteral("/index.m3u8") : out;
}

} // namespace

DemoMedia::DemoMedia(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder)) {}

DemoMedia::~DemoMedia()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    m_process->kill();
    m_process->waitForFinished(5000);
    discard(m_process->property("part").toString());
}

QStringList DemoMedia::clipNames()
{
    QStringList out;
    for (const Clip &c : clips)
        if (c.form != Form::hls)
            out << QString::fromLatin1(c.name);
    return out;
}

QStringList DemoMedia::hlsNames()
{
    QStringList out;
    for (const Clip &c : clips)
        if (c.form == Form::hls)
            out << QString::fromLatin1(c.name);
    return out;
}

QStringList DemoMedia::subtitleNames()
{
    return {QStringLiteral("feature.vtt"), QStringLiteral("episode.vtt"), QStringLiteral("trailer.vtt"),
            QStringLiteral("demo.srt"), QStringLiteral("demo-en.srt")};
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
            file.write(name == QLatin1String("demo-en.srt") ? test::TestMedia::subtitleText(QStringLiteral("eng"), 20)
                                                            : subtitleText(name.endsWith(QLatin1String(".vtt"))));
            file.commit();
        }
    }
}

QList<DemoMedia::Job> DemoMedia::missingJobs() const
{
    QList<Job> jobs;
    const QStringList subtitles = {subtitlesFolder() + QStringLiteral("/demo.srt"),
                                   subtitlesFolder() + QStringLiteral("/demo-en.srt")};
    for (const Clip &c : clips) {
        const QString out = clipsFolder() + QLatin1Char('/') + QString::fromLatin1(c.name);
        if (QFileInfo(clipPath(clipsFolder(), c)).size() > 0)
            continue;
        // Each process its own part file (or folder): demos started together may make the same
        // clip at once.
        const QString part = out + QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid())
                             + (c.form == Form::hls ? QString() : QLatin1Char('.') + QFileInfo(out).suffix());
        test::ClipSpec spec;
        spec.form = c.form;
        spec.seconds = c.seconds;
        spec.video = QString::fromLatin1(c.source);
        spec.preset = QString::fromLatin1(c.preset);
        spec.crf = c.crf;
        if (!c.embedSubtitles)
            spec.subtitles.clear();
        const QString target = c.form == Form::hls ? part + QStringLiteral("/index.m3u8") : part;
        jobs << Job{out, part, target,
                    test::TestMedia::arguments(spec, target, c.embedSubtitles ? subtitles : QStringList())};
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
    if (job.target != job.part)
        QDir().mkpath(job.part);
    auto *process = new QProcess(this);
    process->setProperty("part", job.part);
    m_process = process;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::finished, this, [this, process, job](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        m_process = nullptr;
        if (status != QProcess::NormalExit || code != 0 || QFileInfo(job.target).size() == 0) {
            discard(job.part);
            m_queue.clear();
            emit failed(QStringLiteral("ffmpeg could not make ") + QFileInfo(job.output).fileName());
            return;
        }
        keep(job.part, job.output);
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
        if (job.target != job.part)
            QDir().mkpath(job.part);
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(ffmpeg, job.arguments);
        if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0 || QFileInfo(job.target).size() == 0) {
            discard(job.part);
            return false;
        }
        keep(job.part, job.output);
    }
    return true;
}

} // namespace mirvelta::demo
