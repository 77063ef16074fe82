#include "AppUpdates.h"

#include "Async.h"

#include <QPointer>

namespace mirvelta {

AppUpdates::AppUpdates(QObject *parent) : QObject(parent) {}

QVariant AppUpdates::requiredValue() const
{
    return m_required ? QVariant::fromValue(*m_required) : QVariant();
}

void AppUpdates::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    emit checkingChanged();
}

QCoro::Task<void> AppUpdates::check()
{
    if (m_checking || m_installing)
        co_return;
    setChecking(true);
    ++m_checksStarted;
    QPointer<AppUpdates> self(this);
    std::optional<AppRelease> found;
    if (m_source) {
        try {
            found = co_await m_source();
        } catch (...) {
            // A failed check changes nothing but still ends the initial gate.
        }
    }
    if (!self)
        co_return;
    if (found && found != m_required) {
        m_required = found;
        emit requiredChanged();
    }
    setChecking(false);
    if (!m_initialCheckComplete) {
        m_initialCheckComplete = true;
        emit initialCheckCompleteChanged();
    }
}

void AppUpdates::startCheck()
{
    detach(check());
}

void AppUpdates::install() {}

} // namespace mirvelta
