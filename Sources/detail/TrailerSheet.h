#pragma once
// The trailer sheet's state: the trailer's address resolved through the service client, then
// played in a playback engine of the sheet's own with the account's cookies for that address, or
// the failure text. The engine lives only while the sheet does: closing the sheet pauses it, drops
// its item and lets it go (its core is destroyed off the main thread).
//
// GUI-free: the sheet's view shows the engine's picture and reads the rest.
#include "Async.h"
#include "Library.h"
#include "PlaybackEngine.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace mirvelta {

class TrailerSheet : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *library READ libraryObject WRITE setLibraryObject NOTIFY libraryChanged)
    // The title's name and the trailer's address as the catalogue gave them.
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString trailerURL READ trailerURL WRITE setTrailerURL NOTIFY trailerURLChanged)
    // "تریلر · " and the title with its digits in ASCII.
    Q_PROPERTY(QString header READ header NOTIFY titleChanged)
    // "resolving", "playing" or "failed".
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY phaseChanged)
    Q_PROPERTY(mirvelta::PlaybackEngine *engine READ engine NOTIFY phaseChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY playbackChanged)
    Q_PROPERTY(double position READ position NOTIFY playbackChanged)
    Q_PROPERTY(double duration READ duration NOTIFY playbackChanged)
    // [{start, end}] in seconds: what the engine has loaded.
    Q_PROPERTY(QVariantList buffered READ buffered NOTIFY playbackChanged)

public:
    enum class Phase { resolving, playing, failed };

    explicit TrailerSheet(QObject *parent = nullptr);
    ~TrailerSheet() override;

    QObject *libraryObject() const { return m_library; }
    void setLibraryObject(QObject *library);
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString trailerURL() const { return m_trailerURL; }
    void setTrailerURL(const QString &url);

    QString header() const;
    Phase phaseValue() const { return m_phase; }
    QString phase() const;
    QString failure() const { return m_failure; }
    PlaybackEngine *engine() const { return m_engine; }
    bool paused() const { return !m_engine || m_engine->isPaused(); }
    double position() const;
    double duration() const;
    QVariantList buffered() const;

    // Starts resolving when the sheet appears (once).
    Q_INVOKABLE void start();
    // When the sheet goes: the task is cancelled, the engine paused, emptied and released.
    Q_INVOKABLE void close();
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void seek(double seconds);

signals:
    void libraryChanged();
    void titleChanged();
    void trailerURLChanged();
    void phaseChanged();
    void playbackChanged();

private:
    static QCoro::Task<void> resolve(QPointer<TrailerSheet> self, QPointer<Companion> api, QString address,
                                     CancelToken token);
    void play(const QUrl &url, const QList<QNetworkCookie> &cookies);
    void fail(const QString &text);

    QPointer<Library> m_library;
    QString m_title;
    QString m_trailerURL;
    Phase m_phase = Phase::resolving;
    QString m_failure;
    PlaybackEngine *m_engine = nullptr;
    int m_item = 0;
    bool m_started = false;
    bool m_closed = false;
    CancelToken m_token;
};

} // namespace mirvelta
