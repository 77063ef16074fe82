// Versions and episodes, version switching, progress reports and the next-episode countdown, with a
// real engine (no video or audio output) against the fake service on loopback; the countdown's
// seconds pass on the manual clock. The last test plays through the store, whose history keeps
// what the reports say.
#include "Library.h"
#include "PlayerPeers.h"

#include <QSettings>
#include <QSignalSpy>

#include <cmath>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Keeps the order of the list, so a comparison with the result checks the order of the versions as
// well as which ones are there.
QStringList ids(const QList<Variant> &variants)
{
    QStringList out;
    for (const Variant &v : variants)
        out << v.id;
    return out;
}

Variant episode(const QString &id, int season, int number, bool dubbed = false,
                const QString &quality = QStringLiteral("1080p"))
{
    return makeVersion(id, season, number, dubbed, quality);
}

// Collects what a player reports. The callback captures this object by pointer, so a Reports has
// to outlive its player; the tests declare it first, which destroys it last.
struct Reports {
    QList<Resume> list;
    // Whether a countdown ran when each report went out, once `watched` is set.
    const Player *watched = nullptr;
    QList<bool> duringCountdown;
    Player::ProgressCallback callback()
    {
        // Each report adds one entry to both lists. While `watched` is null the countdown entry is
        // simply false, so a test that cares about the countdown sets `watched` and clears
        // `duringCountdown` before the step it checks.
        return [this](const Resume &r) {
            list << r;
            duringCountdown << (watched && watched->upNextEpisode().has_value());
        };
    }
};

} // namespace

// Two kinds of time run here. Playback is real and is waited for with QTRY or qWait, while the
// countdown moves when a test advances the manual clock. A countdown therefore stands still for as
// long as a test likes, but a clip has to be long enough for the position the test expects.
class TestPlayerSwitching : public QObject {
    Q_OBJECT
    PlayerPeers peers;
    QByteArray m_longClip; // twelve seconds

    // Builds a player and starts no session, for checks that need just the version list and the
    // current version.
    std::unique_ptr<Player> idle(QList<Variant> variants, std::optional<Variant> current = std::nullopt)
    {
        return peers.player(PlayerPeers::series(), std::move(variants), {}, {}, std::move(current));
    }

    // Plays a short episode to its end, where the countdown starts.
    std::unique_ptr<Player> playedToTheEnd(Reports *reports = nullptr)
    {
        // Returns null on failure instead of using QVERIFY, which expands to a plain `return;` and
        // does not compile in a function with a result. Callers check the pointer themselves.
        // Without `reports` the player gets an empty callback.
        auto player = peers.player(PlayerPeers::series(), {episode("e1", 1, 1), episode("e2", 1, 2)},
                                   reports ? reports->callback() : Player::ProgressCallback());
        peers.durations.insert("e1", 3);
        player->startSession(0, true, true, false, true);
        // The clip plays through in real time, hence the long timeout. The manual clock is not
        // advanced here, so the caller receives a countdown that still has all of its seconds.
        if (!PlayerPeers::ready(*player) || !QTest::qWaitFor([&] { return player->upNextEpisode().has_value(); }, 20000))
            return nullptr;
        return player;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole test class, not just this function.
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        // Three seconds let an episode reach its end quickly. Tests that need more than five
        // seconds of movement serve the twelve-second clip instead.
        QVERIFY(peers.setUp(3));
        m_longClip = peers.makeClip(12);
        QVERIFY(!m_longClip.isEmpty());
    }

    // Qt Test calls this before every test function and again before every data row, so rows do
    // not inherit the starts, stops and served clips of the row before. A test that needs other
    // bytes serves the same id again afterwards.
    void init()
    {
        peers.reset();
        for (const char *id : {"e1", "e2", "o", "d", "f1", "f2"})
            peers.serve(id);
    }

    void versionsOfTheEpisode_data()
    {
        QTest::addColumn<QList<Variant>>("variants");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("versions");
        // An empty `forward` or `backward` means that there is no neighbour on that side.
        QTest::addColumn<QString>("forward");
        QTest::addColumn<QString>("backward");
        // Without season and episode numbers all variants count as versions of one title. They
        // keep the order they were given in, with the current one left in its place.
        QTest::newRow("a film: its three versions, no episodes")
            << QList<Variant>{makeVersion("dub", {}, {}, true), makeVersion("orig"),
                              makeVersion("low", {}, {}, false, QStringLiteral("720p"))}
            << "low" << QStringList{"dub", "orig", "low"} << QString() << QString();
        // The list is deliberately out of order. From S1E10 the next episode is S2E1 and the
        // previous one S1E9, so seasons and numbers decide, not list positions, and 9 comes before
        // 10 as a number although "10" sorts before "9" as text.
        QTest::newRow("across a season's end")
            << QList<Variant>{episode("s2e1", 2, 1), episode("s1e10", 1, 10), episode("s1e9", 1, 9),
                              episode("s1e10-720", 1, 10, false, QStringLiteral("720p"))}
            << "s1e10" << QStringList{"s1e10", "s1e10-720"} << "s2e1" << "s1e9";
        QTest::newRow("the last episode") << QList<Variant>{episode("s1e1", 1, 1), episode("s1e2", 1, 2)} << "s1e2"
                                          << QStringList{"s1e2"} << QString() << "s1e1";
        // The same edition before the same quality, before the playback order.
        QTest::newRow("next: same edition and quality")
            << QList<Variant>{episode("now", 1, 1, true), episode("uhd-orig", 1, 2, false, QStringLiteral("2160p")),
                              episode("hd-dub", 1, 2, true)}
            << "now" << QStringList{"now"} << "hd-dub" << QString();
        // The current version is dubbed in 1080p. One candidate shares the quality, the other the
        // edition, and the one with the edition wins although it is listed later.
        QTest::newRow("next: edition before quality")
            << QList<Variant>{episode("now", 1, 1, true), episode("hd-orig", 1, 2),
                              episode("uhd-dub", 1, 2, true, QStringLiteral("2160p"))}
            << "now" << QStringList{"now"} << "uhd-dub" << QString();
        // Neither candidate is dubbed, so the quality decides: the 1080p one is taken although the
        // 2160p one is listed first.
        QTest::newRow("next: quality when no edition matches")
            << QList<Variant>{episode("now", 1, 1, true), episode("uhd-orig", 1, 2, false, QStringLiteral("2160p")),
                              episode("hd-orig", 1, 2)}
            << "now" << QStringList{"now"} << "hd-orig" << QString();
    }
    void versionsOfTheEpisode()
    {
        QFETCH(QList<Variant>, variants);
        QFETCH(QString, current);
        QFETCH(QStringList, versions);
        QFETCH(QString, forward);
        QFETCH(QString, backward);
        // Each row's `current` has to name one of its own variants, because the iterator is
        // dereferenced without a check for the end.
        const auto it = std::find_if(variants.cbegin(), variants.cend(), [&](const Variant &v) { return v.id == current; });
        auto player = idle(variants, *it);
        QCOMPARE(ids(player->versions()), versions);
        // A missing neighbour turns into a default Variant, whose id must equal the row's
        // QString(). Null and empty strings compare equal in Qt.
        QCOMPARE(player->adjacentEpisode(true).value_or(Variant()).id, forward);
        QCOMPARE(player->adjacentEpisode(false).value_or(Variant()).id, backward);
    }

    // Within one episode: the old version's report, the new edition recorded, the same position,
    // paused when it was paused.
    void switchingTheEdition_data()
    {
        QTest::addColumn<bool>("autoplay");
        QTest::newRow("paused") << false;
        QTest::newRow("playing") << true;
    }
    void switchingTheEdition()
    {
        QFETCH(bool, autoplay);
        Reports reports;
        QList<ReleaseAudio> editions;
        const Variant original = episode("o", 1, 4);
        const Variant dubbed = episode("d", 1, 4, true);
        auto player = peers.player(PlayerPeers::series(), {original, dubbed}, reports.callback(),
                                   [&](ReleaseAudio e) { editions << e; });
        // The position counts from the session's offset, not from the start of the short clip:
        // playback that begins at 754.2 passes 754.5 after about 0.3 s, which proves that it
        // moves.
        player->startSession(754.2, autoplay, true, false, true);
        QVERIFY(PlayerPeers::ready(*player));
        if (autoplay)
            QTRY_VERIFY(player->playing() && player->position() > 754.5);
        // Read just before the switch, with no wait in between, because the report and the offset
        // of the new start are both compared with it exactly.
        const double at = player->position();
        player->selectVersion(original); // the one playing: nothing
        QVERIFY(reports.list.isEmpty() && editions.isEmpty());
        player->selectVersion(dubbed);
        // The report is there as soon as selectVersion returns, and it describes the version being
        // left: not dubbed, episode 4. The edition callback gets the new edition.
        QCOMPARE(reports.list.size(), 1);
        QCOMPARE(reports.list.first().position, at);
        QCOMPARE(reports.list.first().dubbed, std::optional<bool>(false));
        QCOMPARE(reports.list.first().episode, std::optional<int>(4));
        QCOMPARE(editions, QList<ReleaseAudio>{ReleaseAudio::dubbed});
        // The detail line already shows the new version before its stream is ready, and the audio
        // choice made for the old one is gone.
        QCOMPARE(player->detailLine(), QStringLiteral("S01 · E04  ·  1080p  ·  دوبله"));
        QVERIFY(!player->selectedAudio());
        QVERIFY(PlayerPeers::ready(*player));
        QCOMPARE(peers.startedVersions(), (QStringList{"o", "d"}));
        QCOMPARE(peers.starts.last().offset, at);
        // Gives a paused player time to start by mistake. Checked straight after it became ready,
        // the paused row could pass too early.
        QTest::qWait(400);
        QCOMPARE(player->playing(), autoplay);
        // The stop request travels over the loopback connection, so it is waited for. Exactly one
        // is expected for the abandoned job.
        QTRY_COMPARE(peers.stops(peers.starts.first().job), 1);
        player->close();
    }

    // Another episode starts from 0, playing, with its length unknown until its stream says; the
    // preferred edition is left alone. A version the player does not hold is ignored.
    void switchingTheEpisode()
    {
        Reports reports;
        QList<ReleaseAudio> editions;
        auto player = peers.player(PlayerPeers::series(), {episode("e1", 1, 1), episode("e2", 1, 2, true)},
                                   reports.callback(), [&](ReleaseAudio e) { editions << e; });
        peers.durations.insert("e1", 3);
        // Started paused on purpose: that the player plays after the switch then comes from the
        // change of episode, not from a carried-over state.
        player->startSession(0, false, true, false, true);
        QVERIFY(PlayerPeers::ready(*player));
        QCOMPARE(player->duration(), 3.0);
        player->selectVersion(episode("elsewhere", 1, 3));
        QVERIFY(reports.list.isEmpty());
        // The new episode is dubbed and the old one is not, yet `editions` stays empty. Compare
        // switchingTheEdition, where the same change within one episode is recorded.
        player->selectVersion(episode("e2", 1, 2, true));
        // Checked before the event loop runs again, so no answer for the new episode can have
        // filled in its length. The old 3 s must not linger.
        QCOMPARE(player->duration(), 0.0);
        QCOMPARE(player->position(), 0.0);
        QVERIFY(editions.isEmpty());
        // The report is sent even this early; the store decides what to keep.
        QCOMPARE(reports.list.size(), 1);
        QCOMPARE(reports.list.first().episode, std::optional<int>(1));
        QVERIFY(reports.list.first().position < 5);
        QVERIFY(PlayerPeers::ready(*player));
        QCOMPARE(peers.starts.last().version, QStringLiteral("e2"));
        QCOMPARE(peers.starts.last().offset, 0.0);
        QTRY_VERIFY(player->playing());
        player->close();
    }

    // The settings drawer's audio choice: the media's own tracks, else the service's labels.
    void audioChoices_data()
    {
        // `tracks` are the languages inside the clip, `labels` those the service names. Two tracks
        // in the media win over the labels; with a single track the labels are offered if there
        // are two, numbered from 1; with one of each there is nothing to choose and the picker is
        // "none".
        QTest::addColumn<QStringList>("tracks");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("the media's own tracks") << QStringList{"per", "eng"} << QStringList{"fa", "en"} << "native"
                                                << QStringList{QStringLiteral("فارسی"), QStringLiteral("انگلیسی")};
        QTest::newRow("one own track, two labels")
            << QStringList{"per"} << QStringList{"en", "fa"} << "service"
            << QStringList{QStringLiteral("انگلیسی · 1"), QStringLiteral("فارسی · 2")};
        QTest::newRow("one own track, one label") << QStringList{"per"} << QStringList{"fa"} << "none" << QStringList{};
    }
    void audioChoices()
    {
        QFETCH(QStringList, tracks);
        QFETCH(QStringList, labels);
        QFETCH(QString, picker);
        QFETCH(QStringList, texts);
        peers.serve("a", {-1}, peers.makeClip(3, tracks));
        peers.audioLabels = labels;
        auto player = peers.player(PlayerPeers::series(), {makeVersion("a")});
        player->startSession(0, false, true, false, true);
        QVERIFY(PlayerPeers::ready(*player));
        // The track list is waited for separately from readiness, since the picker depends on it.
        QTRY_VERIFY(player->nativeAudio().has_value());
        QCOMPARE(player->audioPickerName(), picker);
        QStringList shown;
        for (const QVariant &c : player->audioChoices())
            shown << c.toMap().value("text").toString();
        QCOMPARE(shown, texts);
        if (picker == "native") {
            // Track ids count from 1, so 2 is the second track. The player's own selection changes
            // at once, while the engine is given time to follow.
            player->selectNativeAudio(2);
            QCOMPARE(player->selectedNativeAudio()->id, 2);
            QTRY_COMPARE(player->av()->selectedAudio(), 2);
            player->selectNativeAudio(9); // no such track
            QCOMPARE(player->selectedNativeAudio()->id, 2);
        }
        player->close();
    }

    // Reports while playing (each 5 s of movement), on pause and on close; none while loading.
    void progressReports()
    {
        // The three-second clip would end before the five seconds of movement that the first
        // periodic report needs.
        peers.serve("f1", {-1}, m_longClip);
        peers.durations.insert("f1", 12);
        Reports reports;
        Title film;
        film.title = QStringLiteral("Heat");
        film.type = Kind::movie;
        auto player = peers.player(film, {makeVersion("f1", {}, {}, true)}, reports.callback());
        player->startSession(0, true, true, false, true);
        // No event loop has run since the start, so the session cannot have become ready.
        player->close(); // still loading: nothing to report
        QVERIFY(reports.list.isEmpty());
        player = peers.player(film, {makeVersion("f1", {}, {}, true)}, reports.callback());
        player->startSession(0, true, true, false, true);
        QVERIFY(PlayerPeers::ready(*player));
        QTRY_VERIFY_WITH_TIMEOUT(reports.list.size() == 1, 10000);
        const Resume tick = reports.list.first();
        // The first periodic report comes once five seconds have been played. The upper limit of 6
        // shows that it is not late, and the next would be due near 10, which leaves room for the
        // pause below.
        QVERIFY(tick.position >= 5 && tick.position < 6);
        QCOMPARE(tick.title.title, QStringLiteral("Heat"));
        QVERIFY(!tick.season && !tick.episode);
        QCOMPARE(tick.duration, 12.0);
        QCOMPARE(tick.dubbed, std::optional<bool>(true));
        QVERIFY(std::abs(tick.date.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QTRY_VERIFY(player->playing());
        player->toggle();
        // Pausing reports immediately, without waiting for the next five seconds; closing adds a
        // third report although the player is already paused.
        QCOMPARE(reports.list.size(), 2);
        player->close();
        QCOMPARE(reports.list.size(), 3);
        QCOMPARE(reports.list.last().position, player->position());
    }

    // The end of an episode counts ten seconds down, one a second, then plays the next from 0.
    void countdownIntoTheNextEpisode()
    {
        Reports reports;
        auto player = playedToTheEnd(&reports);
        QVERIFY(player);
        QCOMPARE(player->upNextEpisode()->id, QStringLiteral("e2"));
        QCOMPARE(player->upNextRemaining(), 10);
        // The end was reported.
        QVERIFY(!reports.list.isEmpty());
        QCOMPARE(reports.list.last().episode, std::optional<int>(1));
        for (int left = 9; left >= 1; --left) {
            // The countdown must be asleep on the clock before the clock moves. Advancing earlier
            // would wake nobody, and that second would be lost to the countdown.
            QVERIFY(peers.clock->waitForSleepers());
            peers.clock->advance(1000);
            QCOMPARE(player->upNextRemaining(), left);
            // The next episode is not started ahead of time: through all nine ticks the first
            // start remains the only one.
            QCOMPARE(peers.starts.size(), 1);
        }
        QVERIFY(peers.clock->waitForSleepers());
        // The tenth tick ends the countdown and switches within the same advance, so the checks
        // that follow need no wait.
        peers.clock->advance(1000);
        QVERIFY(!player->upNextEpisode());
        QCOMPARE(player->upNextRemaining(), 0);
        QCOMPARE(player->variant()->id, QStringLiteral("e2"));
        QVERIFY(PlayerPeers::ready(*player));
        QCOMPARE(peers.startedVersions(), (QStringList{"e1", "e2"}));
        QCOMPARE(peers.starts.last().offset, 0.0);
        QTRY_VERIFY(player->playing());
        player->close();
    }

    // Whatever stops the countdown, no switch follows, not even from a tick that was asleep.
    void countdownStopped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancelled with four seconds left") << "cancel";
        QTest::newRow("play again") << "toggle";
        QTest::newRow("seek") << "seek";
        QTest::newRow("close") << "close";
    }
    void countdownStopped()
    {
        QFETCH(QString, how);
        Reports reports;
        auto player = playedToTheEnd(&reports);
        QVERIFY(player);
        // Six of the ten seconds pass, which leaves four and a tick asleep on the clock when the
        // countdown is stopped.
        for (int i = 0; i < 6; ++i) {
            QVERIFY(peers.clock->waitForSleepers());
            peers.clock->advance(1000);
        }
        QCOMPARE(player->upNextRemaining(), 4);
        if (how == "cancel") {
            player->cancelUpNext();
        } else if (how == "toggle") {
            player->toggle();
        } else if (how == "seek") {
            player->seek(1);
        } else {
            reports.watched = player.get();
            // Earlier reports have already added entries. After clearing, the comparison below
            // also proves that closing sends exactly one report.
            reports.duringCountdown.clear();
            player->close();
            // The last report went out after the countdown had been cleared.
            QCOMPARE(reports.duringCountdown, QList<bool>{false});
        }
        QVERIFY(!player->upNextEpisode());
        QCOMPARE(player->upNextRemaining(), 0);
        // More than the four seconds that were left, so a tick still asleep would wake and have
        // its chance to switch. The real wait after it lets a wrong start request reach the
        // service.
        peers.clock->advance(10'000);
        QTest::qWait(300);
        QVERIFY(!peers.startedVersions().contains(QStringLiteral("e2")));
        QCOMPARE(player->variant()->id, QStringLiteral("e1"));
        if (how == "toggle") {
            // The finished episode plays again from its start.
            QTRY_VERIFY(player->playing());
            // The episode ended at about 3 s, so a position below 2 shows that it went back
            // instead of resuming at the end.
            QVERIFY(player->position() < 2);
        }
        player->close();
    }

    // Through the store: an episode played to its end counts down into the next, and the history
    // holds the next episode, not the finished one.
    void historyFollowsTheNextEpisode()
    {
        peers.serve("e1", {-1}, m_longClip);
        peers.serve("e2", {-1}, m_longClip);
        peers.durations.insert("e1", 12);
        peers.durations.insert("e2", 12);
        // QSettings() takes its storage place from these two names, so they are set first. The
        // clear then empties the test's own settings, and it comes before the library is built so
        // that history from an earlier run is not read.
        QCoreApplication::setOrganizationName(QStringLiteral("MirveltaTests"));
        QCoreApplication::setApplicationName(QStringLiteral("PlayerSwitching"));
        QSettings().clear();
        auto *api = new Companion(AccountClient::loopback(QUrl(peers.service->origin())));
        api->setClock(peers.clock.get());
        Library library(api, peers.clock.get());
        const Title title = PlayerPeers::series(QStringLiteral("Dark"));
        const Variant e1 = episode("e1", 1, 1);
        const Variant e2 = episode("e2", 1, 2);
        // Watched before up to its seventh second.
        Resume earlier;
        earlier.title = title;
        earlier.season = 1;
        earlier.episode = 1;
        earlier.position = 7;
        earlier.duration = 12;
        earlier.date = QDateTime::currentDateTimeUtc();
        // Puts the first episode into the history, so that its later absence shows a removal and
        // not merely that nothing was recorded.
        library.record(earlier);
        QCOMPARE(library.history().size(), 1);

        library.play(title, e1, {e1, e2}, 0);
        Player *player = library.player();
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(player->upNextEpisode().has_value(), 30000);
        // Finished, it left the history.
        QVERIFY(library.history().isEmpty());
        // Same pace as in countdownIntoTheNextEpisode: wait for the sleeper, then advance one
        // second. The last round makes the switch.
        for (int i = 0; i < Player::upNextSeconds; ++i) {
            QVERIFY(peers.clock->waitForSleepers());
            peers.clock->advance(1000);
        }
        QCOMPARE(player->variant()->id, QStringLiteral("e2"));
        // Real playback of the second episode, beyond what the three-second clip could reach.
        // Closing then sends the report that the history keeps.
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 6, 20000);
        player->close();
        QCOMPARE(library.history().size(), 1);
        QCOMPARE(library.history().first().episode, std::optional<int>(2));

        // What was stored is what the next start reads.
        auto *again = new Companion(AccountClient::loopback(QUrl(peers.service->origin())));
        // The first library is still alive here, so the entry must have been stored when it was
        // recorded, not when the library is destroyed.
        Library reloaded(again, peers.clock.get());
        QCOMPARE(reloaded.history().size(), 1);
        QCOMPARE(reloaded.history().first().episode, std::optional<int>(2));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPlayerSwitching)
#include "tst_player_switching.moc"
