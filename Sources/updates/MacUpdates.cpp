/*
 * Runs update checks through a supplied source function and keeps the release it yields as
 * required. Overlapping checks are refused, and an absent or failing source leaves the required
 * release as it was while still completing the initial check.
 */
#include "MacUpdates.h"

#include "Async.h"

#include <QPointer>

namespace mirvelta {

MacUpdates::MacUpdates(QObject *parent) : QObject(parent) {}

QVariant MacUpdates::requiredValue() const
{
    return m_required ? QVariant::fromValue(*m_required) : QVariant();
}

void MacUpdates::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    emit checkingChanged();
}

QCoro::Task<void> MacUpdates::check()
{
    if (m_checking || m_installing)
        co_return;
    setChecking(true);
    ++m_checksStarted;
    QPointer<MacUpdates> self(this);
    std::optional<MacRelease> found;
    if (m_source) {
        try {
            found = co_await m_source();
        } catch (...) {
            // A failed check changes nothing but still ends the initial gate.
        }
    }
    if (!self)
        co_return;
    // No version is compared here, so the source must yield a release only when it should become
    // required.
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

void MacUpdates::startCheck()
{
    detach(check());
}

void MacUpdates::install() {}

} // namespace mirvelta
