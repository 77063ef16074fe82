/*
 * Builds ffmpeg command lines for synthetic clips, runs them, and lists the files of an HLS
 * result. Making a clip first writes one SRT file per subtitle language, then passes those paths
 * to the argument builder, then waits for ffmpeg and returns the output path, or an empty string
 * on failure. Input order is the contract inside the command line: video is input 0, the audio
 * tones follow, then the subtitle files, and the stream mappings count on exactly that. No state
 * is kept between calls.
 */
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace mirvelta::test {

namespace {

bool persian(const QString &language)
{
    return language == QLatin1String("per") || language == QLatin1String("fa") || language == QLatin1String("fas");
}

// SRT separates milliseconds with a comma, WebVTT with a full stop. For 3723100 ms: h is 1, m is
// 62 % 60 = 2, s is 3723 % 60 = 3, giving 01:02:03,100 in SRT.
QString stamp(int ms, bool vtt)
{
    const int h = ms / 3'600'000;
    const int m = ms / 60'000 % 60;
    const int s = ms / 1000 % 60;
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(vtt ? QLatin1Char('.') : QLatin1Char(','))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Frequencies in Hz, picked by track index modulo 4, so a fifth audio track sounds like the first.
const char *const tones[] = {"440", "660", "550", "330"};

} // namespace

bool TestMedia::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

QByteArray TestMedia::subtitleText(const QString &language, int seconds, bool vtt)
{
    QByteArray out = vtt ? QByteArray("WEBVTT\n\n") : QByteArray();
    int n = 1;
    // One cue per two seconds, with a 100 ms gap at each end. For 6 seconds, from is 0, 2 and 4,
    // giving cues 0.1–1.9, 2.1–3.9 and 4.1–5.9. With 5 seconds the last cue still starts at 4.1
    // and ends at 5.9, past the requested length; zero seconds gives no cues.
    for (int from = 0; from + 1 <= seconds; from += 2) {
        // SRT cues carry a running number from 1; WebVTT cues are written without one.
        if (!vtt)
            out += QByteArray::number(n) + '\n';
        out += stamp(from * 1000 + 100, vtt).toLatin1() + " --> " + stamp(from * 1000 + 1900, vtt).toLatin1() + '\n';
        out += persian(language) ? QStringLiteral("زیرنویس فارسی، خط %1").arg(n).toUtf8()
                                 : QByteArray("English line ") + QByteArray::number(n);
        // The blank line ends the cue in both formats.
        out += "\n\n";
        ++n;
    }
    return out;
}

QStringList TestMedia::arguments(const ClipSpec &spec, const QString &output, const QStringList &subtitleFiles)
{
    const QString seconds = QString::number(spec.seconds);
    QStringList args = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                        QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        spec.video + QStringLiteral(":duration=") + seconds};
    for (int i = 0; i < spec.audio.size(); ++i)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(QLatin1String(tones[i % 4]), seconds);
    // Decides inputs, mappings and codec options together; they must agree, or ffmpeg would be
    // told to map inputs it was not given.
    const bool withSubtitles = spec.form != ClipSpec::Form::hls;
    if (withSubtitles)
        for (const QString &file : subtitleFiles)
            args << QStringLiteral("-i") << file;
    args << QStringLiteral("-map") << QStringLiteral("0:v");
    for (int i = 0; i < spec.audio.size(); ++i)
        args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(i + 1);
    // Subtitle inputs come after the video and all audio inputs: with two audio tracks they are
    // 3:s and 4:s.
    if (withSubtitles)
        for (int i = 0; i < subtitleFiles.size(); ++i)
            args << QStringLiteral("-map") << QStringLiteral("%1:s").arg(spec.audio.size() + 1 + i);
    // A keyframe every 2 s: segments start on one and seeks land near where they were asked.
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << spec.preset
         << QStringLiteral("-crf") << QString::number(spec.crf) << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-force_key_frames") << QStringLiteral("expr:gte(t,n_forced*2)")
         << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k");
    // These indexes count output audio streams from 0, in mapping order, not input numbers.
    // Disposition "0" clears the flags, leaving the first track as the sole default.
    for (int i = 0; i < spec.audio.size(); ++i) {
        args << QStringLiteral("-metadata:s:a:%1").arg(i) << QStringLiteral("language=") + spec.audio.at(i);
        args << QStringLiteral("-metadata:s:a:%1").arg(i)
             << QStringLiteral("title=") + (persian(spec.audio.at(i)) ? QStringLiteral("فارسی") : spec.audio.at(i));
        args << QStringLiteral("-disposition:a:%1").arg(i) << (i == 0 ? QStringLiteral("default") : QStringLiteral("0"));
    }
    if (withSubtitles) {
        // MP4 cannot hold SRT text, so it is converted to mov_text; Matroska stores it as srt.
        args << QStringLiteral("-c:s")
             << (spec.form == ClipSpec::Form::mp4 ? QStringLiteral("mov_text") : QStringLiteral("srt"));
        // Runs over spec.subtitles while the mappings run over subtitleFiles, so both lists need
        // the same length and order. A defaultSubtitle of -1 matches no index and clears every
        // track.
        for (int i = 0; i < spec.subtitles.size(); ++i) {
            args << QStringLiteral("-metadata:s:s:%1").arg(i) << QStringLiteral("language=") + spec.subtitles.at(i);
            args << QStringLiteral("-disposition:s:%1").arg(i)
                 << (i == spec.defaultSubtitle ? QStringLiteral("default") : QStringLiteral("0"));
        }
    }
    switch (spec.form) {
    case ClipSpec::Form::mp4:
        // faststart moves the index to the front of the file, so a player can begin before the
        // whole file has arrived.
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart") << QStringLiteral("-f") << QStringLiteral("mp4");
        break;
    case ClipSpec::Form::mkv:
        args << QStringLiteral("-f") << QStringLiteral("matroska");
        break;
    case ClipSpec::Form::hls: {
        // Segments take the playlist's name without its last suffix: clip.m3u8 gives clip-000.ts,
        // clip-001.ts and so on.
        const QFileInfo playlist(output);
        args << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_time") << QStringLiteral("2")
             << QStringLiteral("-hls_playlist_type") << QStringLiteral("vod") << QStringLiteral("-hls_segment_filename")
             << playlist.absolutePath() + QLatin1Char('/') + playlist.completeBaseName() + QStringLiteral("-%03d.ts");
        break;
    }
    }
    // Output options apply to the next file named, so the output path must stay last.
    args << QStringLiteral("-shortest") << output;
    return args;
}

QString TestMedia::make(const QString &folder, const ClipSpec &spec, const QString &name)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return {};
    QDir().mkpath(folder);
    const char *suffix = spec.form == ClipSpec::Form::mp4 ? "mp4" : spec.form == ClipSpec::Form::mkv ? "mkv" : "m3u8";
    const QString base = name.isEmpty() ? QStringLiteral("clip") : name;
    const QString output = folder + QLatin1Char('/') + base + QLatin1Char('.') + QLatin1String(suffix);
    QStringList subtitleFiles;
    for (int i = 0; i < spec.subtitles.size(); ++i) {
        // The index keeps two tracks of the same language apart, as in clip-0-per.srt and
        // clip-1-per.srt.
        const QString path = folder + QStringLiteral("/%1-%2-%3.srt").arg(base).arg(i).arg(spec.subtitles.at(i));
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(subtitleText(spec.subtitles.at(i), spec.seconds));
        // QSaveFile puts the file at its final path only on commit, so this must succeed before
        // ffmpeg is started.
        if (!file.commit())
            return {};
        subtitleFiles << path;
    }
    QProcess process;
    // ffmpeg's error messages go straight to this process's stderr, where a failing test shows
    // them.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(ffmpeg, arguments(spec, output, subtitleFiles));
    // A failed start and a run over two minutes both make the wait return false. The size check
    // also catches a normal exit that left nothing; removing the output keeps a partial file from
    // passing as a clip.
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || QFileInfo(output).size() == 0) {
        QFile::remove(output);
        return {};
    }
    return output;
}

QStringList TestMedia::hlsFiles(const QString &playlist)
{
    QFile file(playlist);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out = {playlist};
    const QString folder = QFileInfo(playlist).absolutePath();
    // Lines starting with # are tags, and trimming also drops a carriage return. Each remaining
    // line is taken as a path relative to the playlist's folder.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray entry = line.trimmed();
        if (!entry.isEmpty() && !entry.startsWith('#'))
            out << folder + QLatin1Char('/') + QString::fromUtf8(entry);
    }
    return out;
}

} // namespace mirvelta::test
