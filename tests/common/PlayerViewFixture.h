#pragma once
// The player window over a real player in an offscreen scene, as the tests of the window and its
// parts open it. A test class derives from it beside QObject; its root counts the view's requests
// to close.
#include "Design.h"
#include "OffscreenScene.h"
#include "PlayerChrome.h"
#include "PlayerPeers.h"

#include <QSettings>

namespace mirvelta::test {

class PlayerViewFixture {
protected:
    // From initTestCase, once the peers are up: the settings, empty but for motion off, and the
    // offline clip, `seconds` long with the picture `video`.
    bool setUpWindow(int seconds, const QString &video, const QString &name = {})
    {
        QSettings().clear();
        QSettings().setValue(QLatin1String(Design::reduceMotionKey), true);
        ClipSpec spec;
        spec.seconds = seconds;
        spec.video = video;
        m_clip = TestMedia::make(peers.dir.path(), spec, name);
        return !m_clip.isEmpty();
    }

    // Shows the view over `player` in an active window of `size`; the chrome counts its time on
    // `clock` when one is given.
    bool showPlayer(std::unique_ptr<Player> player, QSize size, Clock *clock = nullptr)
    {
        m_player = std::move(player);
        m_scene = std::make_unique<OffscreenScene>(size);
        m_view = m_scene->load("import QtQuick\nimport Mirvelta.Player\n",
                               "PlayerView { objectName: \"view\"; anchors.fill: parent; player: root.p"
                               "; onClose: root.closes += 1 }",
                               {{QStringLiteral("p"), QVariant::fromValue<QObject *>(m_player.get())},
                                {QStringLiteral("closes"), 0}});
        if (!m_view)
            return false;
        m_view = m_scene->find(QStringLiteral("view"));
        if (clock)
            chrome()->setClock(clock);
        m_scene->window().requestActivate();
        return QTest::qWaitForWindowActive(&m_scene->window());
    }

    // The scene goes before its player, which stops its session.
    void closePlayer()
    {
        m_scene.reset();
        if (m_player)
            m_player->close();
        m_player.reset();
    }

    PlayerChrome *chrome() const { return m_view->property("chrome").value<PlayerChrome *>(); }
    int closes() const { return m_view->parentItem()->property("closes").toInt(); }

    PlayerPeers peers;
    QString m_clip; // the offline clip
    std::unique_ptr<OffscreenScene> m_scene;
    std::unique_ptr<Player> m_player;
    QQuickItem *m_view = nullptr;
};

} // namespace mirvelta::test
