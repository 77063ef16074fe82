// The player window on the OpenGL scene graph (under Xvfb): a real clip with video, full screen by
// double click and by Ctrl+Alt+F, picture in picture moving the video into its own top window and
// back, and the frame fill changing the picture without a new layer. A picture of the chrome over
// the clip lands in <build>/screens/player for a person to look at.
#include "PlayerViewFixture.h"
#include "VideoLayer.h"

#include <QSettings>
#include <QTest>

#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

class PlayerWindowTest : public QObject, public PlayerViewFixture {
    Q_OBJECT

    bool open()
    {
        if (!showPlayer(offlinePlayer(peers.api.get(), offlineCopy(m_clip), true), QSize(1000, 620)))
            return false;
        m_player->startSession(0, true, true, false, true);
        return QTest::qWaitFor([&] { return m_player->playing(); }, 15000)
               && QTest::qWaitFor([&] { return layer()->framesRendered() > 3; }, 15000);
    }
    VideoLayer *layer() const { return m_scene->find<VideoLayer>(QStringLiteral("videoLayer")); }

    // The share of lit pixels of a picture.
    static double lit(const QImage &image)
    {
        int on = 0, all = 0;
        for (int y = 0; y < image.height(); y += 6)
            for (int x = 0; x < image.width(); x += 6) {
                const QColor c = image.pixelColor(x, y);
                on += c.red() + c.green() + c.blue() > 60;
                ++all;
            }
        return all ? double(on) / all : 0;
    }

private slots:
    void initTestCase()
    {
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        QVERIFY(peers.setUpPeers());
        QVERIFY(setUpWindow(60, QStringLiteral("testsrc2=size=640x360:rate=24")));
    }

    void cleanup() { closePlayer(); }

    void chromeOverTheClip()
    {
        QVERIFY(open());
        m_player->toggle();
        QTRY_VERIFY(!m_player->playing());
        const QImage picture = m_scene->save(QStringLiteral("player-chrome"), 300);
        QVERIFY(lit(picture) > 0.3);
        // The bar is drawn over the video, dark, at the bottom centre.
        QQuickItem *bar = m_scene->find(QStringLiteral("controlBar"));
        QVERIFY(OffscreenScene::shows(bar));
        QCOMPARE(OffscreenScene::centre(bar).x(), 500.0);
    }

    void fullScreen_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("double click") << false;
        QTest::newRow("Ctrl+Alt+F") << true;
    }
    void fullScreen()
    {
        QFETCH(bool, byKey);
        QVERIFY(open());
        QWindow &window = m_scene->window();
        auto toggle = [&] {
            if (byKey)
                QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
            else
                QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
        };
        toggle();
        QTRY_VERIFY(window.windowStates().testFlag(Qt::WindowFullScreen));
        QVERIFY(chrome()->fullScreen());
        toggle();
        QTRY_VERIFY(!window.windowStates().testFlag(Qt::WindowFullScreen));
        QVERIFY(!chrome()->fullScreen());
    }

    // The video moves into the small top window and comes back, still playing, when it stops;
    // closing the player stops it.
    void pictureInPicture()
    {
        QVERIFY(open());
        QTRY_VERIFY(chrome()->pipAvailable());
        QQuickItem *button = m_scene->find(QStringLiteral("pictureInPicture"));
        QVERIFY(button->isVisible());
        QTest::keyClick(&m_scene->window(), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(chrome()->pipActive());
        PictureInPicture *pip = chrome()->pip();
        QTRY_VERIFY(pip->window() && pip->window()->isVisible());
        QVERIFY(pip->window()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!layer()->engine());
        const int before = pip->layer()->framesRendered();
        QTRY_VERIFY_WITH_TIMEOUT(pip->layer()->framesRendered() > before + 3, 15000);
        QTRY_VERIFY(lit(pip->window()->grabWindow()) > 0.3);

        QTest::keyClick(&m_scene->window(), Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(!chrome()->pipActive());
        QVERIFY(!pip->window());
        QCOMPARE(layer()->engine(), m_player->av());
        const int back = layer()->framesRendered();
        QTRY_VERIFY_WITH_TIMEOUT(layer()->framesRendered() > back + 3, 15000);

        chrome()->togglePictureInPicture();
        QTRY_VERIFY(pip->window() && pip->window()->isVisible());
        m_player->close();
        QVERIFY(!pip->isActive());
        QVERIFY(!pip->window());
    }

    void fillKeepsTheLayer()
    {
        QVERIFY(open());
        VideoLayer *before = layer();
        const int contexts = before->contextsCreated();
        m_view->setProperty("fill", true);
        QVERIFY(m_player->av()->fill());
        QCOMPARE(layer(), before);
        QCOMPARE(before->contextsCreated(), contexts);
        QVERIFY(QSettings().value(QStringLiteral("playerFillsFrame")).toBool());
        m_view->setProperty("fill", false);
        QVERIFY(!m_player->av()->fill());
    }
};

QTEST_MAIN(PlayerWindowTest)
#include "tst_player_window.moc"
