// The segment ledger, its speed meter and its remaining time, and many workers sharing one ledger
// and one part file.
#include "FakeService.h"
#include "PartFileHandle.h"
#include "SegmentLedger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace mirvelta;
using mirvelta::test::FakeService;

namespace {

// The data rows need this as qint64: QTest requires each streamed value to have exactly its
// column's type, which is also why plain numbers carry the LL suffix.
constexpr qint64 MiB = 1024 * 1024;

// `end` is the last byte of the range, inclusive, and `current` the next byte to write, so a full
// segment has `current` equal to `end + 1`. An `end` of -1 stands for an unknown length. `active`
// keeps its default.
DownloadSegment segment(qint64 index, qint64 start, qint64 end, qint64 current)
{
    DownloadSegment s;
    s.index = index;
    s.start = start;
    s.end = end;
    s.current = current;
    return s;
}

// Returns a copy taken at the time of the call. An index the ledger does not have yields a default
// segment, so a comparison fails instead of an empty optional being dereferenced.
DownloadSegment segmentAt(SegmentLedger &ledger, int index)
{
    return ledger.segment(index).value_or(DownloadSegment{});
}

} // namespace

// Each test builds its own ledger or meter, so no state passes from one to the next. Times are
// given as plain seconds, which keeps the speed tests independent of a clock.
class TestSegmentLedger : public QObject {
    Q_OBJECT
private slots:
    // One active segment with `remaining` bytes left after `current`, nothing else to claim.
    void workStealing_data()
    {
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("inFlight"); // granted to a write not yet committed
        QTest::addColumn<qint64>("newStart"); // -1: no split
        QTest::newRow("under 4 MiB left") << MiB - 1 << 0LL << 0LL << -1LL;
        QTest::newRow("4 MiB minus one") << 4 * MiB - 2 << 0LL << 0LL << -1LL;
        // Bytes 0 to 4 MiB - 1 are exactly the threshold, so this is the smallest range that
        // splits, at its middle.
        QTest::newRow("exactly 4 MiB") << 4 * MiB - 1 << 0LL << 0LL << 2 * MiB;
        // The grant reaches to 10,524,288, which leaves 89,475,712 bytes. The new segment takes
        // the second half, so it starts at 10,524,288 + 44,737,856 = 55,262,144.
        QTest::newRow("a write in flight counts as taken") << 99'999'999LL << 10'000'000LL << 524'288LL << 55'262'144LL;
        QTest::newRow("in flight leaves under 4 MiB") << 4 * MiB - 1 << 0LL << 1LL << -1LL;
    }
    void workStealing()
    {
        QFETCH(qint64, end);
        QFETCH(qint64, current);
        QFETCH(qint64, inFlight);
        QFETCH(qint64, newStart);
        SegmentLedger ledger({segment(0, 0, end, current)}, true, end + 1);
        // Claiming the only segment makes it active, so the next claim can succeed only by
        // splitting it.
        QCOMPARE(ledger.claimNextSegment(), 0);
        if (inFlight > 0)
            QCOMPARE(ledger.beginWrite(0, current, inFlight), inFlight);
        // This has to be asked before the next claim, which changes the ledger. The two must
        // agree, or a worker would be told of work that it cannot claim.
        QCOMPARE(ledger.hasWorkOrStealable(), newStart >= 0);
        const auto claimed = ledger.claimNextSegment();
        if (newStart < 0) {
            QVERIFY(!claimed);
            // A refused split must leave the active segment's range as it was.
            QCOMPARE(segmentAt(ledger, 0).end, end);
            return;
        }
        QCOMPARE(claimed, 1);
        // The old segment now ends right before the new one, so the two ranges neither overlap nor
        // leave a gap.
        QCOMPARE(segmentAt(ledger, 0).end, newStart - 1);
        const DownloadSegment added = segmentAt(ledger, 1);
        QCOMPARE(added.index, 1);
        QCOMPARE(added.start, newStart);
        QCOMPARE(added.end, end);
        QCOMPARE(added.current, newStart);
        QVERIFY(added.active);
        // The write in flight still lands where it was granted.
        if (inFlight > 0)
            QCOMPARE(ledger.commitWrite(0, inFlight).nextOffset, current + inFlight);
    }

    void stealingNeedsRangesAndSize_data()
    {
        QTest::addColumn<bool>("acceptRanges");
        QTest::addColumn<bool>("sizeKnown");
        QTest::newRow("no ranges") << false << true;
        QTest::newRow("size unknown") << true << false;
    }
    void stealingNeedsRangesAndSize()
    {
        QFETCH(bool, acceptRanges);
        QFETCH(bool, sizeKnown);
        // 64 MiB is far above the split threshold and the segment has a definite end in both rows,
        // so the missing range support or missing size is the one thing that can prevent the
        // split.
        SegmentLedger ledger({segment(0, 0, 64 * MiB - 1, 0)}, acceptRanges, sizeKnown ? std::optional<qint64>(64 * MiB) : std::nullopt);
        QCOMPARE(ledger.claimNextSegment(), 0);
        QVERIFY(!ledger.hasWorkOrStealable());
        QVERIFY(!ledger.claimNextSegment());
    }

    void claimsInOrderThenSplitsLowerIndexOnTie()
    {
        // Segment 0 has `current` one past its end and counts as finished. Segments 1 and 2 have
        // 10,000,000 bytes left each, which sets up the tie.
        SegmentLedger ledger({segment(0, 0, 9'999'999, 10'000'000), segment(1, 10'000'000, 19'999'999, 10'000'000),
                              segment(2, 20'000'000, 29'999'999, 20'000'000)},
                             true, 30'000'000);
        // The finished segment is skipped.
        QCOMPARE(ledger.claimNextSegment(), 1);
        QCOMPARE(ledger.claimNextSegment(), 2);
        // Nothing is unclaimed now, so the lower index of the tie is split: 10,000,000 + 5,000,000
        // = 15,000,000. The new segment gets the next free index, 3.
        QCOMPARE(ledger.claimNextSegment(), 3);
        QCOMPARE(segmentAt(ledger, 1).end, 14'999'999);
        QCOMPARE(segmentAt(ledger, 3).start, 15'000'000);
        // A released segment is claimable again, and first.
        ledger.releaseSegment(2);
        // Segments 1 and 3 still have 5,000,000 bytes each, enough for another split, so this
        // shows that an unclaimed segment is preferred to stealing.
        QCOMPARE(ledger.claimNextSegment(), 2);
    }

    void grantsAndCommits_data()
    {
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("requested");
        QTest::addColumn<qint64>("granted");
        QTest::addColumn<bool>("reachedEnd");
        // The segment starts at 0 with `current` 90.
        QTest::newRow("within the range") << 199LL << 90LL << 50LL << 50LL << false;
        // `end` is inclusive, so 90 to 99 leaves 10 bytes of the 50 asked for, and committing them
        // reaches the end.
        QTest::newRow("cut to the end") << 99LL << 90LL << 50LL << 10LL << true;
        // A write must start exactly at `current`. One byte further on would leave a hole, so
        // nothing is granted.
        QTest::newRow("another offset") << 199LL << 91LL << 50LL << 0LL << false;
        QTest::newRow("nothing asked") << 199LL << 90LL << 0LL << 0LL << false;
        // Without a known end there is nothing to cut the request to, and no commit can report
        // that the end was reached.
        QTest::newRow("unknown length, whole") << -1LL << 90LL << 1'000'000'000LL << 1'000'000'000LL << false;
        QTest::newRow("past the end") << 89LL << 90LL << 10LL << 0LL << false;
    }
    void grantsAndCommits()
    {
        QFETCH(qint64, end);
        QFETCH(qint64, offset);
        QFETCH(qint64, requested);
        QFETCH(qint64, granted);
        QFETCH(bool, reachedEnd);
        SegmentLedger ledger({segment(0, 0, end, 90)}, true, end >= 0 ? std::optional<qint64>(end + 1) : std::nullopt);
        QCOMPARE(ledger.beginWrite(0, offset, requested), granted);
        // A grant of zero opens no write, so there is nothing to commit.
        if (granted == 0)
            return;
        const auto commit = ledger.commitWrite(0, granted);
        QCOMPARE(commit.nextOffset, 90 + granted);
        QCOMPARE(commit.reachedEnd, reachedEnd);
        QCOMPARE(segmentAt(ledger, 0).current, 90 + granted);
    }

    void invalidIndexes()
    {
        SegmentLedger ledger({segment(0, 0, 99, 0)}, true, 100);
        QCOMPARE(ledger.beginWrite(5, 0, 10), 0);
        QCOMPARE(ledger.beginWrite(-1, 0, 10), 0);
        // Committing to an unknown index answers with `reachedEnd` set, which makes a write loop
        // like the one in manyWorkersOnePartFile stop.
        const auto commit = ledger.commitWrite(7, 10);
        QCOMPARE(commit.nextOffset, 0);
        QVERIFY(commit.reachedEnd);
        ledger.abortWrite(7);
        ledger.releaseSegment(-2);
        ledger.markUnknownLengthEOF(3);
        // None of the calls with a bad index may have touched the one real segment.
        QCOMPARE(segmentAt(ledger, 0), segment(0, 0, 99, 0));
    }

    void abortGivesTheGrantBack()
    {
        SegmentLedger ledger({segment(0, 0, 8 * MiB - 1, 0)}, true, 8 * MiB);
        QCOMPARE(ledger.claimNextSegment(), 0);
        QCOMPARE(ledger.beginWrite(0, 0, 5 * MiB), 5 * MiB);
        QVERIFY(!ledger.hasWorkOrStealable()); // 3 MiB beyond the grant
        ledger.abortWrite(0);
        QVERIFY(ledger.hasWorkOrStealable());
        // With the grant given back, all 8 MiB count as remaining again, so the split falls at 4
        // MiB. Had the 5 MiB still been counted, there would be no split at all.
        QCOMPARE(ledger.claimNextSegment(), 1);
        QCOMPARE(segmentAt(ledger, 1).start, 4 * MiB);
    }

    void unknownLengthEnd()
    {
        SegmentLedger ledger({segment(0, 0, -1, 0)}, false, std::nullopt);
        QCOMPARE(ledger.claimNextSegment(), 0);
        ledger.markUnknownLengthEOF(0); // nothing arrived: not an end
        QVERIFY(!ledger.allComplete());
        QCOMPARE(segmentAt(ledger, 0).end, -1);
        QVERIFY(!ledger.finalSegmentsAndSize().totalBytes);

        QCOMPARE(ledger.beginWrite(0, 0, 5'000), 5'000);
        // The end stays open after a commit. Only markUnknownLengthEOF, called once bytes have
        // arrived, turns `current` into an end.
        QVERIFY(!ledger.commitWrite(0, 5'000).reachedEnd);
        QVERIFY(!ledger.allComplete());
        QCOMPARE(ledger.finalSegmentsAndSize().totalBytes, 5'000); // what arrived so far
        ledger.markUnknownLengthEOF(0);
        QVERIFY(ledger.allComplete());
        const auto final = ledger.finalSegmentsAndSize();
        QCOMPARE(final.totalBytes, 5'000);
        // The end is set to the last received byte: 5,000 bytes give an `end` of 4,999.
        QCOMPARE(final.segments, QList<DownloadSegment>{segment(0, 0, 4'999, 5'000)});

        // Starting again from byte 0 forgets the end.
        ledger.releaseSegment(0);
        ledger.resetSegmentToZero(0);
        QVERIFY(!ledger.allComplete());
        QVERIFY(!ledger.hasAnyReceivedBytes());
    }

    void allComplete_data()
    {
        QTest::addColumn<QList<DownloadSegment>>("segments");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("complete");
        QTest::newRow("whole") << QList<DownloadSegment>{segment(0, 0, 49, 50), segment(1, 50, 99, 100)} << 100LL << true;
        // Both segments are full and together cover bytes 0 to 149, but bytes 50 to 99 are in
        // both. The lengths add up to 200 instead of 150, so full segments alone do not mean a
        // complete download.
        QTest::newRow("overlapping ranges") << QList<DownloadSegment>{segment(0, 0, 99, 100), segment(1, 50, 149, 150)} << 150LL << false;
        QTest::newRow("a range missing") << QList<DownloadSegment>{segment(0, 0, 49, 50)} << 100LL << false;
        // `current` 99 means that byte 99 is still to come.
        QTest::newRow("one unfinished") << QList<DownloadSegment>{segment(0, 0, 49, 50), segment(1, 50, 99, 99)} << 100LL << false;
        QTest::newRow("size zero") << QList<DownloadSegment>{segment(0, 0, -1, 0)} << 0LL << false;
        QTest::newRow("no segments") << QList<DownloadSegment>{} << 100LL << false;
    }
    void allComplete()
    {
        QFETCH(QList<DownloadSegment>, segments);
        QFETCH(qint64, total);
        QFETCH(bool, complete);
        SegmentLedger ledger(segments, true, total);
        QCOMPARE(ledger.allComplete(), complete);
    }

    void speedMeter_data()
    {
        QTest::addColumn<double>("at");
        QTest::addColumn<double>("speed");
        // Only 0.1 s has passed, but the expected speed divides by 0.5 s, so a first sample does
        // not produce a huge figure: 1,000,000 / 0.5 = 2,000,000.
        QTest::newRow("0.1 s after the first sample") << 100.1 << 2'000'000.0;
        QTest::newRow("2.9 s after") << 102.9 << 1'000'000.0 / 2.9;
        QTest::newRow("out of the window") << 103.0 << 0.0;
    }
    void speedMeter()
    {
        QFETCH(double, at);
        QFETCH(double, speed);
        SpeedMeter meter;
        meter.record(1'000'000, 100.0);
        meter.record(0, 100.0);
        // Zero and negative counts must leave the sum alone. Adding -5 would give 999,995 bytes
        // and a different speed.
        meter.record(-5, 100.0);
        QCOMPARE(meter.speed(at), speed);
    }

    void speedMeterSumsTheWindow()
    {
        SpeedMeter meter;
        // This sample also puts the meter's start more than three seconds back, so both speeds
        // below are divided by the full 3.0 s. Its own 100 bytes are long out of the window.
        meter.record(100, -0.3); // negative ticks have buckets too
        meter.record(300'000, 10.0);
        meter.record(300'000, 10.1); // the same quarter second
        meter.record(300'000, 12.4);
        QCOMPARE(meter.speed(12.5), 900'000.0 / 3.0);
        // With quarter-second ticks, 10.0 and 10.1 both fall in tick 40 and 12.4 in tick 49. At
        // 13.0, tick 52, the twelve ticks of the window are 41 to 52, so only the last sample
        // remains.
        QCOMPARE(meter.speed(13.0), 300'000.0 / 3.0); // ticks 40 fell out
    }

    void remainingTime_data()
    {
        QTest::addColumn<qint64>("windowBytes"); // over three seconds
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("eta"); // -1: none
        // 3,072 / 3 is exactly 1,024 B/s, and the speed must be above that before a time is given.
        QTest::newRow("exactly 1,024 B/s") << 3'072LL << 1'000'000LL << -1.0;
        // 1,000 bytes are received already, so 1,025 remain at 3,075 / 3 = 1,025 B/s, which takes
        // one second.
        QTest::newRow("just above") << 3'075LL << 1'025LL + 1'000LL << 1.0;
        // At 2,048 B/s this would take over 488 million seconds, so the result is capped at
        // 604,800, seven days.
        QTest::newRow("more than seven days") << 6'144LL << 1'000'000'000'000LL << 604'800.0;
        QTest::newRow("all received") << 30'000LL << 1'000LL << -1.0;
    }
    void remainingTime()
    {
        QFETCH(qint64, windowBytes);
        QFETCH(qint64, total);
        QFETCH(double, eta);
        SegmentLedger ledger({segment(0, 0, total - 1, std::min<qint64>(1'000, total))}, true, total);
        const bool claimed = ledger.claimNextSegment().has_value();
        QCOMPARE(claimed, total > 1'000);
        // Index 3 has no segment in this ledger, yet the flag still shows in the snapshot.
        ledger.setReconnecting(3, true);
        // An early sample makes the meter divide by the whole three seconds. Its byte has left the
        // window by 12.0, so only `windowBytes` counts. recordReceived feeds the speed alone: the
        // remaining bytes still follow from the segment's `current`.
        ledger.recordReceived(1, 0.0);
        ledger.recordReceived(windowBytes, 12.0);
        const auto snapshot = ledger.snapshot(12.0);
        QCOMPARE(snapshot.speed, double(windowBytes) / 3.0);
        QCOMPARE(snapshot.eta.has_value(), eta >= 0);
        if (eta >= 0)
            QCOMPARE(*snapshot.eta, eta);
        QCOMPARE(snapshot.activeThreads, claimed ? 1 : 0);
        QVERIFY(snapshot.anyReconnecting);
        ledger.setReconnecting(3, false);
        QVERIFY(!ledger.snapshot(12.0).anyReconnecting);
    }

    // Eight workers claim, split, write and commit over one part file until the ledger is
    // complete: the file is the content byte for byte and no byte was granted twice.
    void manyWorkersOnePartFile()
    {
        constexpr qint64 size = 64 * MiB;
        constexpr quint32 seed = 29;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("stress.part");
        PartFileHandle file(path, size, true);
        QList<DownloadSegment> initial;
        // Four segments of 16 MiB for eight workers, so workers that find none unclaimed depend on
        // splits.
        for (int i = 0; i < 4; ++i)
            initial.append(segment(i, i * (size / 4), (i + 1) * (size / 4) - 1, i * (size / 4)));
        SegmentLedger ledger(initial, true, size);

        struct Grant {
            qint64 offset;
            qint64 length;
        };
        // Each worker writes only to its own slot, and both outer vectors have their full size
        // before the threads start, so they need no lock.
        std::vector<std::vector<Grant>> grants(8);
        std::vector<QString> failures(8);
        std::vector<std::thread> threads;
        for (int w = 0; w < 8; ++w) {
            threads.emplace_back([&, w] {
                // A fixed seed per worker repeats its sequence of sizes, while the interleaving of
                // the threads still varies between runs.
                QRandomGenerator random(quint32(w + 1));
                QByteArray buffer;
                try {
                    while (!ledger.allComplete()) {
                        const auto index = ledger.claimNextSegment();
                        // No segment now does not mean that the work is done: another worker may
                        // yet release one, so this one tries again until the ledger is complete.
                        if (!index) {
                            std::this_thread::yield();
                            continue;
                        }
                        // A fresh split begins at its `start`, but a released segment continues
                        // where its last commit left off, so the offset comes from `current`.
                        qint64 offset = segmentAt(ledger, *index).current;
                        for (;;) {
                            const qint64 want = 1 + random.bounded(600 * 1024);
                            const qint64 granted = ledger.beginWrite(*index, offset, want);
                            if (granted == 0)
                                break; // a split moved the end to here
                            // The grant can be shorter than `want`, and just the granted bytes may
                            // be written, since those beyond it may belong to another segment.
                            buffer.resize(granted);
                            FakeService::fillContent(seed, offset, buffer.data(), granted);
                            // The bytes go into the file before the commit, so the ledger does not
                            // count data that has not been written.
                            file.writeAll(buffer.constData(), granted, offset);
                            grants[w].push_back({offset, granted});
                            const auto commit = ledger.commitWrite(*index, granted);
                            offset = commit.nextOffset;
                            if (commit.reachedEnd)
                                break;
                        }
                        ledger.releaseSegment(*index);
                    }
                } catch (const std::exception &e) {
                    // An exception leaving a std::thread would end the whole process, so its text
                    // is kept and checked on the main thread after the join.
                    failures[w] = QString::fromUtf8(e.what());
                }
            });
        }
        for (auto &t : threads)
            t.join();
        for (const QString &failure : failures)
            QVERIFY2(failure.isEmpty(), qPrintable(failure));

        std::vector<Grant> all;
        for (const auto &list : grants)
            all.insert(all.end(), list.begin(), list.end());
        // Each worker's list is in the order of its writes and jumps between segments, so the
        // grants need sorting before neighbours can be compared.
        std::sort(all.begin(), all.end(), [](const Grant &a, const Grant &b) { return a.offset < b.offset; });
        qint64 next = 0;
        for (const Grant &g : all) {
            QCOMPARE(g.offset, next); // neither a gap nor a byte granted twice
            next += g.length;
        }
        // The loop above cannot notice a missing tail, so the last grant must also end at the
        // file's size.
        QCOMPARE(next, size);
        QVERIFY(ledger.finalSegmentsAndSize().segments.size() > 4); // work was stolen

        file.sync();
        file.close();
        // The grants prove only the bookkeeping. Reading the file again by its path shows whether
        // each write also landed at its own offset.
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QVERIFY(hash.addData(&written));
        QCOMPARE(hash.result(), FakeService::sha256Of(seed, size));
    }
};

QTEST_GUILESS_MAIN(TestSegmentLedger)
#include "tst_segment_ledger.moc"
