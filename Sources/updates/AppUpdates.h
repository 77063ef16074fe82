#pragma once
// The updater the shell creates and observes.
//
// This is the updater's interface with the least behind it: no release feed is configured yet, so
// a check ends at once with nothing required. The self-updater fills it in place.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace mirvelta {

// One release of the feed.
struct AppRelease {
    Q_GADGET
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(QString fileName MEMBER fileName)
    Q_PROPERTY(qint64 size MEMBER size)
    Q_PROPERTY(QString sha256 MEMBER sha256)

public:
    QString version;
    QString fileName;
    qint64 size = 0;
    QString sha256;
    bool operator==(const AppRelease &) const = default;
};

class AppUpdates : public QObject {
    Q_OBJECT
    // A AppRelease or null: a verified release newer than the running copy; never cleared.
    Q_PROPERTY(QVariant required READ requiredValue NOTIFY requiredChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(bool initialCheckComplete READ initialCheckComplete NOTIFY initialCheckCompleteChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY installingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // Where a check learns of a newer release. None is configured yet; a test may give one, and a
    // throwing source stands for a failed check.
    using ReleaseSource = std::function<QCoro::Task<std::optional<AppRelease>>()>;

    explicit AppUpdates(QObject *parent = nullptr);

    void setReleaseSource(ReleaseSource source) { m_source = std::move(source); }

    const std::optional<AppRelease> &required() const { return m_required; }
    QVariant requiredValue() const;
    bool checking() const { return m_checking; }
    bool initialCheckComplete() const { return m_initialCheckComplete; }
    bool installing() const { return m_installing; }
    QString message() const { return m_message; }
    // How many checks have started (not counting those that returned at once).
    int checksStarted() const { return m_checksStarted; }

    // Returns at once while a check or an installation runs; otherwise asks the source, keeps a
    // newer release as required, and always ends by setting `initialCheckComplete`. Never throws.
    QCoro::Task<void> check();
    Q_INVOKABLE void startCheck();
    // Installs the required release. Nothing can be required yet, so there is nothing to do.
    Q_INVOKABLE void install();

signals:
    void requiredChanged();
    void checkingChanged();
    void initialCheckCompleteChanged();
    void installingChanged();
    void messageChanged();

private:
    void setChecking(bool checking);

    ReleaseSource m_source;
    std::optional<AppRelease> m_required;
    bool m_checking = false;
    bool m_initialCheckComplete = false;
    bool m_installing = false;
    QString m_message;
    int m_checksStarted = 0;
};

} // namespace mirvelta

Q_DECLARE_METATYPE(mirvelta::AppRelease)
