// The player window offscreen, with a real player (no video or audio output) playing an offline
// clip from disk: when the chrome shows and hides (on a manual clock the test advances), the
// pointer zone, Esc's steps, the control bar's buttons and shortcuts, and the seek bar on its own.
#include "PlayerViewFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Shared by the tests that load their own QML instead of going through open().
const QByteArray kImports = "import QtQuick\nimport Mirvelta.Player\n";

} // namespace

// The player, scene and peers come from the fixture and are members, so a test sets them up
// through open(), timeline() or by hand, and cleanup() closes them before the next one. QObject
// has to stay the first base, because moc requires it.
class PlayerViewTest : public QObject, public PlayerViewFixture {
    Q_OBJECT

    // The view over a player of the clip; `start` begins playing it.
    bool open(bool start = true, QSize size = QSize(1200, 800), const QString &source = {})
    {
        // An empty source means the generated clip. The manual clock is handed over here, so the
        // hide delay passes only when a test advances it.
        if (!showPlayer(offlinePlayer(peers.api.get(), offlineCopy(source.isEmpty() ? m_clip : source)), size,
                        peers.clock.get()))
            return false;
        // Without a start the session is never begun, and the player stays in the loading state
        // that chromeHeldBy() and whileLoading() need.
        if (start) {
            m_player->startSession(0, true, true, false, true);
            // Playback starts in real time, whatever the manual clock says, so this polls for up
            // to 15 s. It returns false on a timeout, so callers wrap open() in QVERIFY.
            return QTest::qWaitFor([&] { return m_player->playing(); }, 15000);
        }
        return true;
    }
    QQuickItem *find(const char *name) const { return m_scene->find(QLatin1String(name)); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // keyClick sends both press and release. Handling the pending events afterwards lets
        // posted reactions arrive before the caller's next check.
        QTest::keyClick(&m_scene->window(), key, modifiers);
        QCoreApplication::processEvents();
    }
    // Lets the 3 s hide run out.
    void waitOut() { peers.clock->advance(PlayerChrome::hideAfterMs); }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test of the class, so none of them runs without a
        // clip.
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        QVERIFY(peers.setUpPeers());
        QVERIFY(setUpWindow(60, QStringLiteral("testsrc2=size=160x90:rate=12")));
    }

    void cleanup()
    {
        // The source is static and would outlive the test that set it. Resetting it here works
        // even when that test fails halfway, since cleanup() still runs.
        PlayerChrome::setScreenReaderSource({});
        closePlayer();
    }

    // The chrome shows while anything holds it, and playing alone does not.
    void chromeHeldBy_data()
    {
        QTest::addColumn<QString>("cause");
        // An empty cause is the control case: the clip just plays, and the chrome is expected to
        // be hidden. The other rows expect it to show.
        QTest::newRow("nothing") << "";
        QTest::newRow("revealed") << "revealed";
        QTest::newRow("editing") << "editing";
        QTest::newRow("drawer") << "drawer";
        QTest::newRow("paused") << "paused";
        QTest::newRow("loading") << "loading";
        QTest::newRow("failed") << "failed";
    }
    void chromeHeldBy()
    {
        QFETCH(QString, cause);
        if (cause == QLatin1String("loading")) {
            QVERIFY(open(false));
        } else if (cause == QLatin1String("failed")) {
            // The path names a file that doesn't exist, so open() is told not to start: waiting
            // for playback would only time out. The session is then begun by hand and must end in
            // an error.
            QVERIFY(open(false, QSize(1200, 800), peers.dir.filePath(QStringLiteral("absent.mp4"))));
            m_player->startSession(0, true, true, false, true);
            QTRY_VERIFY(m_player->hasError());
            QVERIFY(OffscreenScene::shows(find("playerFailure")));
        } else {
            QVERIFY(open());
        }
        // Uses up any reveal left over from opening, so that what shows later is due to the cause
        // applied next.
        waitOut();
        if (cause == QLatin1String("revealed"))
            chrome()->reveal();
        else if (cause == QLatin1String("editing"))
            chrome()->setEditing(true);
        else if (cause == QLatin1String("drawer"))
            chrome()->setPanel(PlayerChrome::Settings);
        else if (cause == QLatin1String("paused"))
            m_player->toggle();
        // The player reports the pause some time after toggle() returns, so the hold can't be
        // judged before this.
        if (cause == QLatin1String("paused"))
            QTRY_VERIFY(!m_player->playing());
        // A reveal is meant to last only one delay, so waiting again would end it. The other
        // causes must outlast a second full delay, and with no cause the chrome must stay hidden.
        if (cause != QLatin1String("revealed"))
            waitOut();
        const bool shown = !cause.isEmpty();
        QCOMPARE(chrome()->showChrome(), shown);
        QCOMPARE(find("chromeLayer")->opacity(), shown ? 1.0 : 0.0);
        // A hidden chrome is disabled as well as transparent, so its invisible buttons can't take
        // clicks.
        QCOMPARE(find("chromeLayer")->isEnabled(), shown);
        // The captions sit higher while the chrome shows.
        QTRY_COMPARE(m_player->av()->subtitlePosition(), shown ? QStringLiteral("74") : QStringLiteral("94"));
        if (cause == QLatin1String("paused")) {
            // Resuming reveals it, and it hides 3 s later.
            m_player->toggle();
            QTRY_VERIFY(m_player->playing());
            QVERIFY(chrome()->chromeVisible());
            // The two advances pin the exact moment: one millisecond before the delay is up the
            // chrome still shows, and on the last one it is gone.
            peers.clock->advance(PlayerChrome::hideAfterMs - 1);
            QVERIFY(chrome()->showChrome());
            peers.clock->advance(1);
            QVERIFY(!chrome()->showChrome());
        }
    }

    void controlZone_data()
    {
        // The rows describe a band at the bottom, 130 high (800 − 670), and 860 wide in the
        // centre. At width 1200 that leaves (1200 − 860) / 2 = 170 on each side, so x runs from
        // 170 to 1030, both ends included. A window of 820 is narrower than 860, so its whole
        // width counts.
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("inside");
        // H = 800.
        QTest::newRow("820: left edge") << 820.0 << 0.0 << 670.0 << true;
        QTest::newRow("820: right edge") << 820.0 << 820.0 << 799.0 << true;
        QTest::newRow("820: above the band") << 820.0 << 410.0 << 669.9 << false;
        QTest::newRow("1200: x 169") << 1200.0 << 169.0 << 700.0 << false;
        QTest::newRow("1200: x 170") << 1200.0 << 170.0 << 700.0 << true;
        QTest::newRow("1200: x 1030") << 1200.0 << 1030.0 << 800.0 << true;
        QTest::newRow("1200: x 1031") << 1200.0 << 1031.0 << 700.0 << false;
    }
    void controlZone()
    {
        QFETCH(double, width);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(bool, inside);
        QCOMPARE(PlayerChrome::inControlZone(x, y, width, 800), inside);
    }

    // Over the video the pointer changes nothing; the bottom band reveals and holds the chrome;
    // leaving the band starts the hide; leaving the window hides at once unless something holds it.
    void pointer()
    {
        QVERIFY(open());
        waitOut();
        QVERIFY(!chrome()->showChrome());
        // The second move covers motion within the video, apart from the pointer's first arrival
        // over it.
        QTest::mouseMove(&m_scene->window(), QPoint(600, 300));
        QTest::mouseMove(&m_scene->window(), QPoint(640, 320));
        QVERIFY(!chrome()->showChrome());
        QTest::mouseMove(&m_scene->window(), QPoint(600, 760));
        QVERIFY(chrome()->overControls());
        QVERIFY(chrome()->showChrome());
        // While the pointer rests on the band no countdown runs at all, so even 10 s on the clock
        // change nothing.
        QVERIFY(!chrome()->hidePending());
        peers.clock->advance(10'000);
        QVERIFY(chrome()->showChrome());
        QTest::mouseMove(&m_scene->window(), QPoint(600, 300));
        QVERIFY(chrome()->hidePending());
        waitOut();
        QVERIFY(!chrome()->showChrome());

        chrome()->reveal();
        // Nothing but the reveal holds the chrome here, so leaving the window cuts its remaining
        // time short.
        chrome()->pointerLeft();
        QVERIFY(!chrome()->showChrome());
        // Editing is set before the reveal, so the chrome must survive both the pointer leaving
        // and a full delay.
        chrome()->setEditing(true);
        chrome()->reveal();
        chrome()->pointerLeft();
        QVERIFY(chrome()->chromeVisible());
        waitOut();
        QVERIFY(chrome()->chromeVisible());
        // Editing is cleared first, so that the open panel is the only thing left to hold the
        // chrome.
        chrome()->setEditing(false);
        chrome()->setPanel(PlayerChrome::Subtitles);
        QVERIFY(!chrome()->hidePending());
        chrome()->pointerLeft();
        QVERIFY(chrome()->chromeVisible());
    }

    void screenReaderKeepsTheChrome()
    {
        // Set before the view opens, so it applies from the start. With a screen reader on, a
        // reveal starts no countdown, and the pointer leaving doesn't hide the chrome either.
        PlayerChrome::setScreenReaderSource([] { return true; });
        QVERIFY(open());
        chrome()->reveal();
        QVERIFY(!chrome()->hidePending());
        chrome()->pointerLeft();
        waitOut();
        QVERIFY(chrome()->showChrome());
    }

    // One step per press: the drawer, full screen, then the player closes.
    void escape()
    {
        QVERIFY(open());
        // Shortcuts reach only a focused window. Checking this first keeps a focus problem from
        // looking like a fault in the Escape steps.
        QVERIFY(QGuiApplication::focusWindow());
        chrome()->setPanel(PlayerChrome::Settings);
        // Full screen is entered with the drawer still open, so there are two layers to undo
        // before Escape may close the player.
        key(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(chrome()->fullScreen());
        QVERIFY(m_scene->window().windowStates().testFlag(Qt::WindowFullScreen));

        key(Qt::Key_Escape);
        QCOMPARE(chrome()->panel(), PlayerChrome::NoPanel);
        QVERIFY(chrome()->fullScreen());
        key(Qt::Key_Escape);
        // The window's state may change a little after the key press, so this is polled. The close
        // count is read after it, to show that leaving full screen asked for no close.
        QTRY_VERIFY(!chrome()->fullScreen());
        QVERIFY(!m_scene->window().windowStates().testFlag(Qt::WindowFullScreen));
        QCOMPARE(closes(), 0);
        key(Qt::Key_Escape);
        QCOMPARE(closes(), 1);
    }

    // In full screen the cursor goes with the chrome and comes back with a move or a reveal.
    void cursorInFullScreen()
    {
        QVERIFY(open());
        // The pointer is parked over the video, above the bottom band, where it doesn't hold the
        // chrome.
        QTest::mouseMove(&m_scene->window(), QPoint(500, 300));
        chrome()->toggleFullScreen();
        QTRY_VERIFY(chrome()->fullScreen());
        waitOut();
        QVERIFY(chrome()->cursorHidden());
        // The override cursor belongs to the whole application, not to this window, so one left
        // behind would blank the pointer elsewhere too. The end of the test checks that it is
        // removed.
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
        QTest::mouseMove(&m_scene->window(), QPoint(500, 200));
        QVERIFY(!chrome()->cursorHidden());
        // Moving over the video brings back the cursor alone; the chrome stays hidden.
        QVERIFY(!chrome()->showChrome());
        chrome()->reveal();
        // Hides the cursor once more, so that leaving full screen is tried from the hidden state.
        waitOut();
        QVERIFY(chrome()->cursorHidden());
        chrome()->toggleFullScreen();
        QVERIFY(!chrome()->cursorHidden());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // While loading, the transport keys do nothing; the side row still works.
    void whileLoading()
    {
        QVERIFY(open(false));
        QVERIFY(m_player->loading());
        key(Qt::Key_Space);
        key(Qt::Key_Right);
        // Space didn't withdraw the wish to play, so the clip would still start by itself once
        // loaded.
        QVERIFY(m_player->requestedAutoplay());
        QVERIFY(!find("transportRow")->isEnabled());
        QVERIFY(!find("timeline")->isEnabled());
        m_scene->click(find("mute"));
        QVERIFY(m_player->muted());
        key(Qt::Key_Comma, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(chrome()->panel(), PlayerChrome::Settings);
        // With its panel already open, a click here closes it instead of opening it again.
        m_scene->click(find("settingsDrawer"));
        QCOMPARE(chrome()->panel(), PlayerChrome::NoPanel);
        // No subtitles yet: their drawer stays shut.
        QVERIFY(!find("subtitlesDrawer")->isEnabled());
    }

    // A shortcut acts with the chrome hidden and brings it back; 15 s back from 10 s goes to 0.
    void shortcuts()
    {
        QVERIFY(open());
        waitOut();
        QVERIFY(!chrome()->showChrome());
        key(Qt::Key_Right);
        // Seeking finishes later, so the position is polled. Playback goes on meanwhile, which is
        // why the checks use bounds and not exact values: at least 15 here, under 2 after the jump
        // back.
        QTRY_VERIFY(m_player->position() >= 15);
        QVERIFY(chrome()->showChrome());
        m_player->seek(10);
        key(Qt::Key_Left);
        QTRY_VERIFY(m_player->position() < 2);

        // No adjacent episode: previous and next are absent and their keys idle.
        QVERIFY(!find("previousEpisode")->isVisible());
        QVERIFY(!find("nextEpisode")->isVisible());
        // The keys above revealed the chrome. It has to be hidden again, or a reveal caused by the
        // idle key would go unnoticed.
        waitOut();
        key(Qt::Key_Right, Qt::ShiftModifier);
        QVERIFY(!chrome()->showChrome());

        // A button with the keyboard focus leaves the Space to the play-pause shortcut.
        find("mute")->forceActiveFocus(Qt::TabFocusReason);
        // A focused button normally takes Space as a click, which here would mute the sound. The
        // player must pause and stay unmuted.
        key(Qt::Key_Space);
        QTRY_VERIFY(!m_player->playing());
        QVERIFY(!m_player->muted());
    }

    // A middle episode offers both neighbours, each the version the bar would switch to.
    void adjacentEpisodes()
    {
        // The episodes differ only in id and number, so the id alone tells which neighbour was
        // chosen.
        auto episode = [](const QString &id, int number) {
            Variant v;
            v.id = id;
            v.provider = QStringLiteral("p1");
            v.quality = QStringLiteral("1080p");
            v.format = QStringLiteral("mp4");
            v.label = QStringLiteral("Show.1080p.WEB-DL");
            v.season = 1;
            v.episode = number;
            return v;
        };
        const QList<Variant> episodes{episode("e1", 1), episode("e2", 2), episode("e3", 3)};
        Title show;
        show.title = QStringLiteral("Dark");
        show.type = Kind::series;
        // Built directly, because open() plays a single offline copy, which has no neighbouring
        // episodes. The player starts on the middle one, e2, so e1 and e3 are expected on either
        // side.
        m_player = peers.player(show, episodes, {}, {}, episodes[1]);
        m_scene = std::make_unique<OffscreenScene>(QSize(1200, 800));
        QVERIFY(m_scene->load(kImports, "PlayerView { objectName: \"view\"; anchors.fill: parent; player: root.p }",
                              {{QStringLiteral("p"), QVariant::fromValue<QObject *>(m_player.get())}}));
        m_view = m_scene->find(QStringLiteral("view"));
        QVERIFY(find("previousEpisode")->isVisible());
        QVERIFY(find("nextEpisode")->isVisible());
        QQuickItem *bar = find("controlBar");
        QCOMPARE(bar->property("previousEpisode").value<Variant>().id, QStringLiteral("e1"));
        QCOMPARE(bar->property("nextEpisode").value<Variant>().id, QStringLiteral("e3"));
        // The row stays centred in the bar.
        QCOMPARE(OffscreenScene::centre(find("transportRow")).x(), OffscreenScene::centre(bar).x());
    }

    void volume()
    {
        QVERIFY(open());
        QQuickItem *slider = find("volume");
        m_player->setVolume(0.6);
        m_player->setMuted(true);
        // Muted, the slider reads 0 although the player still holds 0.6.
        QCOMPARE(slider->property("value").toDouble(), 0.0);
        slider->setProperty("value", 0.3);
        // Setting the value from code doesn't count as the user moving the handle, so the signal
        // is sent by hand. A move above 0 sets the volume and also lifts the mute.
        QMetaObject::invokeMethod(slider, "moved");
        QCOMPARE(m_player->volume(), 0.3);
        QVERIFY(!m_player->muted());
        QCOMPARE(slider->property("value").toDouble(), 0.3);
        m_scene->click(find("mute"));
        QVERIFY(m_player->muted());
        // The slider still follows the player after the test wrote to it: it drops to 0 on mute,
        // while the volume stays at 0.3 for the unmute.
        QCOMPARE(slider->property("value").toDouble(), 0.0);
        QCOMPARE(m_player->volume(), 0.3);
        // Down to 0 keeps the mute state as it was.
        m_scene->click(find("mute"));
        slider->setProperty("value", 0.0);
        // Dragging to silence is stored as volume 0, not as a mute.
        QMetaObject::invokeMethod(slider, "moved");
        QVERIFY(!m_player->muted());
        QCOMPARE(m_player->volume(), 0.0);
    }

    // ---- the seek bar on its own ----

    void timelineFraction_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("played");
        QTest::addColumn<double>("thumb");
        QTest::addColumn<QString>("right");
        // A 200-wide strip.
        QTest::newRow("no duration") << 0.0 << 30.0 << 0.0 << 0.0 << QStringLiteral("\u2013:\u2013\u2013");
        QTest::newRow("start") << 100.0 << 0.0 << 0.0 << 0.0 << QStringLiteral("\u22121:40");
        // The played part is 50 / 100 of 200 = 100. The thumb travels only 191, the strip less 9,
        // so that it stays inside at the end: half of that is 95.5.
        QTest::newRow("middle") << 100.0 << 50.0 << 100.0 << 95.5 << QStringLiteral("\u22120:50");
        QTest::newRow("end") << 100.0 << 100.0 << 200.0 << 191.0 << QStringLiteral("\u22120:00");
        // A position beyond the duration counts as the end, so the bar doesn't overflow and the
        // remaining time doesn't go below zero.
        QTest::newRow("past the end") << 100.0 << 130.0 << 200.0 << 191.0 << QStringLiteral("\u22120:00");
        // NaN is handled like a missing duration. The test's own duration > 0 checks are false for
        // it too, so this row expects the "not available" text.
        QTest::newRow("not a number") << qQNaN() << 10.0 << 0.0 << 0.0 << QStringLiteral("\u2013:\u2013\u2013");
    }
    void timelineFraction()
    {
        QFETCH(double, duration);
        QFETCH(double, position);
        QFETCH(double, played);
        QFETCH(double, thumb);
        QFETCH(QString, right);
        QQuickItem *bar = timeline(duration, position);
        QCOMPARE(m_scene->find("timelinePlayed")->width(), played);
        QCOMPARE(m_scene->find("timelineThumb")->x(), thumb);
        QCOMPARE(bar->property("rightText").toString(), right);
        // The U+2068 and U+2069 marks isolate each time, so the right-to-left Persian around it
        // can't reorder its digits.
        QCOMPARE(bar->property("accessibleValue").toString(),
                 duration > 0 ? QStringLiteral("\u2068%1\u2069 از \u2068%2\u2069")
                                    .arg(timeLabel(position),
                                         timeLabel(duration))
                              : QStringLiteral("در دسترس نیست"));
        // The other form of the right label: the total.
        m_scene->click(m_scene->find("timelineRight"));
        // Rows with a real duration all use 100 s, hence 1:40. Without one there is no total to
        // switch to, and the label is not checked after the click.
        if (duration > 0)
            QCOMPARE(bar->property("rightText").toString(), QStringLiteral("1:40"));
    }

    void timelineRanges()
    {
        QQuickItem *bar = timeline(100, 10);
        // On this strip one second is 2 wide. The first range is cut at the start, giving 0 to 40,
        // and the second at the end: 90 s is x 180, and 140 s is cut to 100 s, x 200, leaving a
        // width of 20.
        bar->setProperty("buffered", QVariantList{QVariantMap{{"start", -5.0}, {"end", 20.0}},
                                                  QVariantMap{{"start", 90.0}, {"end", 140.0}}});
        const QList<QQuickItem *> loaded = m_scene->findAll(QStringLiteral("timelineLoaded"));
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded[0]->x(), 0.0);
        QCOMPARE(loaded[0]->width(), 40.0);
        QCOMPARE(loaded[1]->x(), 180.0);
        QCOMPARE(loaded[1]->width(), 20.0);
    }

    // On a 40-wide strip the bubble's centre stays at 30, 19 above the strip; no bubble while
    // disabled.
    void timelineBubble()
    {
        QQuickItem *bar = timeline(100, 0, 40);
        QQuickItem *strip = m_scene->find("timelineStrip");
        QQuickItem *bubble = m_scene->find("timelineBubble");
        QVERIFY(!bubble->isVisible());
        // The press lands at x 2, where a bubble centred on the pointer would hang far out to the
        // left.
        const QPoint at = strip->mapToScene(QPointF(2, 10)).toPoint();
        QTest::mousePress(&m_scene->window(), Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(bubble->isVisible());
        QCOMPARE(bubble->x() + bubble->width() / 2, 30.0);
        QCOMPARE(bubble->y() + bubble->height() / 2, -19.0);
        QTest::mouseRelease(&m_scene->window(), Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(!bubble->isVisible());
        // 95 s is x 38 on this strip, close to the other end, and the centre still stays at 30.
        bar->setProperty("hover", 95.0);
        QVERIFY(bubble->isVisible());
        QCOMPARE(bubble->x() + bubble->width() / 2, 30.0);
        bar->setEnabled(false);
        QVERIFY(!bubble->isVisible());
        // Disabling also clears the hover value, so no old bubble comes back when the bar is
        // enabled again.
        QVERIFY(!bar->property("hover").isValid());
    }

    // A drag seeks once, where it ends; one whose bar was disabled meanwhile seeks nowhere, and
    // editing ends either way. A click is a drag of no length.
    void timelineDrag_data()
    {
        QTest::addColumn<bool>("disableMidway");
        QTest::newRow("enabled throughout") << false;
        QTest::newRow("disabled meanwhile") << true;
    }
    void timelineDrag()
    {
        QFETCH(bool, disableMidway);
        QQuickItem *bar = timeline(100, 0);
        // seek and editingChanged are looked up by name in the SIGNAL form, as the test holds the
        // bar only as a QQuickItem, which has no such members.
        QSignalSpy seeks(bar, SIGNAL(seek(double)));
        QSignalSpy editing(bar, SIGNAL(editingChanged(bool)));
        QQuickItem *strip = m_scene->find("timelineStrip");
        auto at = [&](double x) { return strip->mapToScene(QPointF(x, 10)).toPoint(); };
        QTest::mousePress(&m_scene->window(), Qt::LeftButton, Qt::NoModifier, at(20));
        QTest::mouseMove(&m_scene->window(), at(60));
        QTest::mouseMove(&m_scene->window(), at(100));
        QCOMPARE(seeks.count(), 0);
        // The elapsed label follows the drag before any seek: x 100 of 200 is half of 100 s,
        // although the position is still 0.
        QCOMPARE(bar->property("elapsedText").toString(), QStringLiteral("0:50"));
        if (disableMidway)
            bar->setEnabled(false);
        QTest::mouseRelease(&m_scene->window(), Qt::LeftButton, Qt::NoModifier, at(150));
        // One start and one end in both rows. When the bar is disabled midway, the later release
        // must not report a second end.
        QCOMPARE(editing.count(), 2);
        QCOMPARE(editing[0][0].toBool(), true);
        QCOMPARE(editing[1][0].toBool(), false);
        QVERIFY(!bar->property("scrub").isValid());
        if (disableMidway) {
            QCOMPARE(seeks.count(), 0);
            return;
        }
        QCOMPARE(seeks.count(), 1);
        // The release point counts, not the last move: 150 / 200 of 100 s is 75, while the move to
        // 100 would have given 50.
        QCOMPARE(seeks[0][0].toDouble(), 75.0);
        // A plain click at x 40 seeks to 20 s and brings its own pair of editing signals, making
        // four.
        m_scene->clickAt(at(40));
        QCOMPARE(seeks.count(), 2);
        QCOMPARE(seeks[1][0].toDouble(), 20.0);
        QCOMPARE(editing.count(), 4);
    }

    void timelineAdjust()
    {
        QQuickItem *bar = timeline(100, 90);
        QSignalSpy seeks(bar, SIGNAL(seek(double)));
        QMetaObject::invokeMethod(bar, "increment");
        // Nothing here carries out the seek, so the position has to be set by hand. From 90 up and
        // from 5 down the step would overshoot, so the requests stop at 100 and 0.
        bar->setProperty("position", 5.0);
        QMetaObject::invokeMethod(bar, "decrement");
        QCOMPARE(seeks.count(), 2);
        QCOMPARE(seeks[0][0].toDouble(), 100.0);
        QCOMPARE(seeks[1][0].toDouble(), 0.0);
    }

private:
    // Loads the bar alone, without a player, so a seek is only a signal to count. The strip's
    // width is the scale for the x values in the tests. It returns null if loading fails or the
    // window doesn't become active.
    QQuickItem *timeline(double duration, double position, int width = 200)
    {
        m_scene = std::make_unique<OffscreenScene>(QSize(400, 120));
        QQuickItem *root = m_scene->load(
            kImports + "import Mirvelta.Design\n",
            "PlaybackTimeline { objectName: \"bar\"; x: 100; y: 50; width: " + QByteArray::number(width)
                + "; duration: root.d; position: root.p }",
            {{QStringLiteral("d"), duration}, {QStringLiteral("p"), position}}, false);
        m_scene->window().requestActivate();
        if (!QTest::qWaitForWindowActive(&m_scene->window()))
            return nullptr;
        return root ? m_scene->find(QStringLiteral("bar")) : nullptr;
    }
};

// These tests need the main with a GUI application, since they open windows and send them key and
// mouse events.
QTEST_MAIN(PlayerViewTest)
#include "tst_player_view.moc"
