// The player window's header, next-episode card and drawers offscreen, over a real player (no
// video or audio output): an offline clip from disk and a series streamed from the fake service.
#include "PlayerViewFixture.h"

#include <QSettings>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

QString text(const QQuickItem *item) { return item ? item->property("text").toString() : QString(); }

} // namespace

class PlayerDrawersTest : public QObject, public PlayerViewFixture {
    Q_OBJECT

    std::unique_ptr<Player> offline(const QString &name) { return offlinePlayer(peers.api.get(), offlineCopy(m_clip, name)); }
    std::unique_ptr<Player> series(const QString &name = QStringLiteral("Dark"))
    {
        return peers.player(PlayerPeers::series(name),
                            {makeVersion("e1", 1, 1), makeVersion("e1d", 1, 1, true, QString()),
                             makeVersion("e2", 1, 2)});
    }

    bool show(std::unique_ptr<Player> player, bool start = true)
    {
        if (!showPlayer(std::move(player), QSize(1200, 800), peers.clock.get()))
            return false;
        if (start)
            m_player->startSession(0, true, true, false, true);
        return !start || PlayerPeers::ready(*m_player);
    }
    QQuickItem *find(const QString &name) const { return m_scene->find(name); }
    // The card is up and its two buttons laid out apart, so a click lands on the one aimed at.
    bool cardShown() const
    {
        return QTest::qWaitFor([&] {
            QQuickItem *play = find(QStringLiteral("upNextPlay"));
            QQuickItem *cancel = find(QStringLiteral("upNextCancel"));
            return OffscreenScene::shows(find(QStringLiteral("upNextCard"))) && play && cancel && play->width() > 0
                   && !OffscreenScene::inWindow(play).intersects(OffscreenScene::inWindow(cancel));
        });
    }
    bool popoverShown(const char *button) const
    {
        auto *popup = find(QLatin1String(button))->property("popup").value<QObject *>();
        return popup && popup->property("visible").toBool();
    }

private slots:
    void initTestCase()
    {
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        QVERIFY(peers.setUp(3));
        QVERIFY(setUpWindow(30, QStringLiteral("testsrc2=size=160x90:rate=12"), QStringLiteral("long")));
    }
    void init()
    {
        peers.reset();
        for (const char *id : {"e1", "e1d", "e2"})
            peers.serve(QLatin1String(id));
    }
    void cleanup() { closePlayer(); }

    // The name of what plays, with ASCII digits, and its detail line only with a version.
    void header_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("offline file") << false << "Here" << "Here" << "";
        QTest::newRow("offline, Persian digits") << false << "قسمت ۱۲" << "قسمت 12" << "";
        QTest::newRow("episode") << true << "Dark ۳" << "Dark 3" << "S01 · E01  ·  1080p";
    }
    void header()
    {
        QFETCH(bool, streamed);
        QFETCH(QString, name);
        QVERIFY(show(streamed ? series(name) : offline(name)));
        QFETCH(QString, title);
        QCOMPARE(text(find("playerTitleLine")), title);
        QFETCH(QString, detail);
        QCOMPARE(OffscreenScene::shows(find("playerDetailLine")), !detail.isEmpty());
        QCOMPARE(text(find("playerDetailLine")), detail);
        // Right to left: the close button at the right end, the name to its left.
        QVERIFY(OffscreenScene::centre(find("playerClose")).x() > OffscreenScene::centre(find("playerTitleBlock")).x());
        m_scene->click(find("playerClose"));
        QCOMPARE(closes(), 1);
    }

    // The card follows the countdown; cancel clears it, and play-now after it was cleared does nothing.
    void upNextCard()
    {
        peers.durations.insert("e1", 3);
        QVERIFY(show(series(QStringLiteral("Dark ۲"))));
        QTRY_VERIFY_WITH_TIMEOUT(m_player->upNextEpisode().has_value(), 20000);
        QVERIFY(cardShown());
        QCOMPARE(text(find("upNextCountdown")), QStringLiteral("پخش قسمت بعدی تا 10 ثانیه دیگر"));
        QCOMPARE(text(find("upNextName")), QStringLiteral("Dark 2  ·  S01 · E02"));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(peers.clock->waitForSleepers());
            peers.clock->advance(1000);
        }
        QCOMPARE(text(find("upNextCountdown")), QStringLiteral("پخش قسمت بعدی تا 7 ثانیه دیگر"));
        m_scene->save(QStringLiteral("up-next"));
        // Played now while the card still shows: the next episode starts.
        m_scene->click(find("upNextPlay"));
        QVERIFY(!m_player->upNextEpisode());
        QTRY_COMPARE(peers.startedVersions().join(","), QStringLiteral("e1,e2"));
        QCOMPARE(m_player->variant()->id, QStringLiteral("e2"));
        QTRY_VERIFY(!OffscreenScene::shows(find("upNextCard")));
    }
    void upNextCancelled()
    {
        peers.durations.insert("e1", 3);
        QVERIFY(show(series()));
        QTRY_VERIFY_WITH_TIMEOUT(m_player->upNextEpisode().has_value(), 20000);
        QVERIFY(cardShown());
        QQuickItem *playNow = find("upNextPlay");
        const QStringList started = peers.startedVersions();
        m_scene->click(find("upNextCancel"));
        QVERIFY(!m_player->upNextEpisode());
        QTRY_VERIFY(!OffscreenScene::shows(find("upNextCard")));
        // A play-now that arrives after the countdown was cleared starts nothing.
        QMetaObject::invokeMethod(playNow, "clicked");
        QTest::qWait(100);
        QCOMPARE(peers.startedVersions(), started);
        QCOMPARE(m_player->variant()->id, QStringLiteral("e1"));
    }

    // One drawer at a time: its button toggles it, the other button switches, an outside click
    // closes it, and Esc closes only the drawer.
    void drawers()
    {
        QVERIFY(show(offline(QStringLiteral("Here"))));
        QTRY_VERIFY(m_player->hasCaptions());
        m_scene->click(find("settingsDrawer"));
        QCOMPARE(chrome()->panel(), PlayerChrome::Settings);
        QTRY_VERIFY(popoverShown("settingsDrawer"));
        m_scene->click(find("subtitlesDrawer"));
        QCOMPARE(chrome()->panel(), PlayerChrome::Subtitles);
        QTRY_VERIFY(popoverShown("subtitlesDrawer"));
        QVERIFY(!popoverShown("settingsDrawer"));
        m_scene->click(find("subtitlesDrawer"));
        QCOMPARE(chrome()->panel(), PlayerChrome::NoPanel);
        QTRY_VERIFY(!popoverShown("subtitlesDrawer"));

        m_scene->click(find("settingsDrawer"));
        QTRY_VERIFY(popoverShown("settingsDrawer"));
        m_scene->clickAt(QPoint(600, 300));
        QCOMPARE(chrome()->panel(), PlayerChrome::NoPanel);
        QTRY_VERIFY(!popoverShown("settingsDrawer"));

        m_scene->click(find("settingsDrawer"));
        QTRY_VERIFY(popoverShown("settingsDrawer"));
        m_scene->key(Qt::Key_Escape);
        QCOMPARE(chrome()->panel(), PlayerChrome::NoPanel);
        QTRY_VERIFY(!popoverShown("settingsDrawer"));
        QCOMPARE(closes(), 0);
        QVERIFY(!m_player->isClosed());
    }

    // "Off", then the tracks in order with Persian as "فارسی"; the one shown is checked and a click
    // keeps the drawer open.
    void subtitles()
    {
        QVERIFY(show(offline(QStringLiteral("Here"))));
        QTRY_VERIFY(m_player->hasCaptions());
        m_player->selectCaption(0);
        m_scene->click(find("subtitlesDrawer"));
        QTRY_VERIFY(OffscreenScene::shows(find("subtitleOff")));
        QCOMPARE(text(find("subtitle0")), QStringLiteral("فارسی"));
        QCOMPARE(text(find("subtitle1")), QStringLiteral("انگلیسی"));
        const auto checked = [&](const char *row) { return find(QLatin1String(row))->property("selected").toBool(); };
        QVERIFY(checked("subtitleOff"));
        QVERIFY(!checked("subtitle1"));
        m_scene->save(QStringLiteral("subtitle-drawer"));
        m_scene->click(find("subtitle1"));
        QTRY_VERIFY(checked("subtitle1"));
        QVERIFY(!checked("subtitleOff"));
        QCOMPARE(chrome()->panel(), PlayerChrome::Subtitles);
    }

    // An offline file: no version section, its own two audio tracks; a stream with one track of its
    // own and two service labels: the versions of the episode and the labels.
    void settings_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QString>("audio");
        QTest::newRow("offline file") << false << "native";
        QTest::newRow("stream") << true << "service";
    }
    void settings()
    {
        QFETCH(bool, streamed);
        if (streamed) {
            peers.serve(QStringLiteral("e1"), {-1}, peers.makeClip(3, {QStringLiteral("per")}));
            peers.audioLabels = {QStringLiteral("en"), QStringLiteral("fa")};
        }
        QVERIFY(show(streamed ? series() : offline(QStringLiteral("Here"))));
        QFETCH(QString, audio);
        QTRY_COMPARE(m_player->property("audioPicker").toString(), audio);
        m_scene->click(find("settingsDrawer"));
        QTRY_VERIFY(OffscreenScene::shows(find("framePicker")));
        QCOMPARE(OffscreenScene::shows(find("versionSection")), streamed);
        QVERIFY(OffscreenScene::shows(find("speedPicker")));
        QCOMPARE(find("speedPicker")->property("displayText").toString(), QStringLiteral("1×"));
        QVERIFY(OffscreenScene::shows(find("audioPicker")));
        if (streamed) {
            QCOMPARE(find("versionList")->property("options").toList().size(), 2);
            QCOMPARE(find("audioPicker")->property("displayText").toString(), QStringLiteral("انگلیسی · 1"));
            m_scene->save(QStringLiteral("settings-drawer"));
        }
    }

    // The frame choice applies at once and holds in the next player's view.
    void frame()
    {
        QSettings().remove(QStringLiteral("playerFillsFrame"));
        QVERIFY(show(offline(QStringLiteral("Here"))));
        QVERIFY(!find("videoSurface")->property("fill").toBool());
        m_scene->click(find("settingsDrawer"));
        QTRY_VERIFY(OffscreenScene::shows(find("frameFill")));
        m_scene->click(find("frameFill"));
        QVERIFY(find("videoSurface")->property("fill").toBool());
        QCOMPARE(QSettings().value(QStringLiteral("playerFillsFrame")).toBool(), true);
        QCOMPARE(chrome()->panel(), PlayerChrome::Settings);
        cleanup();
        QVERIFY(show(offline(QStringLiteral("Here")), false));
        QVERIFY(find("videoSurface")->property("fill").toBool());
        QSettings().remove(QStringLiteral("playerFillsFrame"));
    }
};

QTEST_MAIN(PlayerDrawersTest)
#include "tst_player_drawers.moc"
