/*
 * Shares one file's byte ranges among several workers and tracks how far each range has got. A
 * worker claims a segment, asks beginWrite for room for each chunk, writes outside the lock,
 * reports with commitWrite or abortWrite, and in the end releases the segment. m_segments and
 * m_writingUpTo run in parallel by index, and new segments are only appended, so an index stays
 * valid. Between beginWrite and the report, m_writingUpTo stands ahead of current, which keeps a
 * split from cutting into bytes being written.
 */
#include "SegmentLedger.h"

#include <algorithm>

namespace mirvelta {

namespace {

// end is inclusive: a segment of 0 to 99 is finished once current is 100. An open-ended one, with
// end below start, is not finished until its end is set.
bool isFinished(const DownloadSegment &segment)
{
    return segment.end >= segment.start && segment.current > segment.end;
}

} // namespace

SegmentLedger::SegmentLedger(QList<DownloadSegment> segments, bool acceptRanges, std::optional<qint64> totalBytes)
    : m_segments(std::move(segments))
    , m_acceptRanges(acceptRanges)
    , m_totalBytes(totalBytes)
{
    // No worker holds a segment at the start, whatever the given list says, and no write is in
    // flight.
    for (DownloadSegment &segment : m_segments) {
        segment.active = false;
        m_writingUpTo.append(segment.current);
    }
}

bool SegmentLedger::claimableLocked(const DownloadSegment &segment) const
{
    if (segment.active || isFinished(segment))
        return false;
    // A body of unknown length that already ended has nothing more to give.
    return segment.end >= 0 || !m_unknownLengthCompleted;
}

// resetSegmentToZero sets current to 0 even where start is higher; the clamp keeps such a segment
// from lowering the sum. The caller holds m_lock.
qint64 SegmentLedger::receivedLocked() const
{
    qint64 sum = 0;
    for (const DownloadSegment &segment : m_segments)
        sum += std::max<qint64>(segment.current - segment.start, 0);
    return sum;
}

std::optional<int> SegmentLedger::claimNextSegment()
{
    QMutexLocker locker(&m_lock);
    for (int i = 0; i < m_segments.size(); ++i) {
        if (claimableLocked(m_segments[i])) {
            m_segments[i].active = true;
            return i;
        }
    }
    if (!m_acceptRanges || m_segments.isEmpty() || !m_totalBytes)
        return std::nullopt;

    int victim = -1;
    qint64 victimResume = 0;
    qint64 victimRemaining = 0;
    for (int i = 0; i < m_segments.size(); ++i) {
        const DownloadSegment &segment = m_segments[i];
        if (!segment.active || segment.end < 0)
            continue;
        // Bytes granted to a write in flight count as taken, so a split never moves them.
        const qint64 resume = std::max(segment.current, m_writingUpTo[i]);
        const qint64 remaining = segment.end - resume + 1;
        if (remaining >= kMinStealBytes && remaining > victimRemaining) {
            victim = i;
            victimResume = resume;
            victimRemaining = remaining;
        }
    }
    if (victim < 0)
        return std::nullopt;

    DownloadSegment &winner = m_segments[victim];
    // With end 9999999, current 1000000 and a write granted up to 1065536, 8934464 bytes are left
    // and mid is 5532768: the holder keeps the bytes up to 5532767 and the new segment takes the
    // rest, already claimed for the caller.
    const qint64 mid = victimResume + victimRemaining / 2;
    if (!(victimResume < mid && mid <= winner.end))
        return std::nullopt;
    DownloadSegment added = winner;
    added.index = int(m_segments.size());
    added.start = mid;
    added.end = winner.end;
    added.current = mid;
    added.active = true;
    // Set before the append, which may move the list's storage and leave winner dangling.
    winner.end = mid - 1;
    m_segments.append(added);
    m_writingUpTo.append(mid);
    return int(added.index);
}

void SegmentLedger::releaseSegment(int index)
{
    QMutexLocker locker(&m_lock);
    if (index < 0 || index >= m_segments.size())
        return;
    m_segments[index].active = false;
    m_writingUpTo[index] = m_segments[index].current;
}

// Reserves room for one chunk. With end 99, offset 90 and 20 bytes offered, the grant is 10 and
// m_writingUpTo becomes 100. An answer of 0 reserves nothing; after any other the caller must
// follow with commitWrite or abortWrite.
qint64 SegmentLedger::beginWrite(int index, qint64 offset, qint64 requestedLength)
{
    QMutexLocker locker(&m_lock);
    if (index < 0 || index >= m_segments.size() || requestedLength <= 0)
        return 0;
    const DownloadSegment &segment = m_segments[index];
    if (offset != segment.current)
        return 0;
    qint64 grant = requestedLength;
    if (segment.end >= 0) {
        const qint64 remaining = segment.end - offset + 1;
        if (remaining <= 0)
            return 0;
        grant = std::min(requestedLength, remaining);
    }
    m_writingUpTo[index] = offset + grant;
    return grant;
}

// writtenLength has to stay within the grant from beginWrite. An index out of range answers
// reachedEnd, which tells the caller to stop; an open-ended segment does not report an end.
SegmentLedger::Commit SegmentLedger::commitWrite(int index, qint64 writtenLength)
{
    QMutexLocker locker(&m_lock);
    if (index < 0 || index >= m_segments.size())
        return {0, true};
    DownloadSegment &segment = m_segments[index];
    segment.current += writtenLength;
    m_writingUpTo[index] = segment.current;
    return {segment.current, segment.end >= 0 && segment.current > segment.end};
}

void SegmentLedger::abortWrite(int index)
{
    QMutexLocker locker(&m_lock);
    if (index >= 0 && index < m_segments.size())
        m_writingUpTo[index] = m_segments[index].current;
}

void SegmentLedger::resetSegmentToZero(int index)
{
    QMutexLocker locker(&m_lock);
    if (index < 0 || index >= m_segments.size())
        return;
    m_segments[index].current = 0;
    m_writingUpTo[index] = 0;
    m_unknownLengthCompleted = false;
}

void SegmentLedger::markUnknownLengthEOF(int index)
{
    QMutexLocker locker(&m_lock);
    if (index < 0 || index >= m_segments.size())
        return;
    DownloadSegment &segment = m_segments[index];
    if (segment.current > 0) {
        // 500 bytes received give end 499 and a total of 500, so the segment counts as finished
        // from now on. After an empty body it stays claimable instead.
        segment.end = segment.current - 1;
        m_totalBytes = segment.current;
        m_unknownLengthCompleted = true;
    } else {
        m_unknownLengthCompleted = false;
    }
}

bool SegmentLedger::hasAnyReceivedBytes()
{
    QMutexLocker locker(&m_lock);
    return std::any_of(m_segments.cbegin(), m_segments.cend(), [](const DownloadSegment &s) { return s.current > s.start; });
}

// The answer can be out of date once the lock is released; claimNextSegment decides anew, by the
// same size limit.
bool SegmentLedger::hasWorkOrStealable()
{
    QMutexLocker locker(&m_lock);
    for (int i = 0; i < m_segments.size(); ++i) {
        const DownloadSegment &segment = m_segments[i];
        if (claimableLocked(segment))
            return true;
        if (m_acceptRanges && m_totalBytes && segment.active && segment.end >= 0
            && segment.end - std::max(segment.current, m_writingUpTo[i]) + 1 >= kMinStealBytes)
            return true;
    }
    return false;
}

std::optional<int> SegmentLedger::firstUnfinishedSegment()
{
    QMutexLocker locker(&m_lock);
    for (int i = 0; i < m_segments.size(); ++i) {
        const DownloadSegment &segment = m_segments[i];
        if ((segment.end >= 0 && segment.current <= segment.end) || (segment.end < segment.start && !m_unknownLengthCompleted))
            return i;
    }
    return std::nullopt;
}

bool SegmentLedger::allComplete()
{
    QMutexLocker locker(&m_lock);
    if (m_segments.isEmpty())
        return false;
    const qint64 received = receivedLocked();
    if (!m_totalBytes)
        return received > 0 && m_unknownLengthCompleted;
    if (*m_totalBytes <= 0)
        return false;
    // Finished segments alone do not prove a full file: a single segment of 0 to 99 with a total
    // of 200 is finished, but its 100 bytes fail the second test.
    return std::all_of(m_segments.cbegin(), m_segments.cend(), isFinished) && received == *m_totalBytes;
}

SegmentLedger::Final SegmentLedger::finalSegmentsAndSize()
{
    QMutexLocker locker(&m_lock);
    Final result{m_segments, m_totalBytes};
    for (DownloadSegment &segment : result.segments)
        segment.active = false;
    if (!result.totalBytes) {
        const qint64 received = receivedLocked();
        if (received > 0)
            result.totalBytes = received;
    }
    return result;
}

LedgerSnapshot SegmentLedger::snapshot(double uptime)
{
    QMutexLocker locker(&m_lock);
    LedgerSnapshot result;
    result.segments = m_segments;
    result.speed = m_speedMeter.speed(uptime);
    result.activeThreads = int(std::count_if(m_segments.cbegin(), m_segments.cend(), [](const DownloadSegment &s) { return s.active; }));
    result.anyReconnecting = !m_reconnectingWorkers.isEmpty();
    const qint64 received = receivedLocked();
    // 2000000000 bytes left at 2000 per second would take 1000000 seconds and are cut to 604800.
    // At a speed of 1024 or below, eta stays empty.
    if (result.speed > 1024 && m_totalBytes && received < *m_totalBytes)
        result.eta = std::min(double(*m_totalBytes - received) / result.speed, kMaxEtaSeconds);
    return result;
}

std::optional<DownloadSegment> SegmentLedger::segment(int index)
{
    QMutexLocker locker(&m_lock);
    if (index < 0 || index >= m_segments.size())
        return std::nullopt;
    return m_segments[index];
}

// Feeds the speed only; a segment's position moves through commitWrite.
void SegmentLedger::recordReceived(qint64 bytes, double uptime)
{
    QMutexLocker locker(&m_lock);
    m_speedMeter.record(bytes, uptime);
}

void SegmentLedger::setReconnecting(int workerId, bool reconnecting)
{
    QMutexLocker locker(&m_lock);
    if (reconnecting)
        m_reconnectingWorkers.insert(workerId);
    else
        m_reconnectingWorkers.remove(workerId);
}

} // namespace mirvelta
