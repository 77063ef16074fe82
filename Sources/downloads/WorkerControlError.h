#pragma once
// How the probe, the range workers and the run tell each other to stop or go on differently.
#include <QString>

#include <exception>

namespace mirvelta {

class WorkerControlError : public std::exception {
public:
    enum class Kind { fatal, stalled, yielded, resetRequired, authPaused, offlineWaiting };

    // Stop the download with this Persian message.
    static WorkerControlError fatal(QString message) { return WorkerControlError(Kind::fatal, std::move(message)); }
    static WorkerControlError stalled() { return WorkerControlError(Kind::stalled); }
    static WorkerControlError yielded() { return WorkerControlError(Kind::yielded); }
    static WorkerControlError resetRequired() { return WorkerControlError(Kind::resetRequired); }
    static WorkerControlError authPaused() { return WorkerControlError(Kind::authPaused); }
    static WorkerControlError offlineWaiting() { return WorkerControlError(Kind::offlineWaiting); }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "WorkerControlError"; }

private:
    explicit WorkerControlError(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};

} // namespace mirvelta
