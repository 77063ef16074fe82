#pragma once
// The application type as the process entry runs it, over a real store (an isolated home, a
// manual clock and the fake catalogue service over the test CA) and an updater reading the signed
// feed that the same service serves, with the window offscreen.
#include "ServiceFixture.h"

#include "MirveltaApp.h"
#include "Player.h"
#include "ReleaseSigning.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <stdexcept>

namespace mirvelta::test {

// The updater's release feed as the fake service serves it, signed with a key made for the
// process. The running copy is 1.0.0; a release is 2.0.0.
class FeedServer {
public:
    enum class Answer { nothing, failure, release };

    // Every later check gets this answer, after `delayMs` (a check held that long).
    void serve(Answer answer, int delayMs = 0)
    {
        FakeService::Response response;
        if (answer == Answer::failure)
            response = FakeService::Response::json(SigningKey::generate().document("{}"));
        else
            response = FakeService::Response::json(
                ReleaseSigning::feed(key, answer == Answer::release ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0")));
        response.delayMs = delayMs;
        server->route("GET", "/updates.json", response);
    }
    int asked() const { return server->count("GET", "/updates.json"); }

    AppUpdates *makeUpdater() const
    {
        AppUpdates::Setup setup;
        setup.origin = QUrl(server->origin());
        setup.feedKey = key.publicPem();
        setup.runningVersion = QStringLiteral("1.0.0");
        return AppUpdates::loopback(setup);
    }

    SigningKey key = SigningKey::generate();
    FakeService *server = nullptr;
};

inline QJsonObject wireTitle(const QString &name, const QString &type)
{
    // No artwork: the pages would fetch it from outside hosts.
    return QJsonObject{{"title", name}, {"type", type}};
}

inline FakeService::Response catalogueReply(const QJsonArray &movies, const QJsonArray &series)
{
    return FakeService::Response::json(QJsonObject{{"movies", movies}, {"series", series}});
}

class WindowApp {
public:
    // Once per test process.
    void setUpProcess()
    {
        home.setUpProcess();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }

    // A fresh home and service; the home catalogue answers with nothing unless the test routes it.
    void reset()
    {
        home.reset();
        // Motion off, so that what a change shows is there at once.
        LibraryFixture::store("reduceMotion", true);
        feed.server = server();
        feed.serve(FeedServer::Answer::nothing);
        server()->route("GET", "/api/discover", catalogueReply({}, {}));
        server()->route("GET", "/api/collections", FakeService::Response::json(QJsonObject{{"collections", QJsonArray{}}}));
    }

    void stop()
    {
        app.reset();
        home.server.reset();
    }

    // Makes the application type and shows its window, as the process entry does.
    bool start()
    {
        MirveltaApp::Factories factories;
        factories.library = [this] {
            return new Library(new Companion(AccountClient::loopback(QUrl(server()->origin()))), &home.clock);
        };
        factories.updates = [this] { return feed.makeUpdater(); };
        app = std::make_unique<MirveltaApp>(factories);
        if (!app->show()) {
            qWarning() << "the window did not load";
            return false;
        }
        window()->requestActivate();
        if (!QTest::qWaitForWindowActive(window())) {
            qWarning() << "the window did not become active";
            return false;
        }
        return true;
    }

    FakeService *server() const { return home.server.get(); }
    QQuickWindow *window() const { return app->window(); }
    Library *library() const { return app->library(); }
    QString gate() const { return window()->property("gate").toString(); }
    QQuickItem *mainView() const { return find("mainView"); }

    // Searches the visual tree and the objects each item owns (loaders' items, dialogs).
    template <class T = QQuickItem> T *find(const QString &name) const
    {
        return window() ? qobject_cast<T *>(findIn(window()->contentItem(), name)) : nullptr;
    }
    static QObject *findIn(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        if (QObject *owned = item->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
            return owned;
        for (QQuickItem *child : item->childItems())
            if (QObject *found = findIn(child, name))
                return found;
        return nullptr;
    }

    // Starts the main view (nothing required) and waits for its first refresh.
    bool startOnMainView()
    {
        if (!start())
            return false;
        if (!QTest::qWaitFor([this] { return gate() == QLatin1String("main") && mainView(); })) {
            qWarning() << "the gate shows" << gate();
            return false;
        }
        return true;
    }

    Player *openPlayer(const Title &title)
    {
        auto *player = new Player(library()->api(), title, std::nullopt, {}, std::nullopt);
        library()->setPlayer(player);
        return player;
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QTest::keyClick(window(), key, modifiers);
        QCoreApplication::processEvents();
    }
    void click(QPointF at)
    {
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCoreApplication::processEvents();
    }

    static QRectF inWindow(const QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    // Whether the item and all its ancestors are visible and it is not fully transparent.
    static bool shows(const QQuickItem *item)
    {
        if (!item)
            return false;
        for (const QQuickItem *i = item; i; i = i->parentItem())
            if (!i->isVisible() || i->opacity() <= 0)
                return false;
        return true;
    }
    // The item's `Accessible.ignored`; false when it has no `Accessible` attached object.
    static bool accessibilityIgnored(const QQuickItem *item)
    {
        for (QObject *child : item->findChildren<QObject *>(Qt::FindDirectChildrenOnly))
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                return child->property("ignored").toBool();
        return false;
    }

    ServiceFixture home;
    FeedServer feed;
    std::unique_ptr<MirveltaApp> app;
};

} // namespace mirvelta::test
