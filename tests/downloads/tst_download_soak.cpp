// The download engine under abuse, in a child process against the fake service over HTTPS: killed
// at random instants and restarted, its connections cut and stalled, the network pulled, the file
// replaced on the server, garbage journals beside its own, and the disk full. Every run ends with
// the served content exactly, or fails with its message and hands nothing over.
//
// MIRVELTA_SOAK_SEED replays a run (each prints its seed); MIRVELTA_SOAK_MIB sets the size of the
// killed download (160 MiB unless set; 1024 for the long run by hand).
#include "DownloadFixtures.h"
#include "DownloadManager.h"
#include "DownloadTexts.h"
#include "FakeService.h"
#include "TestCertificates.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace mirvelta;
using namespace mirvelta::testing;
using mirvelta::test::FakeService;

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QByteArray modified = "Tue, 04 Mar 2025 10:00:00 GMT";
const QByteArray modifiedLater = "Wed, 05 Mar 2025 11:00:00 GMT";

QString clipPath(const QString &clip) { return QStringLiteral("/api/offline-download/") + clip; }

quint32 soakSeed()
{
    bool ok = false;
    const quint32 fromEnv = qEnvironmentVariable("MIRVELTA_SOAK_SEED").toUInt(&ok);
    const quint32 seed = ok ? fromEnv : QRandomGenerator::global()->bounded(1u, 1'000'000u);
    qInfo("soak seed %u (MIRVELTA_SOAK_SEED=%u replays it)", seed, seed);
    return seed;
}

qint64 killedSize()
{
    bool ok = false;
    const qint64 mib = qEnvironmentVariable("MIRVELTA_SOAK_MIB").toLongLong(&ok);
    return (ok && mib > 0 ? mib : 160) * MiB;
}

FakeService::FileSpec fileOf(qint64 size, quint32 seed, const QByteArray &etag, const QByteArray &lastModified,
                             qint64 ratePerConnection)
{
    FakeService::FileSpec spec;
    spec.size = size;
    spec.seed = seed;
    spec.etag = etag;
    spec.lastModified = lastModified;
    spec.rateBytesPerSecond = ratePerConnection;
    return spec;
}

// The probe's answer for the file, sent late.
FakeService::Response lateHead(const FakeService::FileSpec &spec, int delayMs)
{
    FakeService::Response r;
    r.status = 200;
    r.header("Content-Length", QByteArray::number(spec.size)).header("Content-Type", spec.contentType);
    if (!spec.etag.isEmpty())
        r.header("ETag", spec.etag);
    if (!spec.lastModified.isEmpty())
        r.header("Last-Modified", spec.lastModified);
    r.header("Accept-Ranges", "bytes");
    r.delayMs = delayMs;
    return r;
}

qint64 rangeStart(const FakeService::Request &r)
{
    const QByteArray range = r.header("Range");
    return range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : -1;
}

// The engine's process: commands in, reports out (see download_soak_child.cpp).
class SoakChild {
public:
    QString id, state, message;
    qint64 received = -1;
    int stored = 0;
    bool gone = false;
    QHash<QString, int> entered; // how often each state was reported

    ~SoakChild() { kill(); }

    bool start(const QString &origin, const QStringList &options = {}, const QStringList &wrapper = {})
    {
        kill();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { read(); });
        m_lines.clear();
        m_partial.clear();
        state.clear();
        message.clear();
        received = -1;
        gone = false;
        QStringList args{origin, test::TestCertificates::shared().directory()};
        args += options;
        if (wrapper.isEmpty())
            m_process->start(QStringLiteral(SOAK_CHILD), args);
        else
            m_process->start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral(SOAK_CHILD)} + args);
        return m_process->waitForStarted(10'000) && waitFor([this] { return m_lines.contains(QLatin1String("ready")); });
    }

    void send(const QByteArray &line)
    {
        m_process->write(line + '\n');
        m_process->waitForBytesWritten(5'000);
    }

    // The lines answering a listing command, before its "end".
    QStringList ask(const QByteArray &command)
    {
        const qsizetype from = m_lines.size();
        send(command);
        qsizetype end = -1;
        waitFor([&] {
            end = m_lines.indexOf(QLatin1String("end"), from);
            return end >= 0;
        });
        return end < 0 ? QStringList() : m_lines.mid(from, end - from);
    }

    // Sends a command and waits for its one-line answer.
    bool expect(const QByteArray &command, const QString &answer)
    {
        const qsizetype from = m_lines.size();
        send(command);
        return waitFor([&] { return m_lines.indexOf(answer, from) >= 0; }, 10'000);
    }

    bool waitFor(const std::function<bool()> &done, int timeoutMs = 120'000)
    {
        return QTest::qWaitFor([&] { return done() || !running(); }, timeoutMs) && done();
    }
    // Until the download is in `wanted`; false as soon as it fails (unless failing is wanted).
    bool waitForState(const QString &wanted, int timeoutMs = 120'000)
    {
        return waitFor([&] { return state == wanted || (state == QLatin1String("failed") && wanted != state); },
                       timeoutMs)
               && state == wanted;
    }
    bool waitForBytes(qint64 bytes)
    {
        return waitFor([&] { return received >= bytes || state == QLatin1String("failed"); }) && received >= bytes;
    }
    bool waitForHandOver()
    {
        return waitFor([&] { return (stored > 0 && gone) || state == QLatin1String("failed"); }) && stored > 0;
    }

    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    // (waitForFinished answers false for a process that already ended.)
    bool waitForExit(int timeoutMs = 20'000) { return !running() || m_process->waitForFinished(timeoutMs); }

    void kill()
    {
        if (!running())
            return;
        ::kill(pid_t(m_process->processId()), SIGKILL);
        m_process->waitForFinished(20'000);
    }
    // Ends it through its standard input closing, as a run would end.
    void stop()
    {
        if (!running())
            return;
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(20'000))
            kill();
    }

private:
    void read()
    {
        m_partial += m_process->readAllStandardOutput();
        for (qsizetype end; (end = m_partial.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(m_partial.left(end));
            m_partial.remove(0, end + 1);
            m_lines.append(line);
            const QStringList words = line.split(QLatin1Char(' '));
            const QString kind = words.first();
            if (kind == QLatin1String("state") && words.size() >= 3) {
                id = words.at(1);
                state = words.at(2);
                message = words.mid(3).join(QLatin1Char(' '));
                gone = false;
                ++entered[state];
            } else if (kind == QLatin1String("progress") && words.size() == 3) {
                received = words.at(2).toLongLong();
            } else if (kind == QLatin1String("stored")) {
                ++stored;
            } else if (kind == QLatin1String("gone")) {
                gone = true;
            }
        }
    }

    std::unique_ptr<QProcess> m_process;
    QStringList m_lines;
    QByteArray m_partial;
};

// Kills a process the moment a file whose name ends so appears in the folder (moved or created
// there), from a thread of its own so that nothing in the test delays it.
class KillOnName {
public:
    KillOnName(const QString &folder, const QByteArray &suffix, pid_t pid) : m_suffix(suffix), m_pid(pid)
    {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE) >= 0)
            m_thread = std::thread([this] { watch(); });
    }
    ~KillOnName()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_thread.joinable(); }
    bool fired() const { return m_fired; }

private:
    void watch()
    {
        alignas(inotify_event) char buffer[8192];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QByteArray name(event->len ? event->name : "");
                if (name.endsWith(m_suffix)) {
                    ::kill(m_pid, SIGKILL);
                    m_fired = true;
                    return;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    QByteArray m_suffix;
    pid_t m_pid;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_fired = false;
};

} // namespace

class TestDownloadSoak : public QObject {
    Q_OBJECT

    FakeService server;
    quint32 seed = 1;
    QRandomGenerator random;
    // The seed of the content each entity tag or date named, for reading a part file back.
    QHash<QString, quint32> contentOf;

    QString folder() const { return offlineFolderPath(); }

    // The journals in the folder that read as one; garbage is skipped.
    static QList<DownloadRecord> journals(const QString &where)
    {
        QList<DownloadRecord> records;
        const QDir dir(where);
        for (const QString &name : dir.entryList({QStringLiteral("*.dl.json")}, QDir::Files)) {
            try {
                records.append(DownloadRecord::fromJournalBytes(readBytes(dir.filePath(name))));
            } catch (const std::exception &) {
            }
        }
        return records;
    }

    // Journals a test wrote itself, which nobody may remove.
    QStringList garbage;

    QStringList leftovers(const QString &where) const
    {
        QStringList names = QDir(where).entryList({QStringLiteral("*.part"), QStringLiteral("*.dl.json")}, QDir::Files);
        names.removeIf([this](const QString &name) { return garbage.contains(name); });
        return names;
    }

    // Every byte the journal counts is in the part file, as served.
    void verifyCountedBytes(const DownloadRecord &record, const QString &where)
    {
        if (record.receivedBytes() == 0)
            return;
        const QString validator = record.etag.value_or(record.lastModified.value_or(QString()));
        QVERIFY2(contentOf.contains(validator), qPrintable(validator));
        const quint32 content = contentOf.value(validator);
        QFile part(record.partURL(where));
        QVERIFY2(part.open(QIODevice::ReadOnly), qPrintable(part.fileName()));
        constexpr qint64 chunk = 4 * MiB;
        QByteArray expected(chunk, Qt::Uninitialized);
        for (const auto &s : record.segments) {
            for (qint64 at = s.start; at < s.current; at += chunk) {
                const qint64 n = std::min(chunk, s.current - at);
                QVERIFY(part.seek(at));
                const QByteArray got = part.read(n);
                FakeService::fillContent(content, at, expected.data(), n);
                if (got.size() != n || std::memcmp(got.constData(), expected.constData(), size_t(n)) != 0)
                    QFAIL(qPrintable(QStringLiteral("segment %1 counts up to %2 but bytes near %3 differ")
                                         .arg(s.index)
                                         .arg(s.current)
                                         .arg(at)));
            }
        }
    }

    // A restart after a kill: the download is listed paused, with its counted bytes on disk.
    void restartAfterKill(SoakChild &child, const QStringList &options = {})
    {
        const QList<DownloadRecord> found = journals(folder());
        QCOMPARE(found.size(), 1);
        verifyCountedBytes(found.first(), folder());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(child.start(server.origin(), options));
        const QStringList items = child.ask("items");
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().section(QLatin1Char(' '), 2, 2), QStringLiteral("paused"));
    }

    // The library holds the video once, whole and exactly as served, and nothing is left over.
    void verifyInLibrary(SoakChild &child, qint64 size, quint32 content, const QString &where)
    {
        const QStringList entries = child.ask("library");
        QCOMPARE(entries.size(), 1);
        const QStringList fields = entries.first().split(QLatin1Char(' '));
        QCOMPARE(fields.at(1), child.id);
        QCOMPARE(fields.at(2).toLongLong(), size);
        QString video = fields.mid(3).join(QLatin1Char(' '));
        if (where != folder())
            video = where + QLatin1Char('/') + QFileInfo(video).fileName();
        QCOMPARE(sha256OfFile(video), FakeService::sha256Of(content, size));
        // The journal goes just after the hand-over.
        if (!QTest::qWaitFor([&] { return leftovers(where).isEmpty(); }, 10'000))
            QCOMPARE(leftovers(where), QStringList());
    }

    // Ranged requests only, each tied to a version of the file that was served.
    void verifyRangedRequests(const QString &path)
    {
        for (const auto &r : server.requests("GET", path)) {
            QVERIFY2(rangeStart(r) >= 0, r.target.constData());
            QVERIFY2(contentOf.contains(QString::fromLatin1(r.header("If-Range"))), r.header("If-Range").constData());
        }
    }

private slots:
    void initTestCase()
    {
        isolateHome();
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("MirveltaSoak"));
        QCoreApplication::setApplicationName(QStringLiteral("DownloadSoak"));
        test::TestCertificates::installTrust();
        QVERIFY(server.listen());
        seed = soakSeed();
        random.seed(seed);
    }

    void init()
    {
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        QSettings settings;
        settings.clear();
        settings.sync();
        server.clearRequests();
        contentOf.clear();
        garbage.clear();
    }

    void killedAtRandomInstants();
    void killedInsideTheHandOver();
    void dropsAndStalls();
    void fileChangesMidDownload_data();
    void fileChangesMidDownload();
    void threeChangesInOneRunFail();
    void garbageJournalsBesideARunningDownload();
    void diskFull_data();
    void diskFull();
};

// Twenty-odd kills: in the probe, all through the transfer, in two resets after the file changed,
// and as the finished file takes its name. Each restart lists the download paused with its counted
// bytes on disk; the last run ends with the file exactly.
void TestDownloadSoak::killedAtRandomInstants()
{
    const qint64 size = killedSize();
    const QString clip = QStringLiteral("soak-kill");
    const QString path = clipPath(clip);
    quint32 content = seed;
    QByteArray tag = "\"k0\"";
    contentOf.insert(QString::fromLatin1(tag), content);
    const FakeService::FileSpec spec = fileOf(size, content, tag, modified, std::max<qint64>(4 * MiB, size / 24));
    server.serveFile(path, spec);
    server.enqueue("HEAD", path, lateHead(spec, 2'000));

    SoakChild child;
    QVERIFY(child.start(server.origin()));
    child.send("enqueue " + clip.toLatin1() + " Heron Lake");
    QVERIFY(child.waitForState(QStringLiteral("probing")));
    QTest::qWait(int(random.bounded(50, 1'500)));
    child.kill();

    QList<qint64> targets;
    for (int i = 0; i < 20; ++i)
        targets.append(size / 50 + qint64(random.bounded(quint64(size * 9 / 10))));
    std::sort(targets.begin(), targets.end());
    const int firstReset = int(random.bounded(3, 9));
    const QSet<int> resets{firstReset, firstReset + int(random.bounded(3, 9))};
    for (int i = 0; i < targets.size(); ++i) {
        restartAfterKill(child);
        if (QTest::currentTestFailed())
            return;
        child.send("resume");
        QVERIFY2(child.waitForBytes(targets.at(i)), qPrintable(child.message));
        if (resets.contains(i)) {
            // The file is replaced: the next ranges meet another tag, and the run resets.
            content = seed + 1000 + quint32(i);
            tag = "\"k" + QByteArray::number(i + 1) + '"';
            contentOf.insert(QString::fromLatin1(tag), content);
            const int probes = child.entered.value(QStringLiteral("probing"));
            server.changeValidators(path, tag, modified, content);
            server.dropConnections();
            QVERIFY(child.waitFor([&] { return child.entered.value(QStringLiteral("probing")) > probes; }, 30'000));
            QTest::qWait(int(random.bounded(0, 40)));
        } else {
            QTest::qWait(int(random.bounded(0, 250)));
        }
        child.kill();
    }

    restartAfterKill(child);
    if (QTest::currentTestFailed())
        return;
    {
        KillOnName killer(folder(), ".mkv", pid_t(child.pid()));
        QVERIFY(killer.watching());
        child.send("resume");
        // A kill of the loop above may have fallen after the name was taken: then this run hands
        // the video over without a rename, and there is nothing to watch for.
        QVERIFY(child.waitFor([&] { return killer.fired() || child.stored > 0; }));
        if (killer.fired())
            QVERIFY(child.waitForExit());
        qInfo("killed %d times, %s", int(targets.size()) + (killer.fired() ? 2 : 1),
              killer.fired() ? "the last as the finished file took its name" : "the finished file named before the last");
    }
    QVERIFY(child.start(server.origin()));
    if (!child.ask("items").isEmpty()) {
        child.send("resume");
        QVERIFY2(child.waitForHandOver(), qPrintable(child.message));
    }
    verifyInLibrary(child, size, content, folder());
    verifyRangedRequests(path);
    child.stop();
}

// A kill right after the store took the file and before the engine forgot its journal: the next
// start hands the same file over again, and the library lists it once.
void TestDownloadSoak::killedInsideTheHandOver()
{
    const qint64 size = 6 * MiB;
    const QString clip = QStringLiteral("soak-store");
    const QByteArray tag = "\"s0\"";
    contentOf.insert(QString::fromLatin1(tag), seed);
    server.serveFile(clipPath(clip), fileOf(size, seed, tag, modified, 0));

    SoakChild child;
    QVERIFY(child.start(server.origin(), {QStringLiteral("--kill-after-store")}));
    child.send("enqueue " + clip.toLatin1() + " Heron Lake");
    QVERIFY(child.waitForExit(60'000));
    QCOMPARE(child.stored, 1);
    const QList<DownloadRecord> found = journals(folder());
    QCOMPARE(found.size(), 1);
    QVERIFY(found.first().finishedVideoInPlace());

    QVERIFY(child.start(server.origin()));
    QCOMPARE(child.ask("items").size(), 1);
    server.clearRequests();
    child.send("resume");
    QVERIFY2(child.waitForHandOver(), qPrintable(child.message));
    QCOMPARE(server.count("*", clipPath(clip)), 0);
    verifyInLibrary(child, size, seed, folder());
    child.stop();
}

// Connections cut after some bytes, stalled, dropped by the server all at once, and the network
// pulled and given back, at random offsets, with the child's clock running ten times faster so
// the stall watchdog fires within seconds. Every request after a drop goes on from where its range
// stood, tied to the same tag.
void TestDownloadSoak::dropsAndStalls()
{
    const qint64 size = 64 * MiB;
    const QString clip = QStringLiteral("soak-drops");
    const QString path = clipPath(clip);
    const QByteArray tag = "\"d0\"";
    contentOf.insert(QString::fromLatin1(tag), seed);
    server.serveFile(path, fileOf(size, seed, tag, modified, 3 * MiB));

    SoakChild child;
    QVERIFY(child.start(server.origin(), {QStringLiteral("--fast-clock")}));
    child.send("enqueue " + clip.toLatin1() + " Heron Lake");
    QList<qint64> targets;
    for (int i = 0; i < 8; ++i)
        targets.append(size / 8 + qint64(random.bounded(quint64(size * 7 / 10))));
    std::sort(targets.begin(), targets.end());
    for (int i = 0; i < targets.size(); ++i) {
        QVERIFY2(child.waitForBytes(targets.at(i)), qPrintable(child.message));
        const int before = server.count("GET", path);
        switch (i % 4) {
        case 0: // every answer for a moment ends early
        case 1: { // or stops sending, the connection left open
            FakeService::FileSpec &live = server.fileSpec(path);
            (i % 4 == 0 ? live.resetAfterBytes : live.stallAfterBytes) = qint64(random.bounded(1, 2 * 1024 * 1024));
            server.dropConnections();
            QVERIFY(QTest::qWaitFor([&] { return server.count("GET", path) >= before + 2; }, 60'000));
            live.resetAfterBytes = -1;
            live.stallAfterBytes = -1;
            break;
        }
        case 2:
            server.dropConnections();
            break;
        case 3:
            child.send("offline");
            QVERIFY(child.waitForState(QStringLiteral("waiting_network"), 30'000));
            QTest::qWait(int(random.bounded(50, 500)));
            child.send("online");
            QVERIFY(child.waitFor([&] { return child.state == QLatin1String("downloading"); }, 30'000));
            break;
        }
    }
    QVERIFY2(child.waitForHandOver(), qPrintable(child.message));
    verifyInLibrary(child, size, seed, folder());
    child.stop();

    // No range began again from its start: each first request of a segment is the only one there.
    verifyRangedRequests(path);
    QHash<qint64, int> starts;
    for (const auto &r : server.requests("GET", path))
        ++starts[rangeStart(r)];
    for (const auto &s : DownloadManager::partitionSegments(size, true))
        QVERIFY2(starts.value(s.start) <= 1, qPrintable(QString::number(s.start)));
}

// The file replaced on the server mid-download, tied by its tag, by its date alone, or by nothing:
// the library gets the new content exactly, never a mix of the two.
void TestDownloadSoak::fileChangesMidDownload_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("newEtag");
    QTest::addColumn<QByteArray>("newLastModified");
    QTest::newRow("new tag") << QByteArray("\"f0\"") << modified << QByteArray("\"f1\"") << modified;
    QTest::newRow("Last-Modified only") << QByteArray() << modified << QByteArray() << modifiedLater;
    QTest::newRow("no validator") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
}

void TestDownloadSoak::fileChangesMidDownload()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, newEtag);
    QFETCH(QByteArray, newLastModified);
    const qint64 size = 24 * MiB;
    const QString clip = QStringLiteral("soak-change-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString path = clipPath(clip);
    const quint32 replaced = seed + 77;
    server.serveFile(path, fileOf(size, seed, etag, lastModified, 4 * MiB));

    SoakChild child;
    QVERIFY(child.start(server.origin()));
    child.send("enqueue " + clip.toLatin1() + " Heron Lake");
    QVERIFY2(child.waitForBytes(size / 8 + qint64(random.bounded(quint64(size / 3)))), qPrintable(child.message));
    server.changeValidators(path, newEtag, newLastModified, replaced);
    server.dropConnections();
    QVERIFY2(child.waitForHandOver(), qPrintable(child.message));
    verifyInLibrary(child, size, replaced, folder());
    child.stop();
}

// A file that keeps changing: the third change in one run ends it failed with the message, and
// nothing reaches the library.
void TestDownloadSoak::threeChangesInOneRunFail()
{
    const qint64 size = 24 * MiB;
    const QString clip = QStringLiteral("soak-changes");
    const QString path = clipPath(clip);
    server.serveFile(path, fileOf(size, seed, "\"t0\"", modified, 4 * MiB));

    SoakChild child;
    QVERIFY(child.start(server.origin()));
    child.send("enqueue " + clip.toLatin1() + " Heron Lake");
    for (int change = 1; change <= 3; ++change) {
        QVERIFY2(child.waitForBytes(MiB), qPrintable(child.message));
        server.changeValidators(path, "\"t" + QByteArray::number(change) + '"', modified, seed + quint32(change));
        server.dropConnections();
        if (change < 3)
            QVERIFY(child.waitFor([&] { return child.received < MiB; }, 60'000)); // the reset began afresh
    }
    QVERIFY(child.waitForState(QStringLiteral("failed")));
    QCOMPARE(child.message, DownloadTexts::fileChanged);
    QCOMPARE(child.stored, 0);
    QCOMPARE(child.ask("library"), QStringList());
    child.stop();
    QCOMPARE(QDir(folder()).entryList({QStringLiteral("*.mkv")}, QDir::Files), QStringList());
}

// Journals that do not read, beside the journal of a download that is running: a kill and a
// restart list the one download, which resumes to the end, and the garbage stays byte for byte.
void TestDownloadSoak::garbageJournalsBesideARunningDownload()
{
    const qint64 size = 24 * MiB;
    const QString clip = QStringLiteral("soak-garbage");
    const QByteArray tag = "\"g0\"";
    contentOf.insert(QString::fromLatin1(tag), seed);
    server.serveFile(clipPath(clip), fileOf(size, seed, tag, modified, 4 * MiB));

    SoakChild child;
    QVERIFY(child.start(server.origin()));
    child.send("enqueue " + clip.toLatin1() + " Heron Lake");
    QVERIFY2(child.waitForBytes(size / 4), qPrintable(child.message));

    const QByteArray good = fullRecord(QUuid::createUuid()).journalBytes();
    QByteArray noise(4096, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char(random.bounded(256));
    const QList<QByteArray> bytes{QByteArray(), good.left(120), good.left(good.size() - 1), noise,
                                  QByteArray("[{\"id\":1}]"), QByteArray("null"), QByteArray(100000, '[')};
    for (int i = 0; i < bytes.size(); ++i) {
        garbage.append(QStringLiteral("%1bad.dl.json").arg(i));
        QVERIFY(writeBytes(QDir(folder()).filePath(garbage.last()), bytes.at(i)));
    }
    QTest::qWait(int(random.bounded(100, 600)));
    child.kill();

    restartAfterKill(child);
    if (QTest::currentTestFailed())
        return;
    child.send("resume");
    QVERIFY2(child.waitForHandOver(), qPrintable(child.message));
    verifyInLibrary(child, size, seed, folder());
    child.stop();
    for (int i = 0; i < bytes.size(); ++i)
        QCOMPARE(readBytes(QDir(folder()).filePath(garbage.at(i))), bytes.at(i));
}

// The disk fills up during the transfer: by the file size limit of the process (EFBIG) or in a
// small tmpfs as the offline folder (ENOSPC). The download fails with the disk message and its
// code, keeping the part file, its counted bytes and journal; with room again it resumes to the
// exact file.
void TestDownloadSoak::diskFull_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::addColumn<int>("code");
    QTest::newRow("file size limit") << false << 27;
    QTest::newRow("64 MiB tmpfs") << true << 28;
}

void TestDownloadSoak::diskFull()
{
    QFETCH(bool, tmpfs);
    QFETCH(int, code);
    const qint64 size = tmpfs ? 96 * MiB : 48 * MiB;
    const QString clip = tmpfs ? QStringLiteral("soak-tmpfs") : QStringLiteral("soak-fsize");
    const QByteArray tag = "\"z0\"";
    contentOf.insert(QString::fromLatin1(tag), seed);
    server.serveFile(clipPath(clip), fileOf(size, seed, tag, modified, 8 * MiB));

    QStringList wrapper;
    if (tmpfs) {
        wrapper = QStringList{QStringLiteral("unshare"), QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("mount -t tmpfs -o size=64m tmpfs \"$1\" && shift && exec \"$@\""),
                              QStringLiteral("sh"), folder()};
        QProcess probe;
        probe.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral("true")});
        if (!probe.waitForFinished(10'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("a private mount namespace with a tmpfs (unshare -rm) is not allowed here");
    }
    SoakChild child;
    QVERIFY(child.start(server.origin(), {}, wrapper));
    // The child's own view of the folder: a tmpfs lives in its mount namespace alone.
    const QString where = tmpfs ? QStringLiteral("/proc/%1/root%2").arg(child.pid()).arg(folder()) : folder();
    const QStringList before = child.ask("library");
    child.send("enqueue " + clip.toLatin1() + " Heron Lake");
    QVERIFY2(child.waitForBytes(4 * MiB), qPrintable(child.message));
    if (!tmpfs)
        QVERIFY(child.expect("fsize " + QByteArray::number(size / 2), QStringLiteral("fsize ok")));
    QVERIFY(child.waitForState(QStringLiteral("failed")));
    QCOMPARE(child.message, QStringLiteral("خطای نوشتن روی دیسک (%1). فضای آزاد را بررسی کنید.").arg(code));

    // The failed record's journal follows the report; on a full tmpfs it may not fit, and the
    // last one written stands.
    if (!tmpfs)
        QVERIFY(QTest::qWaitFor([&] {
            const QList<DownloadRecord> written = journals(where);
            return written.size() == 1 && written.first().state == DownloadState::failed;
        }, 10'000));
    const QList<DownloadRecord> found = journals(where);
    QCOMPARE(found.size(), 1);
    if (!tmpfs)
        QVERIFY(found.first().receivedBytes() >= 4 * MiB);
    QCOMPARE(found.first().segments.size(), DownloadManager::partitionSegments(size, true).size());
    verifyCountedBytes(found.first(), where);
    QCOMPARE(child.ask("library"), before);

    if (tmpfs)
        QVERIFY(child.expect("remount " + QFile::encodeName(folder()) + " 256m", QStringLiteral("remount ok")));
    else
        QVERIFY(child.expect("fsize max", QStringLiteral("fsize ok")));
    child.send("resume");
    QVERIFY(child.waitFor([&] { return child.state != QLatin1String("failed"); }, 30'000));
    QVERIFY2(child.waitForHandOver(), qPrintable(child.message));
    verifyInLibrary(child, size, seed, where);
    child.stop();
}

QTEST_GUILESS_MAIN(TestDownloadSoak)
#include "tst_download_soak.moc"
