#pragma once
// The application's updater: fetches the signed release feed from the release origin, verifies
// it, keeps the last accepted feed as a cache, and holds a release newer than the running copy as
// required, which gates the window; then installs that release from its image and opens it.
#include "ReleaseFeed.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QSettings;

namespace mirvelta {

class AppUpdates : public QObject {
    Q_OBJECT
    // An AppRelease or null: a verified release newer than the running copy; never cleared.
    Q_PROPERTY(QVariant required READ requiredValue NOTIFY requiredChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(bool initialCheckComplete READ initialCheckComplete NOTIFY initialCheckCompleteChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY installingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // Where the updater looks and what it trusts. The production values come from the build's
    // settings; tests and the demo give their own through `loopback`.
    struct Setup {
        QUrl origin;           // a bare https origin, no path; invalid when unusable
        QByteArray feedKey;    // PEM of the P-256 key that verifies the feed
        QString runningVersion;
        // The settings file holding the cache; empty means the application's own settings.
        QString settingsFile;
        // PEM of the P-256 key that verifies an application tree's manifest.
        QByteArray manifestKey;
        // The identifier a release must carry when the running copy has no manifest.
        QString bundleIdentifier;
        // Empty: the running program, the user's home and temporary folders.
        QString executablePath;
        QString home;
        QString tempFolder;
        // Empty: the file system decides (a read-only one counts as unwritable).
        std::function<bool(const QString &folder)> folderWritable;
        // Empty: the application quits.
        std::function<void()> quit;
    };

    // The user-defaults key of the cached feed.
    static constexpr char cacheKey[] = "mirvelta-signed-release-feed";

    // The production updater: the build's release origin and feed key. Sends and reads nothing.
    explicit AppUpdates(QObject *parent = nullptr);
    // Tests and the demo: an https origin with a port on a loopback host (127.0.0.1, ::1,
    // localhost); anything else throws std::invalid_argument.
    static AppUpdates *loopback(Setup setup, QObject *parent = nullptr);
    ~AppUpdates() override;

    // The build's settings; the origin is invalid unless it is a bare https origin.
    static Setup production();

    const std::optional<AppRelease> &required() const { return m_required; }
    QVariant requiredValue() const;
    bool checking() const { return m_checking; }
    bool initialCheckComplete() const { return m_initialCheckComplete; }
    bool installing() const { return m_installing; }
    QString message() const { return m_message; }
    const QUrl &origin() const { return m_setup.origin; }

    // Returns at once while a check or an installation runs. Otherwise fetches and verifies the
    // feed, keeps a newer release as required, and always ends with `initialCheckComplete` true.
    // Never throws.
    QCoro::Task<void> check();
    Q_INVOKABLE void startCheck();
    // Downloads, verifies and installs the required release, opens the new copy and quits. Does
    // nothing unless a release is required and no installation runs. Never throws.
    QCoro::Task<void> install();
    Q_INVOKABLE void startInstall();

signals:
    void requiredChanged();
    void checkingChanged();
    void initialCheckCompleteChanged();
    void installingChanged();
    void messageChanged();

private:
    AppUpdates(Setup setup, QObject *parent);
    std::unique_ptr<QSettings> settings() const;
    std::optional<AppRelease> cachedRelease() const;
    void setChecking(bool checking);
    void setInstalling(bool installing);
    void setMessage(const QString &message);

    Setup m_setup;
    // Shared with each request in flight, so that a reply never outlives its session when the
    // updater goes first.
    std::shared_ptr<QNetworkAccessManager> m_client;
    std::optional<AppRelease> m_required;
    bool m_checking = false;
    bool m_initialCheckComplete = false;
    bool m_installing = false;
    QString m_message;
};

} // namespace mirvelta
