#pragma once
// One started companion program: its loopback base, its run-time token and its process.
#include "Async.h"

#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace mirvelta {

// The platform refused to start the companion's executable.
class ProcessStartError : public std::exception {
public:
    ProcessStartError(QProcess::ProcessError error, QString detail) : m_error(error), m_detail(std::move(detail)) {}
    QProcess::ProcessError error() const { return m_error; }
    const QString &detail() const { return m_detail; }
    const char *what() const noexcept override { return "process did not start"; }

private:
    QProcess::ProcessError m_error;
    QString m_detail;
};

class CompanionProcess {
public:
    // The handshake line must arrive within this long.
    static constexpr qint64 handshakeTimeoutMs = 10'000;
    // The fixed search path the companion runs with, whatever the application inherited: the
    // user's own and the locally installed programs first, then the system's.
    static QString fixedPath();

    // Finds, starts and handshakes with a companion. Throws MirveltaError::startup, or
    // ProcessStartError when the platform refuses to start the executable.
    static QCoro::Task<std::shared_ptr<CompanionProcess>> start(Clock &clock);

    // The companion folder: the environment value when present (whatever it is), else the configured
    // folder when there is one, else the working directory.
    static QString folderFrom(const std::optional<QString> &environment, const QString &configured, const QString &workingDirectory);
    static QString folder();

    // The announced port of a handshake's bytes, or nothing for a failed handshake.
    static std::optional<quint16> portFromHandshake(const QByteArray &bytes);

    CompanionProcess(const CompanionProcess &) = delete;
    CompanionProcess &operator=(const CompanionProcess &) = delete;
    // Letting go closes the companion's standard input and nothing else: its own exit on end of
    // file is its stop. The process object is kept elsewhere until the child has gone.
    ~CompanionProcess();

    // "http://127.0.0.1:" and the announced port.
    const QUrl &base() const { return m_base; }
    // Only the launch request carries it; never logged, shown or stored.
    const QString &token() const { return m_token; }
    bool isRunning() const;
    qint64 processId() const;

private:
    CompanionProcess(QUrl base, QString token, QProcess *process);
    QUrl m_base;
    QString m_token;
    QProcess *m_process;
};

} // namespace mirvelta
