#pragma once
// The table of one transfer attempt's segments: which ranges exist, which a worker holds, how far
// each is written and how far writes in flight reach. Every operation is one step under the lock
// and calls nothing outside while it holds it.
#include "DownloadRecord.h"
#include "SpeedMeter.h"

#include <QList>
#include <QMutex>
#include <QSet>

#include <optional>

namespace mirvelta {

struct LedgerSnapshot {
    QList<DownloadSegment> segments;
    double speed = 0;
    std::optional<double> eta;
    int activeThreads = 0;
    bool anyReconnecting = false;
};

class SegmentLedger final {
public:
    // Below this many bytes left, an active segment is not split for another worker.
    static constexpr qint64 kMinStealBytes = 4 * 1024 * 1024;
    static constexpr double kMaxEtaSeconds = 604'800;

    SegmentLedger(QList<DownloadSegment> segments, bool acceptRanges, std::optional<qint64> totalBytes);

    // The next claimable segment, else the upper half of the active segment with the most left.
    std::optional<int> claimNextSegment();
    void releaseSegment(int index);

    // Bytes the caller may write at `offset` (0 unless it is exactly where the segment stands).
    qint64 beginWrite(int index, qint64 offset, qint64 requestedLength);
    struct Commit {
        qint64 nextOffset = 0;
        bool reachedEnd = false;
    };
    Commit commitWrite(int index, qint64 writtenLength);
    void abortWrite(int index);

    void resetSegmentToZero(int index);
    void markUnknownLengthEOF(int index);

    bool hasAnyReceivedBytes();
    bool hasWorkOrStealable();
    // The first segment, in order, with bytes still to fetch: a bounded one not written to its end,
    // or an open-ended one while the body of unknown length has not ended.
    std::optional<int> firstUnfinishedSegment();
    bool allComplete();
    struct Final {
        QList<DownloadSegment> segments;
        std::optional<qint64> totalBytes;
    };
    Final finalSegmentsAndSize();
    LedgerSnapshot snapshot(double uptime);

    // The segment as it stands now (a split can lower its end); nothing for an index out of range.
    std::optional<DownloadSegment> segment(int index);

    void recordReceived(qint64 bytes, double uptime);
    void setReconnecting(int workerId, bool reconnecting);

private:
    bool claimableLocked(const DownloadSegment &segment) const;
    qint64 receivedLocked() const;

    QMutex m_lock;
    QList<DownloadSegment> m_segments;
    QList<qint64> m_writingUpTo;
    const bool m_acceptRanges;
    std::optional<qint64> m_totalBytes;
    bool m_unknownLengthCompleted = false;
    SpeedMeter m_speedMeter;
    QSet<int> m_reconnectingWorkers;
};

} // namespace mirvelta
