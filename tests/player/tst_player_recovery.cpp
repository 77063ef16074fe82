// Recovery from stalls and failed starts, with a real engine (no video or audio output) against the
// fake service on loopback. A stall is real: the service stops sending a stream after a share of its
// bytes, so the engine waits for data; the stall watchdog's 12 s pass on the manual clock.
#include "FakeCompanion.h"
#include "PlayerPeers.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <QDeadlineTimer>

#include <cmath>

using namespace mirvelta;
using namespace mirvelta::test;
using Response = FakeService::Response;

namespace {

const QString kStalled = QStringLiteral("پخش به دلیل اختلال شبکه متوقف شد. دوباره امتحان کنید.");
const QString kNotOpened = QStringLiteral("این ویدیو باز نشد. نسخهٔ دیگری را امتحان کنید.");

// About three of the clip's twenty seconds: less than the 5 s of steady playback that restore the
// recovery budget.
constexpr double kEarlyStall = 0.15;

// The local companion's streams are plain HTTP on loopback: this serves one clip so, each answer
// stalling after a share of its bytes with the connection left open.
class PlainStreamServer : public QObject {
public:
    PlainStreamServer(QByteArray bytes, double share) : m_bytes(std::move(bytes)), m_share(share)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                    socket->setProperty("head", head);
                    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-matroska\r\nContent-Length: "
                                  + QByteArray::number(m_bytes.size()) + "\r\n\r\n");
                    socket->write(m_bytes.left(qsizetype(m_bytes.size() * m_share)));
                });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/clip.mkv").arg(m_server.serverPort()); }
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_bytes;
    double m_share;
};

} // namespace

class TestPlayerRecovery : public QObject {
    Q_OBJECT
    PlayerPeers peers;
    QTemporaryDir m_companion;

    // Waits until the player is held up waiting for data, without moving for a while (a short wait
    // for the buffer right after the start is no stall), with its stall watchdog asleep when
    // `watched`.
    bool stalled(Player &p, bool watched = true)
    {
        const auto stuck = [&] { return p.waiting() && p.playing() && peers.clock->pendingSleeps() == (watched ? 1 : 0); };
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (!stuck()) {
                QTest::qWait(50);
                continue;
            }
            const double at = p.position();
            QTest::qWait(800);
            if (stuck() && p.position() == at)
                return true;
        }
        return false;
    }

    // Lets the watchdog's 12 s pass and returns the position the stall was noticed at.
    double passStall(Player &p)
    {
        const double at = p.position();
        peers.clock->advance(Player::stallTimeoutMs);
        return at;
    }

private slots:
    void initTestCase()
    {
        qputenv("MIRVELTA_PROJECT_DIRECTORY", m_companion.path().toLocal8Bit());
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        QVERIFY(peers.setUp(20));
    }

    void init() { peers.reset(); }

    // Three versions of one quality and edition that all keep stalling: the same version first,
    // then the others by playback order, then the stall text.
    void repeatedStallsWalkTheVersions()
    {
        const Variant a = makeVersion(QStringLiteral("a"));
        const Variant heavy = makeVersion(QStringLiteral("heavy"), std::nullopt, std::nullopt, false,
                                          QStringLiteral("1080p"), QStringLiteral("Film.1080p.x265"));
        const Variant light = makeVersion(QStringLiteral("light"));
        for (const Variant &v : {a, heavy, light})
            peers.serve(v.id, {kEarlyStall});
        auto player = peers.player(PlayerPeers::series(), {a, heavy, light});
        player->startSession(0, true, true, false, true);

        const QStringList expected{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("light"),
                                   QStringLiteral("heavy")};
        for (int stall = 1; stall <= 4; ++stall) {
            QVERIFY2(PlayerPeers::ready(*player), qPrintable(player->errorText()));
            QVERIFY2(stalled(*player), qPrintable(QStringLiteral("stall %1").arg(stall)));
            const double at = passStall(*player);
            if (stall == 4)
                break;
            QTRY_COMPARE(peers.starts.size(), stall + 1);
            QCOMPARE(peers.starts.last().offset, at);
            QCOMPARE(peers.starts.last().announce, false);
            QCOMPARE(player->variant()->id, expected.at(stall));
            // The abandoned job is stopped.
            QTRY_COMPARE(peers.stops(peers.starts.at(stall - 1).job), 1);
        }
        QCOMPARE(peers.startedVersions(), expected);
        QCOMPARE(player->errorText(), kStalled);
        QVERIFY(!player->playing() && !player->waiting());
        QTRY_COMPARE(peers.stops(peers.starts.last().job), 1);
        QTRY_VERIFY(player->av()->isPaused());

        // The data arrives after all: the failed item starts nothing under the failure card.
        for (const Variant &v : {a, heavy, light})
            peers.serve(v.id);
        const double position = player->position();
        peers.service->dropConnections();
        QTest::qWait(1500);
        QVERIFY(!player->playing());
        QCOMPARE(player->errorText(), kStalled);
        QCOMPARE(player->position(), position);
        QCOMPARE(peers.starts.size(), 4);

        // The retry starts afresh with the whole budget.
        player->retry();
        QVERIFY(PlayerPeers::ready(*player));
        QCOMPARE(peers.starts.size(), 5);
        player->close();
    }

    // Five seconds of steady playback between two stalls: the second counts as a first again and
    // restarts the same version instead of switching.
    void steadyPlaybackRestoresTheBudget()
    {
        const Variant a = makeVersion(QStringLiteral("a"));
        const Variant b = makeVersion(QStringLiteral("b"));
        peers.serve(a.id, {kEarlyStall, 0.45, kEarlyStall});
        peers.serve(b.id, {kEarlyStall});
        auto player = peers.player(PlayerPeers::series(), {a, b});
        player->startSession(0, true, true, false, true);
        QVERIFY(PlayerPeers::ready(*player));
        QVERIFY(stalled(*player));
        passStall(*player);
        QTRY_COMPARE(peers.starts.size(), 2);
        QVERIFY(PlayerPeers::ready(*player));
        QVERIFY(stalled(*player));
        const double resumedAt = peers.starts.last().offset;
        QVERIFY2(player->position() - resumedAt >= 5, qPrintable(QString::number(player->position() - resumedAt)));
        passStall(*player);
        QTRY_COMPARE(peers.starts.size(), 3);
        QCOMPARE(peers.startedVersions(), (QStringList{"a", "a", "a"}));
        player->close();
    }

    // A failed item recovers once, never into the other edition, and the recovered session that
    // fails too shows the text.
    void failedItemRecoversOnce_data()
    {
        QTest::addColumn<QList<Variant>>("variants");
        QTest::addColumn<QStringList>("started");
        const Variant a = makeVersion(QStringLiteral("a"));
        QTest::newRow("only the other edition: the same source")
            << QList<Variant>{a, makeVersion(QStringLiteral("dubbed"), std::nullopt, std::nullopt, true)}
            << QStringList{"a", "a"};
        QTest::newRow("the same edition: the other version")
            << QList<Variant>{a, makeVersion(QStringLiteral("b"), std::nullopt, std::nullopt, false, QStringLiteral("720p")),
                              makeVersion(QStringLiteral("dubbed"), std::nullopt, std::nullopt, true)}
            << QStringList{"a", "b"};
    }
    void failedItemRecoversOnce()
    {
        QFETCH(QList<Variant>, variants);
        QFETCH(QStringList, started);
        for (const Variant &v : variants)
            peers.service->route("GET", PlayerPeers::mediaPath(v.id), Response::empty(404));
        auto player = peers.player(PlayerPeers::series(), variants);
        player->startSession(0, true, true, false, true);
        QTRY_VERIFY_WITH_TIMEOUT(player->hasError(), 20000);
        QCOMPARE(player->errorText(), kNotOpened);
        QCOMPARE(peers.startedVersions(), started);
        QVERIFY(!player->loading() && !player->playing());
        QTRY_COMPARE(peers.stops(peers.starts.last().job), 1);
    }

    // A 502 at start moves to another version of the same edition, or shows its own text.
    void badGatewayAtStart_data()
    {
        QTest::addColumn<QList<Variant>>("variants");
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<QString>("text");
        const Variant a = makeVersion(QStringLiteral("a"));
        QTest::newRow("another version qualifies")
            << QList<Variant>{a, makeVersion(QStringLiteral("b"))} << QStringList{"a", "b"} << QString();
        QTest::newRow("only the other edition")
            << QList<Variant>{a, makeVersion(QStringLiteral("dubbed"), std::nullopt, std::nullopt, true)}
            << QStringList{"a"} << QStringLiteral("پخش این نسخه شروع نشد. کیفیت یا نسخهٔ دیگری را امتحان کنید.");
    }
    void badGatewayAtStart()
    {
        QFETCH(QList<Variant>, variants);
        QFETCH(QStringList, started);
        QFETCH(QString, text);
        for (const Variant &v : variants)
            peers.serve(v.id);
        peers.service->enqueue("POST", QStringLiteral("/api/play"), Response::error(502, "playback_failed"));
        auto player = peers.player(PlayerPeers::series(), variants);
        player->startSession(0, true, true, false, true);
        if (text.isEmpty()) {
            QVERIFY2(PlayerPeers::ready(*player), qPrintable(player->errorText()));
            QCOMPARE(player->variant()->id, started.last());
        } else {
            QTRY_VERIFY(player->hasError());
            QCOMPARE(player->errorText(), text);
        }
        QCOMPARE(peers.requestedVersions(), started);
        player->close();
    }

    // An item still not ready after 18 s, in a session that may not recover, shows the text; when
    // it becomes ready afterwards it stays silent and paused.
    void readyAfterItsFailureStaysSilent()
    {
        const Variant a = makeVersion(QStringLiteral("a"));
        const QByteArray bytes = peers.clip;
        peers.service->route("GET", PlayerPeers::mediaPath(a.id), [bytes](const FakeService::Request &r) {
            Response reply = FakeService::bytesReply(r, bytes, "video/mp4");
            reply.delayMs = 1500;
            return reply;
        });
        auto player = peers.player(PlayerPeers::series(), {a});
        player->startSession(0, true, false, false, true);
        QTRY_VERIFY(player->job().has_value());
        QVERIFY(peers.clock->waitForSleepers());
        peers.clock->advance(Player::readinessTimeoutMs);
        QTRY_COMPARE(player->errorText(), kNotOpened);
        QCOMPARE(peers.starts.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(player->av()->status() == PlaybackEngine::ItemStatus::ready, 10000);
        QTest::qWait(500);
        QVERIFY(!player->playing() && !player->loading());
        QCOMPARE(player->errorText(), kNotOpened);
        QCOMPARE(player->av()->timeControl(), PlaybackEngine::TimeControl::paused);
    }

    // An offline file played through the local companion has no version to switch to: each stall
    // restarts the same file.
    void offlineFileThroughTheCompanionRestartsItself()
    {
        ClipSpec spec;
        spec.form = ClipSpec::Form::mkv;
        spec.seconds = 20;
        QFile clip(TestMedia::make(peers.dir.path(), spec, QStringLiteral("local")));
        QVERIFY(clip.open(QIODevice::ReadOnly));
        PlainStreamServer media(clip.readAll(), kEarlyStall);
        QVERIFY(media.listen());
        QJsonObject jobs;
        for (int job = 1; job <= 3; ++job)
            jobs.insert(QStringLiteral("GET /api/play/local-%1").arg(job),
                        QJsonObject{{QStringLiteral("body"),
                                     QJsonObject{{QStringLiteral("url"), media.url()},
                                                 {QStringLiteral("offset"), 0},
                                                 {QStringLiteral("audio"), QJsonArray{QStringLiteral("fa")}},
                                                 {QStringLiteral("selected_audio"), 0}}}});
        QVERIFY(FakeCompanion::install(m_companion.path(), FakeCompanion::Behaviour(FakeCompanion::Mode::normal, jobs)));
        OfflineFile file;
        file.id = QUuid::createUuid();
        file.name = QStringLiteral("Local");
        file.fileExtension = QStringLiteral("mkv");
        PlaybackEngine::Options options;
        options.video = false;
        options.audio = false;
        Player player(peers.api.get(), std::nullopt, std::nullopt, {}, file, {}, {}, new PlaybackEngine(options));
        player.startSession(0, true, true, false, true);
        const QString start = QStringLiteral("/api/offline-play/") + *file.videoFileName();
        for (int stall = 1; stall <= 2; ++stall) {
            QVERIFY2(PlayerPeers::ready(player), qPrintable(player.errorText()));
            QVERIFY2(stalled(player), qPrintable(QStringLiteral("stall %1").arg(stall)));
            passStall(player);
            QTRY_COMPARE(FakeCompanion::requests(m_companion.path(), QStringLiteral("POST"), start).size(), stall + 1);
        }
        QVERIFY(PlayerPeers::ready(player));
        QCOMPARE(player.file(), std::optional<OfflineFile>(file));
        QCOMPARE(media.requests, 3);
        QTRY_COMPARE(FakeCompanion::requests(m_companion.path(), QStringLiteral("DELETE"), QStringLiteral("/api/play/local-1")).size(), 1);
        player.close();
    }

    // The watchdog arms on a wait for data, but not within the last second of the title.
    void noWatchdogNearTheEnd()
    {
        const Variant a = makeVersion(QStringLiteral("a"));
        peers.serve(a.id, {kEarlyStall});
        auto player = peers.player(PlayerPeers::series(), {a});
        player->startSession(0, true, true, false, true);
        QVERIFY(PlayerPeers::ready(*player));
        QVERIFY(stalled(*player));
        const double stuck = player->position();

        // The same stall again, in a title said to end just after it.
        peers.durations.insert(a.id, stuck + 0.8);
        player->startSession(0, true, true, false, true);
        QVERIFY(PlayerPeers::ready(*player));
        QVERIFY(stalled(*player, false));
        QVERIFY(std::abs(player->position() - stuck) < 0.3);
        peers.clock->advance(Player::stallTimeoutMs);
        QTest::qWait(200);
        QCOMPARE(peers.starts.size(), 2);
        QVERIFY(!player->hasError());
        player->close();
    }
};

QTEST_GUILESS_MAIN(TestPlayerRecovery)
#include "tst_player_recovery.moc"
