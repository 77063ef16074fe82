#pragma once
// The demo's video clips, made with ffmpeg on first run and kept in the data folder afterwards:
// each with two audio languages and Persian and English subtitle tracks, in mp4 and mkv, and the
// streamed ones also as HLS (a folder of 2 s segments and its "index.m3u8").
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace mirvelta::demo {

class DemoMedia : public QObject {
    Q_OBJECT
public:
    explicit DemoMedia(QString folder, QObject *parent = nullptr);
    // Stops a clip still being made and drops its part file.
    ~DemoMedia() override;

    // The clip files every version plays ("feature.mp4", ...), and the subtitle files beside them.
    static QStringList clipNames();
    // The HLS forms' folders ("feature-hls", ...) under clipsFolder().
    static QStringList hlsNames();
    static QStringList subtitleNames();

    QString clipsFolder() const;
    QString subtitlesFolder() const;
    // True once every clip and subtitle file is on disk.
    bool isReady() const;
    // True while clips are still being made in the background.
    bool isMaking() const { return m_process != nullptr; }
    // Starts making what is missing, one ffmpeg run at a time; `ready` follows (at once when
    // nothing is missing). Without ffmpeg the demo simply has no clips.
    void prepare();
    // Makes everything that is missing before returning; false when a clip could not be made.
    bool prepareBlocking(int timeoutMs = 120000);

    static QByteArray subtitleText(bool vtt);

signals:
    void ready();
    void failed(const QString &why);

private:
    struct Job {
        QString output; // where the finished clip goes
        QString part;   // what ffmpeg writes first (a folder for HLS), renamed to output at the end
        QString target; // the file ffmpeg is asked to make
        QStringList arguments;
    };
    QList<Job> missingJobs() const;
    void writeSubtitles() const;
    void runNext();

    QString m_folder;
    QList<Job> m_queue;
    QProcess *m_process = nullptr;
};

} // namespace mirvelta::demo
