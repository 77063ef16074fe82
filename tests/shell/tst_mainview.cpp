// The main view in the application's window over a real store and the fake service: which layers
// show, stack and take clicks in each state; the page router; the film and series pages' three
// states and their shared browse catalogue; the watchlist page; the floating transfer indicator's
// rules; the notice toast that clicks pass through; the wordmark; closing a playback; the importer.
#include "tst_window_app.h"

#include "Shell.h"

#include <QDir>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Only the id and the state are set; all else keeps its default. The random id lets a test tell
// one item from another, as transferIndicator() does when it compares the pill's item with the
// first one queued.
DownloadItemSnapshot download(DownloadState state)
{
    DownloadItemSnapshot item;
    item.record.id = QUuid::createUuid();
    item.record.state = state;
    return item;
}

// Types defined in QML report a generated class name with a suffix after an underscore, so the
// name is cut at the first one: "HomeView_QMLTYPE_12" gives "HomeView". Without an underscore
// indexOf() returns -1, and left(-1) keeps the whole name. A null object gives an empty string.
QString typeName(const QObject *object)
{
    if (!object)
        return {};
    const QString name = QString::fromLatin1(object->metaObject()->className());
    return name.left(name.indexOf(QLatin1Char('_')));
}

} // namespace

// All tests share one WindowApp, which init() resets before each test and cleanup() stops after
// it. The tests start the window themselves with startOnMainView(), so closingThePlayer() and
// motion() can store a setting first.
class MainViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { shell.setUpProcess(); }
    void init() { shell.reset(); }
    void cleanup() { shell.stop(); }

    void layers_data();
    void layers();
    void anotherTitleBuildsAFreshPage();
    void noticeToastPassesClicks();
    void wordmark();
    void router_data();
    void router();
    void browsePages_data();
    void browsePages();
    void browsePagesShareOneCatalogue();
    void watchlistPage();
    void transferIndicator_data();
    void transferIndicator();
    void transferIndicatorOpensDownloads();
    void closingThePlayer_data();
    void closingThePlayer();
    void importer();
    void motion_data();
    void motion();

private:
    // Looks the loader up anew on each call, because navigation replaces its item. It returns null
    // while the loader is missing or empty, so callers wait with QTRY_VERIFY(page()) before they
    // use the result.
    QQuickItem *page() const
    {
        auto *loader = shell.find("page");
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }
    // A mouse area over the routed page that counts the clicks reaching it.
    QObject *probePage()
    {
        // The component is built in the application's own engine, so that the probe can join the
        // item tree of the running window.
        QQmlComponent component(shell.app->engine());
        // The high z puts the probe above the page's own content, so a click that gets as far as
        // the page lands here. The probe has no parent when it is created; its anchors take hold
        // once setParentItem() puts it on the page.
        component.setData("import QtQuick\nMouseArea { anchors.fill: parent; z: 1000; property int hits: 0;"
                          " onClicked: hits++ }",
                          QUrl());
        QObject *probe = component.create();
        // A component that fails to build logs its error and yields null, so callers check the
        // result before they read its hits.
        if (!probe)
            qWarning().noquote() << component.errorString();
        else
            qobject_cast<QQuickItem *>(probe)->setParentItem(page());
        return probe;
    }
    // Gives the main view a queue with these unfinished downloads in place of the store's.
    void useDownloads(const QList<DownloadItemSnapshot> &active)
    {
        QQmlComponent component(shell.app->engine());
        // This queue carries just three properties. activeCount is bound to the list, so setting
        // activeItems below updates it without a separate write.
        component.setData("import QtQml\nQtObject { property var activeItems: []; property int activeCount: activeItems.length; property var primaryActiveItem: null }",
                          QUrl());
        QObject *queue = component.create();
        QVERIFY(queue);
        // The main view owns the queue from here on, so it lives as long as the view that reads it
        // and goes away with it.
        queue->setParent(shell.mainView());
        QVariantList items;
        for (const auto &item : active)
            items.append(QVariant::fromValue(item));
        queue->setProperty("activeItems", items);
        // The first item is the primary one; an empty list leaves an empty variant. The lists are
        // filled before the queue is handed to the view, so the view never sees it half built.
        queue->setProperty("primaryActiveItem", active.isEmpty() ? QVariant() : items.first());
        shell.mainView()->setProperty("downloads", QVariant::fromValue(queue));
    }

    WindowApp shell;
};

// The first four columns say what to open, the other five what to expect. Clicks are judged by
// pageLive, while workspaceLive is judged by accessibility.
void MainViewTest::layers_data()
{
    QTest::addColumn<bool>("player");
    QTest::addColumn<bool>("title");
    QTest::addColumn<bool>("menuOpen");
    QTest::addColumn<bool>("notice");
    // What shows, and whether the page and the workspace take clicks.
    QTest::addColumn<bool>("menuShown");
    QTest::addColumn<bool>("wordmarkShown");
    QTest::addColumn<bool>("backShown");
    QTest::addColumn<bool>("pageLive");
    QTest::addColumn<bool>("workspaceLive");

    QTest::newRow("pages") << false << false << false << false << true << true << false << true << true;
    // An open title page shuts off only the page beneath it. The workspace stays live, so the
    // click in the middle is expected to leave the probe at 0 hits although workspaceLive is true.
    QTest::newRow("title page") << false << true << false << false << true << true << true << false << true;
    QTest::newRow("menu open") << false << false << true << false << true << true << false << false << false;
    // A player removes the menu and the wordmark and makes the whole workspace inert, which takes
    // the page with it.
    QTest::newRow("player") << true << false << false << false << false << false << false << false << false;
    QTest::newRow("player over a title page") << true << true << false << false << false << false << true << false << false;
    QTest::newRow("notice over a player") << true << false << false << true << false << false << false << false << false;
}

// Opens the row's layers over a probed page, then checks visibility, stacking and click routing in
// turn. The probe goes on first, while the page is known to be there.
void MainViewTest::layers()
{
    QFETCH(bool, player);
    QFETCH(bool, title);
    QFETCH(bool, menuOpen);
    QFETCH(bool, notice);
    QFETCH(bool, menuShown);
    QFETCH(bool, wordmarkShown);
    QFETCH(bool, backShown);
    QFETCH(bool, pageLive);
    QFETCH(bool, workspaceLive);

    QVERIFY(shell.startOnMainView());
    Library *library = shell.library();
    library->navigateTo(QStringLiteral("saved"));
    // probePage() attaches to the current page, so the page has to be loaded by now.
    QTRY_VERIFY(page());
    QObject *probe = probePage();
    QVERIFY(probe);
    if (title)
        library->open(series(QStringLiteral("Dark")), QVariant());
    if (menuOpen)
        library->setNavigationOpen(true);
    if (player)
        shell.openPlayer(film(QStringLiteral("Heat")));
    if (notice)
        library->notify(QStringLiteral("فایل اضافه شد"));

    auto *menuLoader = shell.find("navigationMenuLoader");
    // The menu is judged by whether its loader is active: under a player it is unloaded rather
    // than just covered. This check and the next two run without waiting, so those states must
    // change together with the store.
    QCOMPARE(menuLoader->property("active").toBool(), menuShown);
    QCOMPARE(WindowApp::shows(shell.find("wordmark")), wordmarkShown);
    QCOMPARE(WindowApp::shows(shell.find("backButton")), backShown);
    // These layers may load or fade, so their visibility is waited for.
    QTRY_COMPARE(WindowApp::shows(shell.find("playerLayer")), player);
    QTRY_COMPARE(WindowApp::shows(shell.find("titleLayer")), title);
    QTRY_COMPARE(WindowApp::shows(shell.find("noticeToast")), notice);

    // Back to front: pages, title page, menu, player, toast.
    const qreal menuZ = menuLoader->z(), playerZ = shell.find("playerLayer")->z(),
                toastZ = shell.find("noticeToast")->z();
    QVERIFY(shell.find("titleLayer")->z() > shell.find("pageLayer")->z());
    QVERIFY(menuZ > shell.find("workspace")->z() && playerZ > menuZ && toastZ > playerZ);

    // Inert layers take no clicks and are hidden from accessibility.
    QCOMPARE(WindowApp::accessibilityIgnored(shell.find("pageLayer")), title);
    QCOMPARE(WindowApp::accessibilityIgnored(shell.find("workspace")), !workspaceLive);
    // One click in the middle of the window, where the opened layers compete for it. The probe
    // counts 1 when the click reaches the page and 0 when a layer over it keeps it.
    shell.click(QPointF(shell.window()->width() / 2.0, shell.window()->height() / 2.0));
    QCOMPARE(probe->property("hits").toInt(), pageLive ? 1 : 0);
}

void MainViewTest::anotherTitleBuildsAFreshPage()
{
    QVERIFY(shell.startOnMainView());
    auto *layer = shell.find("titleLayer");
    // The title page comes through a loader of its own.
    auto detail = [layer]() -> QQuickItem * {
        auto *loader = layer->property("item").value<QQuickItem *>();
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    };
    // Every page built starts its own loads, so a title is built once, not once and again at once.
    QSignalSpy builds(layer->findChild<QObject *>(QStringLiteral("layerLoader")), SIGNAL(loaded()));
    shell.library()->open(series(QStringLiteral("Dark")), QVariant());
    QTRY_VERIFY(detail());
    // A QPointer turns null when the page is deleted. The later comparison with the new page
    // therefore holds even if the new one is allocated at the old address.
    QPointer<QQuickItem> first = detail();
    QCOMPARE(first->property("title").value<Title>().title, QStringLiteral("Dark"));
    // Lets a second build that was queued run before the count is read; without it a double build
    // could go unnoticed.
    QCoreApplication::processEvents();
    QCOMPARE(builds.count(), 1);

    // The same title keeps its page; another one gets a fresh page.
    shell.library()->open(series(QStringLiteral("Dark")), QVariant());
    QCOMPARE(detail(), first.data());
    shell.library()->open(film(QStringLiteral("Heat")), QVariant());
    // Both conditions are needed, since the loader may be empty for a moment between the old page
    // and the new one.
    QTRY_VERIFY(detail() && detail() != first);
    QCOMPARE(detail()->property("title").value<Title>().title, QStringLiteral("Heat"));
    QCoreApplication::processEvents();
    QCOMPARE(builds.count(), 2);

    // Closed, the layer goes; the page under it takes clicks again.
    shell.library()->setSelectionValue(QVariant());
    QTRY_VERIFY(!WindowApp::shows(layer));
    QVERIFY(!WindowApp::accessibilityIgnored(shell.find("pageLayer")));
}

void MainViewTest::noticeToastPassesClicks()
{
    QVERIFY(shell.startOnMainView());
    shell.library()->navigateTo(QStringLiteral("saved"));
    QTRY_VERIFY(page());
    QObject *probe = probePage();
    shell.library()->notify(QStringLiteral("فایل اضافه شد"));
    auto *toast = shell.find("noticeToast");
    QTRY_VERIFY(WindowApp::shows(toast));
    QCOMPARE(shell.find("noticeText")->property("text").toString(), QStringLiteral("فایل اضافه شد"));

    // The trailing corner is the bottom-left one, 22 points in from both edges.
    auto *capsule = shell.find("noticeText")->parentItem()->parentItem();
    const QRectF r = WindowApp::inWindow(capsule);
    QCOMPARE(r.left(), 22.0);
    QCOMPARE(r.bottom(), shell.window()->height() - 22.0);

    // The click hits the middle of the visible capsule, yet the probe on the page below must count
    // it.
    shell.click(r.center());
    QCOMPARE(probe->property("hits").toInt(), 1);

    // The store clears it after 3 s.
    shell.home.clock.advance(3000);
    QTRY_VERIFY(!WindowApp::shows(toast));
}

void MainViewTest::wordmark()
{
    QVERIFY(shell.startOnMainView());
    auto *mark = shell.find("wordmark");
    QVERIFY(WindowApp::shows(mark));
    QCOMPARE(mark->property("status").toInt(), 1); // Image.Ready
    QCOMPARE(QSizeF(mark->width(), mark->height()), QSizeF(98, 22));
    // A band 33 points high across the top of the content.
    const QRectF view = WindowApp::inWindow(shell.mainView());
    auto *band = shell.find("wordmarkHeader");
    QCOMPARE(WindowApp::inWindow(band), QRectF(view.topLeft(), QSizeF(view.width(), 33)));
    // A disabled item gets no mouse events, so the band can lie across the top of the content
    // without taking clicks from it.
    QVERIFY(!band->isEnabled());
    QCOMPARE(WindowApp::inWindow(mark).center().x(), shell.window()->width() / 2.0);
}

// Only the film and series rows name a kind. Both build a BrowsePage, so the type alone would not
// tell them apart.
void MainViewTest::router_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("kind");
    QTest::newRow("home") << "home" << "HomeView" << "";
    QTest::newRow("movies") << "movies" << "BrowsePage" << "movie";
    QTest::newRow("series") << "series" << "BrowsePage" << "series";
    QTest::newRow("search") << "search" << "SearchView" << "";
    QTest::newRow("saved") << "saved" << "SavedPage" << "";
    QTest::newRow("offline") << "offline" << "DownloadsView" << "";
    QTest::newRow("profile") << "profile" << "ProfileView" << "";
}

void MainViewTest::router()
{
    QFETCH(QString, destination);
    QFETCH(QString, type);
    QFETCH(QString, kind);
    QVERIFY(shell.startOnMainView());
    Library *library = shell.library();
    // Starts from a different page, so that the move to the destination is a real change: "home"
    // starts from "saved", the other rows from "home".
    library->navigateTo(destination == QLatin1String("home") ? QStringLiteral("saved") : QStringLiteral("home"));
    QTRY_VERIFY(page());
    QPointer<QQuickItem> before = page();

    library->navigateTo(destination);
    QTRY_VERIFY(page() && page() != before);
    QQuickItem *shown = page();
    QCOMPARE(typeName(shown), type);
    if (!kind.isEmpty())
        QCOMPARE(shown->property("kind").toString(), kind);
    QVERIFY(WindowApp::shows(shown));
    QCOMPARE(WindowApp::inWindow(page()), WindowApp::inWindow(shell.mainView()));

    // Every visit builds a fresh page.
    QPointer<QQuickItem> first = page();
    // Leaves and returns with no event loop in between. The page must be rebuilt even though the
    // destination ends up as it was.
    library->navigateTo(destination == QLatin1String("home") ? QStringLiteral("saved") : QStringLiteral("home"));
    library->navigateTo(destination);
    // A page that is already deleted counts as replaced, as does a loader that now holds another
    // one or none.
    QTRY_VERIFY(first.isNull() || page() != first);
}

void MainViewTest::browsePages_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<int>("titles");
    QTest::newRow("films") << "movies" << "فیلم\u200cها" << 2;
    QTest::newRow("series") << "series" << "سریال\u200cها" << 1;
}

void MainViewTest::browsePages()
{
    QFETCH(QString, destination);
    QFETCH(QString, heading);
    QFETCH(int, titles);
    auto failing = FakeService::Response::error(500, "broken");
    // The delay holds the first answer back long enough for the loading state to be seen before
    // the failure takes its place.
    failing.delayMs = 300;
    QVERIFY(shell.startOnMainView());
    // The queued failure answers the first request and the route answers those after it. Both are
    // set before the page is shown, since showing it sends the first request.
    shell.server()->enqueue("GET", "/api/browse", failing);
    shell.server()->route("GET", "/api/browse",
                        catalogueReply({wireTitle("Heat", "movie"), wireTitle("Ran", "movie")},
                                       {wireTitle("Dark", "series")}));

    // Loading, then the failure block with the store's text, then the grid after a retry.
    shell.library()->navigateTo(destination);
    QTRY_VERIFY(WindowApp::shows(shell.find("browseLoading")));
    QTRY_VERIFY(WindowApp::shows(shell.find("browseFailure")));
    auto *failure = shell.find("browseFailure");
    QCOMPARE(failure->property("title").toString(), QStringLiteral("فهرست دریافت نشد"));
    QCOMPARE(failure->property("icon").toString(), QStringLiteral("wifi.exclamationmark"));
    QCOMPARE(failure->property("message").toString(), shell.library()->browseErrorText());
    // Guards the comparison above, which would also pass if both texts were empty.
    QVERIFY(!shell.library()->browseErrorText().isEmpty());
    QCOMPARE(shell.server()->count("GET", "/api/browse"), 1);

    QVERIFY(failure->property("hasRetry").toBool());
    // Calls the failure block's retry directly instead of finding its button on screen. The second
    // request then reaches the routed catalogue.
    QVERIFY(QMetaObject::invokeMethod(failure, "retry"));
    QTRY_VERIFY(WindowApp::shows(shell.find("browseGrid")));
    QCOMPARE(shell.server()->count("GET", "/api/browse"), 2);
    auto *grid = shell.find("browseGrid");
    QCOMPARE(grid->property("heading").toString(), heading);
    QCOMPARE(grid->property("titles").toList().size(), titles);

    // A card's click opens the title's page.
    QVERIFY(QMetaObject::invokeMethod(grid, "activated", Q_ARG(QVariant, grid->property("titles").toList().first())));
    QVERIFY(shell.library()->selection().has_value());
    QTRY_VERIFY(WindowApp::shows(shell.find("titleLayer")));
}

void MainViewTest::browsePagesShareOneCatalogue()
{
    QVERIFY(shell.startOnMainView());
    shell.server()->route("GET", "/api/browse", catalogueReply({wireTitle("Heat", "movie")}, {wireTitle("Dark", "series")}));
    Library *library = shell.library();
    library->navigateTo(QStringLiteral("movies"));
    QTRY_VERIFY(WindowApp::shows(shell.find("browseGrid")));
    QCOMPARE(shell.server()->count("GET", "/api/browse"), 1);

    // Within two minutes of the load the other page shows the same catalogue without a request.
    shell.home.clock.advance(119'000);
    library->navigateTo(QStringLiteral("series"));
    QTRY_VERIFY(WindowApp::shows(shell.find("browseGrid")));
    QCOMPARE(shell.find("browseGrid")->property("titles").toList().size(), 1);
    // A request that should not happen cannot be waited for, so a short pause gives it time to
    // arrive before the count is read.
    QTest::qWait(50);
    QCOMPARE(shell.server()->count("GET", "/api/browse"), 1);

    // After them, showing a page loads again.
    shell.home.clock.advance(2'000);
    library->navigateTo(QStringLiteral("movies"));
    QTRY_COMPARE(shell.server()->count("GET", "/api/browse"), 2);
}

void MainViewTest::watchlistPage()
{
    QVERIFY(shell.startOnMainView());
    Library *library = shell.library();
    library->navigateTo(QStringLiteral("saved"));
    QTRY_VERIFY(WindowApp::shows(shell.find("savedEmpty")));
    auto *empty = shell.find("savedEmpty");
    QStringList texts;
    // Gathers the title, message and text of each object under the empty state, so the checks do
    // not depend on which item carries which line. An unknown property reads as an invalid variant
    // and is skipped.
    for (QObject *o : empty->findChildren<QObject *>())
        for (const char *name : {"title", "message", "text"})
            if (o->property(name).isValid())
                texts.append(o->property(name).toString());
    QVERIFY2(texts.contains(QStringLiteral("فهرست تماشا")), qPrintable(texts.join(u'|')));
    QVERIFY(texts.contains(QStringLiteral("هنوز عنوانی ذخیره نشده")));
    QVERIFY(texts.contains(QStringLiteral("فیلم یا سریال دلخواهتان را به فهرست تماشا اضافه کنید.")));

    // Saving titles turns the page into their grid, newest first.
    library->toggle(film(QStringLiteral("Heat")));
    library->toggle(series(QStringLiteral("Dark")));
    QTRY_VERIFY(WindowApp::shows(shell.find("savedGrid")));
    auto *grid = shell.find("savedGrid");
    QCOMPARE(grid->property("heading").toString(), QStringLiteral("فهرست تماشا"));
    // The watchlist grid takes an item model, unlike the browse grid, whose titles are a plain
    // list. The role number is therefore looked up by name below.
    auto *titles = grid->property("titles").value<QAbstractItemModel *>();
    QVERIFY(titles);
    QCOMPARE(titles->rowCount(), 2);
    // Dark was saved after Heat, so it must be in row 0.
    QCOMPARE(titles->data(titles->index(0, 0), titles->roleNames().key("title")).value<Title>().title,
             QStringLiteral("Dark"));
    // The grid's cards read each row's title.
    const auto shownTitles = [grid] {
        QStringList shown;
        // A lambda cannot name itself, so it is held in a std::function that it captures by
        // reference and calls for each child.
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("titleCard") && WindowApp::shows(item))
                shown.append(item->property("title").value<Title>().title);
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(grid);
        shown.sort();
        return shown;
    };
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    QTRY_COMPARE(shownTitles(), (QStringList{QStringLiteral("Dark"), QStringLiteral("Heat")}));
}

void MainViewTest::transferIndicator_data()
{
    QTest::addColumn<int>("downloads");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("title");
    QTest::addColumn<bool>("menuOpen");
    QTest::addColumn<bool>("player");
    QTest::addColumn<bool>("shown");

    QTest::newRow("a download") << 1 << "home" << false << false << false << true;
    QTest::newRow("two downloads") << 2 << "movies" << false << false << false << true;
    QTest::newRow("no download") << 0 << "home" << false << false << false << false;
    QTest::newRow("under a player") << 1 << "home" << false << false << true << false;
    QTest::newRow("menu open") << 1 << "home" << false << true << false << false;
    // The indicator is left out where the downloads themselves are on show. The next row covers
    // that page with a title page, and the indicator comes back.
    QTest::newRow("on the downloads page") << 1 << "offline" << false << false << false << false;
    QTest::newRow("title page over the downloads page") << 1 << "offline" << true << false << false << true;
}

void MainViewTest::transferIndicator()
{
    QFETCH(int, downloads);
    QFETCH(QString, destination);
    QFETCH(bool, title);
    QFETCH(bool, menuOpen);
    QFETCH(bool, player);
    QFETCH(bool, shown);
    QVERIFY(shell.startOnMainView());
    Library *library = shell.library();
    library->navigateTo(destination);
    if (title)
        library->open(series(QStringLiteral("Dark")), QVariant());
    if (menuOpen)
        library->setNavigationOpen(true);
    if (player)
        shell.openPlayer(film(QStringLiteral("Heat")));
    QList<DownloadItemSnapshot> active;
    for (int i = 0; i < downloads; ++i)
        active.append(download(i == 0 ? DownloadState::downloading : DownloadState::queued));
    // Replaces the store's queue with the row's own, so the count and the primary item are known.
    // With two downloads the first is downloading and the second queued, and the pill must carry
    // the first one's id.
    useDownloads(active);

    auto *pill = shell.find("transferPill");
    QTRY_COMPARE(WindowApp::shows(pill), shown);
    if (!shown)
        return;
    QCOMPARE(pill->property("activeCount").toInt(), downloads);
    QCOMPARE(pill->property("item").value<DownloadItemSnapshot>().id(), active.first().id());
    // The leading corner is the bottom-right one, 22 points in from both edges.
    const QRectF r = WindowApp::inWindow(pill);
    QCOMPARE(r.right(), shell.window()->width() - 22.0);
    QCOMPARE(r.bottom(), shell.window()->height() - 22.0);
}

void MainViewTest::transferIndicatorOpensDownloads()
{
    QVERIFY(shell.startOnMainView());
    Library *library = shell.library();
    library->navigateTo(QStringLiteral("offline"));
    library->open(series(QStringLiteral("Dark")), QVariant());
    useDownloads({download(DownloadState::probing)});
    auto *pill = shell.find("transferPill");
    QTRY_VERIFY(WindowApp::shows(pill));

    shell.click(WindowApp::inWindow(pill).center());
    // The destination was already "offline", so closing the title page is what brings the
    // downloads page into view. That in turn hides the pill.
    QVERIFY(!library->selection());
    QCOMPARE(library->destinationName(), QStringLiteral("offline"));
    QTRY_VERIFY(!WindowApp::shows(shell.find("transferPill")));
}

void MainViewTest::closingThePlayer_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("motion");
    QTest::newRow("close control") << "control" << false;
    QTest::newRow("close control, faded out") << "control" << true;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("Ctrl+F") << "search" << false;
    QTest::newRow("Ctrl+O") << "import" << false;
}

void MainViewTest::closingThePlayer()
{
    QFETCH(QString, how);
    QFETCH(bool, motion);
    // The stored setting is the reverse of the column: motion true stores reduceMotion as false.
    // It is written before the window starts so that the window comes up with it.
    LibraryFixture::store("reduceMotion", !motion);
    QVERIFY(shell.startOnMainView());
    // The view fades out over a player that is already gone: nothing of it reads the player then.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("qml")));
    Player *player = shell.openPlayer(film(QStringLiteral("Heat")));
    QSignalSpy closed(player, &Player::closedChanged);
    auto *control = shell.find("playerClose");
    QTRY_VERIFY(WindowApp::shows(control));

    if (how == QLatin1String("control"))
        shell.click(WindowApp::inWindow(control).center());
    else if (how == QLatin1String("escape"))
        shell.key(Qt::Key_Escape, Qt::NoModifier);
    else
        shell.key(how == QLatin1String("search") ? Qt::Key_F : Qt::Key_O);

    // The player must have closed exactly once, and be gone from the store, as soon as the input
    // returns. Only the layer on screen may lag behind, so the next check waits.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!shell.library()->player());
    QTRY_VERIFY(!WindowApp::shows(shell.find("playerLayer")));
    QVERIFY(shell.find("navigationMenuLoader")->property("active").toBool());
    QVERIFY(WindowApp::shows(shell.find("wordmark")));
}

void MainViewTest::importer()
{
    QVERIFY(shell.startOnMainView());
    // Made when it first opens.
    QVERIFY(!shell.find<QObject>("importer"));
    shell.key(Qt::Key_O);
    QObject *dialog = shell.find<QObject>("importer");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("visible").toBool());
    // Several files at once, of the five video types only.
    QCOMPARE(dialog->property("fileMode").toInt(), 1); // FileDialog.OpenFiles
    const QStringList filters = dialog->property("nameFilters").toStringList();
    QCOMPARE(filters.size(), 1);
    QVERIFY2(filters.first().endsWith(QLatin1String("(*.mkv *.mp4 *.mov *.m4v *.webm)")), qPrintable(filters.first()));
    // The patterns are isolated left to right, so the Persian line does not scramble them.
    QVERIFY(filters.first().startsWith(QStringLiteral("ویدیو \u2066(")));
    // It opens in the user's Videos folder, else home, never the working folder.
    QCOMPARE(dialog->property("currentFolder").toUrl(), Shell::importFolder());

    // Cancelled: nothing happens.
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
    QTRY_VERIFY(!shell.mainView()->property("importing").toBool());
    QVERIFY(shell.library()->noticeText().isEmpty());

    // The downloads page's add-file button opens it as well.
    QTRY_VERIFY(page() && typeName(page()) == QLatin1String("DownloadsView"));
    QVERIFY(QMetaObject::invokeMethod(page(), "importRequested"));
    QVERIFY(shell.mainView()->property("importing").toBool());
    QTRY_VERIFY(dialog->property("visible").toBool());

    // What is picked goes to the store, which copies the video files into the offline library.
    QTemporaryDir picked;
    QList<QUrl> urls;
    for (const char *name : {"Heat.mkv", "Ran.webm"}) {
        QVERIFY(writeFile(picked.filePath(QLatin1String(name))));
        urls.append(QUrl::fromLocalFile(picked.filePath(QLatin1String(name))));
    }
    // Hands the files straight to the main view and bypasses the dialog. The dialog therefore
    // stays open, and is rejected at the end to clear the importing state.
    QVERIFY(QMetaObject::invokeMethod(shell.mainView(), "importPicked", Q_ARG(QVariant, QVariant::fromValue(urls))));
    QTRY_COMPARE(shell.library()->offline().size(), 2);
    QTRY_VERIFY(!shell.library()->noticeText().isEmpty());
    // A set, because the order in which the two files reach the library does not matter.
    QSet<QString> extensions;
    for (const auto &file : shell.library()->offline())
        extensions.insert(file.fileExtension);
    QCOMPARE(extensions, (QSet<QString>{QStringLiteral("mkv"), QStringLiteral("webm")}));
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
    QTRY_VERIFY(!shell.mainView()->property("importing").toBool());
}

void MainViewTest::motion_data()
{
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("motion") << false;
    QTest::newRow("reduce motion") << true;
}

void MainViewTest::motion()
{
    QFETCH(bool, reduceMotion);
    LibraryFixture::store("reduceMotion", reduceMotion);
    QVERIFY(shell.startOnMainView());
    auto *toast = shell.find("noticeToast");
    auto *pageLoader = shell.find("page");

    // With motion the notice and a new page fade in; with reduce motion they are there at once.
    shell.library()->notify(QStringLiteral("فایل اضافه شد"));
    shell.library()->navigateTo(QStringLiteral("saved"));
    // One pass of the event loop lets the page load and the fades begin without finishing. At that
    // moment both opacities must be exactly 1 with reduced motion and something else with motion.
    QCoreApplication::processEvents();
    QCOMPARE(toast->opacity() == 1.0, reduceMotion);
    QCOMPARE(pageLoader->opacity() == 1.0, reduceMotion);
    QTRY_COMPARE(toast->opacity(), 1.0);
    QTRY_COMPARE(pageLoader->opacity(), 1.0);
}

// Provides main(), which creates the application object and runs the private slots. The moc output
// is included after it because a class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(MainViewTest)
#include "tst_mainview.moc"
