#pragma once
// Real media for tests and the demo, made by ffmpeg when asked: short H.264/AAC clips with audio
// in several languages and subtitle tracks, as mp4 (mov_text), mkv (SRT) or HLS (2 s segments).
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mirvelta::test {

struct ClipSpec {
    enum class Form { mp4, mkv, hls };
    Form form = Form::mp4;
    int seconds = 6;
    QString video = QStringLiteral("testsrc2=size=320x240:rate=24"); // an ffmpeg lavfi source
    // Language tags of the audio tracks, in order (each its own tone).
    QStringList audio = {QStringLiteral("per"), QStringLiteral("eng")};
    // Language tags of the subtitle tracks, in order (HLS carries none).
    QStringList subtitles = {QStringLiteral("per"), QStringLiteral("eng")};
    // Which subtitle track is marked default; -1 marks none.
    int defaultSubtitle = 0;
    // x264's speed preset and quality: a faster preset and a lower crf make a large file quickly.
    QString preset = QStringLiteral("veryfast");
    int crf = 30;
};

class TestMedia {
public:
    static bool available(); // ffmpeg is installed

    // Cues every second or so over `seconds`, in Persian for "per"/"fa"/"fas", else in English.
    static QByteArray subtitleText(const QString &language, int seconds, bool vtt = false);

    // The ffmpeg arguments that make `spec` at `output`, reading the subtitle files given (one per
    // entry of spec.subtitles). For HLS `output` is the playlist; its segments go beside it.
    static QStringList arguments(const ClipSpec &spec, const QString &output, const QStringList &subtitleFiles);

    // Makes the clip in `folder` (blocking) and returns its path; empty when ffmpeg failed. The
    // subtitle files are written beside it.
    static QString make(const QString &folder, const ClipSpec &spec, const QString &name = {});

    // Every file of an HLS clip: the playlist first, then its segments in order.
    static QStringList hlsFiles(const QString &playlist);
};

} // namespace mirvelta::test
