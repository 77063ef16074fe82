// How a run's reports change the visible record and end the run. A report counts only while its
// run token is the latest one for the download; reports of a cancelled, completed or replaced run
// change nothing.
#include "DownloadManager.h"

namespace mirvelta {

// Applies what a run reports to the matching entry of m_items and publishes the change. Progress
// passes through syncRecordToMain and applyTick without being journalled here, while state
// changes, stops and side file names are. A run ends in settleStoppedRun or completeDownload,
// which clear its task entries before scheduleQueue is called. The sidecar methods go by id alone,
// since a side file may arrive after its run or even its item is gone. An id with no stored token
// matches no run.
bool DownloadManager::tokenMatches(const QUuid &id, const QUuid &runToken) const
{
    const auto it = m_latestRunToken.constFind(id);
    return it != m_latestRunToken.constEnd() && *it == runToken;
}

// The side tasks record their file names by id at any moment, and a run's copy of the record may
// be older: a name once recorded is kept.
void DownloadManager::applySideFileRule(DownloadRecord &incoming, const DownloadRecord &current) const
{
    // A name found only in the incoming record survives, because an absent current name overwrites
    // nothing.
    if (current.posterFileName)
        incoming.posterFileName = current.posterFileName;
    if (current.subtitleFileName)
        incoming.subtitleFileName = current.subtitleFileName;
}

void DownloadManager::takeRunEntries(const QUuid &id, bool dropToken, std::optional<StopIntent> *intent)
{
    m_activeTasks.remove(id);
    m_drainingTasks.remove(id);
    // Without the token, later reports of this run no longer match.
    if (dropToken)
        m_latestRunToken.remove(id);
    // The intent is read before its removal, and removed even when the caller does not ask for it,
    // so it cannot affect the next run.
    const auto it = m_stopIntents.constFind(id);
    if (intent)
        *intent = it != m_stopIntents.constEnd() ? std::optional<StopIntent>(*it) : std::nullopt;
    m_stopIntents.remove(id);
}

void DownloadManager::syncRecordToMain(const QUuid &id, const QUuid &runToken, const DownloadRecord &record,
                                       const DownloadTelemetry &telemetry)
{
    if (!tokenMatches(id, runToken))
        return;
    const auto i = index(id);
    if (i < 0)
        return;
    // Merged in a copy first, because the stored record still holds the side file names that the
    // assignment would overwrite.
    DownloadRecord next = record;
    applySideFileRule(next, m_items[i].record);
    m_items[i].record = next;
    m_items[i].telemetry = telemetry;
    publish();
}

void DownloadManager::updateRecordState(const QUuid &id, const QUuid &runToken, DownloadState state,
                                        const std::optional<QString> &errorMessage)
{
    if (!tokenMatches(id, runToken))
        return;
    const auto i = index(id);
    if (i < 0)
        return;
    auto &record = m_items[i].record;
    record.state = state;
    // An absent message clears the error of an earlier state.
    record.errorMessage = errorMessage;
    record.updatedAt = now();
    journal(record);
    publish();
}

bool DownloadManager::applyTick(const QUuid &id, const QUuid &runToken,
                                const std::function<void(DownloadItemSnapshot &)> &change)
{
    if (!tokenMatches(id, runToken))
        return false;
    const auto i = index(id);
    if (i < 0)
        return false;
    // The change edits the item in place; a false return tells the caller that it was never run.
    change(m_items[i]);
    publish();
    return true;
}

// Supplies only the rule for the next state; a cancelled run never reaches it. Online without a
// network intent the download becomes paused, even if no intent was recorded.
void DownloadManager::handleRunnerStopped(const QUuid &id, const QUuid &runToken, const DownloadRecord &latestRecord)
{
    settleStoppedRun(id, runToken, latestRecord, [this](DownloadRecord &next, std::optional<StopIntent> intent) {
        // A pause does not outweigh the network: offline, the download waits for it.
        if (intent == StopIntent::waitingNetwork || !m_isOnline)
            next.state = DownloadState::waitingNetwork;
        else
            next.state = DownloadState::paused;
    });
}

void DownloadManager::finishWithNonCompleteState(const QUuid &id, const QUuid &runToken, const DownloadRecord &record)
{
    // The empty rule keeps the state the run put into its record; of the stop intents only a
    // cancellation still matters.
    settleStoppedRun(id, runToken, record, [](DownloadRecord &, std::optional<StopIntent>) {});
}

void DownloadManager::settleStoppedRun(const QUuid &id, const QUuid &runToken, const DownloadRecord &record,
                                       const std::function<void(DownloadRecord &, std::optional<StopIntent>)> &settle)
{
    if (!tokenMatches(id, runToken))
        return;
    std::optional<StopIntent> intent;
    // The token is kept, so this run's reports go on matching until another token replaces it.
    takeRunEntries(id, false, &intent);
    // The run's entries are already cleared, but its record is not written back or journalled, so
    // a late stop cannot revive a cancelled download.
    if (intent == StopIntent::cancelled)
        return;
    const auto i = index(id);
    if (i < 0)
        return;
    DownloadItemSnapshot &item = m_items[i];
    DownloadRecord next = record;
    // Comes before settle and the assignment, while the item still holds the names to keep.
    applySideFileRule(next, item.record);
    settle(next, intent);
    next.updatedAt = now();
    item.record = next;
    idle(item);
    // Journalled from the item after idle, so the entry reflects the item as it finally stands.
    journal(item.record);
    // Needs the cleared task entries and the new state in place; publishing afterwards lets one
    // call cover the queue's changes too.
    scheduleQueue();
    publish();
}

bool DownloadManager::completeDownload(const QUuid &id, const QUuid &runToken, const OfflineFile &file)
{
    if (!tokenMatches(id, runToken))
        return false;
    // Dropping the token makes completion happen once: a second report of the same run returns
    // false and does not call the handler again.
    takeRunEntries(id, true, nullptr);
    // Removed before the handler runs, so a side file arriving from then on is passed to the
    // update handlers instead. The item stays removed even if the handler declines the file.
    m_items.removeIf([&id](const DownloadItemSnapshot &item) { return item.record.id == id; });
    const bool taken = onComplete ? onComplete(file) : false;
    scheduleQueue();
    publish();
    return taken;
}

std::optional<DownloadRecord> DownloadManager::currentRecordIfMatching(const QUuid &id, const QUuid &runToken) const
{
    if (!tokenMatches(id, runToken))
        return std::nullopt;
    const auto i = index(id);
    if (i < 0)
        return std::nullopt;
    // Returned by value, so the caller's copy does not follow later changes to the item.
    return m_items[i].record;
}

bool DownloadManager::applyPosterSidecar(const QUuid &id, const QString &fileName)
{
    const auto i = index(id);
    // With no item left, the name goes to the handler and its answer is returned, or false when
    // none is set.
    if (i < 0)
        return onPosterUpdated ? onPosterUpdated(id, fileName) : false;
    auto &record = m_items[i].record;
    record.posterFileName = fileName;
    record.updatedAt = now();
    journal(record);
    publish();
    return true;
}

bool DownloadManager::applySubtitleSidecar(const QUuid &id, const QString &fileName)
{
    const auto i = index(id);
    if (i < 0)
        return onSubtitleUpdated ? onSubtitleUpdated(id, fileName) : false;
    // No token is checked, so the name can land in the middle of a run; applySideFileRule then
    // keeps it when that run syncs an older copy.
    auto &record = m_items[i].record;
    record.subtitleFileName = fileName;
    record.updatedAt = now();
    journal(record);
    publish();
    return true;
}

} // namespace mirvelta
