// The floating navigation menu over a real store: where the capsules fan out, what each control
// does to the store, which capsule is current or focused, the active-download count on the toggle
// and the downloads capsule, the accessibility identifiers, and motion with reduce motion on and
// off. Pictures of the menu land in <build>/screens/shell.
#include "tst_menu_scene.h"

#include "LibraryFixture.h"

#include "Destination.h"
#include "PersianType.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// The fan as the menu must draw it: destination and offset from the toggle's corner.
struct FanEntry {
    const char *destination;
    int x, y;
};
constexpr FanEntry kFan[] = {
    {"home", 57, 3},   {"search", 173, 3}, {"movies", 34, 49}, {"series", 150, 49},
    {"saved", 19, 95}, {"offline", 135, 95}, {"profile", 7, 141},
};
// Where the cluster's corner lies in the window (the toggle's top-left corner).
constexpr QPointF kCluster(21, 17);

QByteArray menuScene(bool reduceMotion, bool standInQueue = false)
{
    QByteArray body = "    property int escapes: 0\n"
                      "    Keys.onEscapePressed: root.escapes++\n"
                      "    HomeView { anchors.fill: parent; library: root.store }\n";
    if (standInQueue)
        body += "    QtObject { id: queue; property var activeItems: root.active; property int activeCount: activeItems.length }\n";
    body += "    NavigationMenu {\n"
            "        objectName: \"menu\"\n"
            "        anchors.fill: parent\n"
            "        focus: true\n"
            "        library: root.store\n";
    body += QByteArray("        reduceMotion: ") + (reduceMotion ? "true" : "false") + "\n";
    if (standInQueue)
        body += "        downloads: queue\n";
    body += "    }\n";
    return body;
}

DownloadItemSnapshot snapshot(DownloadState state)
{
    DownloadItemSnapshot item;
    item.record.id = QUuid::createUuid();
    item.record.state = state;
    return item;
}

} // namespace

class MenuTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fixture.setUpProcess();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QVERIFY(PersianType::registered().size() == 2);
    }
    void init() { fixture.reset(); }
    void cleanup() { Typography::overrideRegisteredFaces(std::nullopt); }

    void fanTable_data();
    void fanTable();
    void closedClusterLiesLeftToRight();
    void toggleBackdropAndEscape();
    void capsulesNavigate_data();
    void capsulesNavigate();
    void currentCapsuleAndFocusRing();
    void quickSearchButton_data();
    void quickSearchButton();
    void activeDownloadCount_data();
    void activeDownloadCount();
    void noActiveDownloadsOnTheStore();
    void accessibilityIdentifiers();
    void motion_data();
    void motion();
    void pictures_data();
    void pictures();

private:
    QQuickItem *capsule(Scene &scene, const QString &destination)
    {
        return scene.find(QStringLiteral("navigation-") + destination);
    }

    LibraryFixture fixture;
};

void MenuTest::fanTable_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<int>("order");
    int order = 0;
    for (const auto &entry : kFan) {
        QTest::newRow(entry.destination) << QString::fromLatin1(entry.destination) << QPointF(entry.x, entry.y) << order;
        ++order;
    }
}

void MenuTest::fanTable()
{
    QFETCH(QString, destination);
    QFETCH(QPointF, offset);
    QFETCH(int, order);

    auto library = fixture.makeLibrary();
    Scene scene;
    QVERIFY(scene.load(menuScene(true), library.get()));
    library->setNavigationOpen(true);
    QCoreApplication::processEvents();

    QQuickItem *item = capsule(scene, destination);
    QVERIFY(item);
    QVERIFY(Scene::shows(item));
    // Offsets run to the right in the right-to-left window too.
    QCOMPARE(Scene::inWindow(item), QRectF(kCluster + offset, QSizeF(106, 36)));

    // Drawing order is the table's order, with the toggle above every capsule.
    QQuickItem *cluster = scene.find(QStringLiteral("navigation-cluster"));
    QVERIFY(cluster);
    QList<QQuickItem *> capsules;
    for (QQuickItem *child : cluster->childItems())
        if (child->objectName().startsWith(QLatin1String("navigation-")) && child->objectName() != "navigation-toggle")
            capsules.append(child);
    QCOMPARE(capsules.size(), 7);
    QCOMPARE(capsules.indexOf(item), order);
    QVERIFY(scene.find(QStringLiteral("navigation-toggle"))->z() > item->z());

    // The capsule takes the click inside its ends; the corners of its frame fall to the backdrop.
    scene.clickAt((kCluster + offset + QPointF(2, 2)).toPoint());
    QVERIFY(!library->navigationOpen());
    QCOMPARE(library->destinationName(), QStringLiteral("home"));
}

void MenuTest::closedClusterLiesLeftToRight()
{
    auto library = fixture.makeLibrary();
    Scene scene;
    QVERIFY(scene.load(menuScene(true), library.get()));
    QCOMPARE(Scene::inWindow(scene.find(QStringLiteral("navigation-toggle"))), QRectF(kCluster, QSizeF(42, 42)));
    QCOMPARE(Scene::inWindow(scene.find(QStringLiteral("quick-search"))),
             QRectF(kCluster + QPointF(0, 53), QSizeF(42, 42)));
    for (const auto &entry : kFan)
        QVERIFY2(!Scene::shows(capsule(scene, QString::fromLatin1(entry.destination))), entry.destination);
    QVERIFY(!Scene::shows(scene.find(QStringLiteral("navigation-backdrop"))));
}

void MenuTest::toggleBackdropAndEscape()
{
    auto library = fixture.makeLibrary();
    Scene scene;
    QQuickItem *root = scene.load(menuScene(true), library.get());
    QVERIFY(root);
    QSignalSpy open(library.get(), &Library::navigationOpenChanged);
    QSignalSpy destination(library.get(), &Library::destinationChanged);
    QQuickItem *toggle = scene.find(QStringLiteral("navigation-toggle"));

    // Escape with the menu closed is not the menu's: it travels on.
    scene.key(Qt::Key_Escape);
    QCOMPARE(root->property("escapes").toInt(), 1);
    QCOMPARE(open.count(), 0);

    QCOMPARE(accessibleName(toggle), QStringLiteral("باز کردن ناوبری"));
    scene.click(toggle);
    QVERIFY(library->navigationOpen());
    QCOMPARE(accessibleName(toggle), QStringLiteral("بستن ناوبری"));
    scene.click(toggle);
    QVERIFY(!library->navigationOpen());

    scene.click(toggle);
    QVERIFY(library->navigationOpen());
    // A click anywhere off the buttons lands on the backdrop.
    scene.clickAt(QPoint(700, 500));
    QVERIFY(!library->navigationOpen());

    scene.click(toggle);
    scene.key(Qt::Key_Escape);
    QVERIFY(!library->navigationOpen());
    QCOMPARE(root->property("escapes").toInt(), 1);

    QCOMPARE(open.count(), 6);
    QCOMPARE(destination.count(), 0);
}

void MenuTest::capsulesNavigate_data()
{
    QTest::addColumn<QString>("destination");
    for (const auto &entry : kFan)
        QTest::newRow(entry.destination) << QString::fromLatin1(entry.destination);
}

void MenuTest::capsulesNavigate()
{
    QFETCH(QString, destination);
    auto library = fixture.makeLibrary();
    library->navigate(Destination::movies);
    library->open(film(QStringLiteral("Heat")), std::nullopt);
    Scene scene;
    QVERIFY(scene.load(menuScene(true), library.get()));
    library->setNavigationOpen(true);
    QCoreApplication::processEvents();

    scene.click(capsule(scene, destination));
    QCOMPARE(library->destinationName(), destination);
    QVERIFY(!library->navigationOpen());
    QVERIFY(!library->selection());
    QCOMPARE(library->searchFocusRequested(), destination == QLatin1String("search"));
}

void MenuTest::currentCapsuleAndFocusRing()
{
    auto library = fixture.makeLibrary();
    library->navigate(Destination::movies);
    Scene scene;
    QVERIFY(scene.load(menuScene(true), library.get()));
    QQuickItem *menu = scene.find(QStringLiteral("menu"));
    auto ringShown = [&](const QString &d) {
        auto *ring = capsule(scene, d)->findChild<QQuickItem *>(QStringLiteral("navigation-ring"));
        return ring && ring->isVisible();
    };
    auto selected = [&](const QString &d) { return accessibleOf(capsule(scene, d))->property("selected").toBool(); };

    // Without a title page the current page's capsule is current and focused when the menu opens.
    scene.click(scene.find(QStringLiteral("navigation-toggle")));
    QCOMPARE(menu->property("focused").toString(), QStringLiteral("movies"));
    QVERIFY(capsule(scene, QStringLiteral("movies"))->hasActiveFocus());
    QVERIFY(selected(QStringLiteral("movies")));
    QVERIFY(ringShown(QStringLiteral("movies")));
    QVERIFY(!ringShown(QStringLiteral("home")));
    // Moving focus rings the focused capsule too; the current one keeps its ring.
    QQuickItem *next = capsule(scene, QStringLiteral("movies"))->nextItemInFocusChain(true);
    QVERIFY(next && next->objectName().startsWith(QLatin1String("navigation-")));
    next->forceActiveFocus();
    const QString moved = next->objectName().mid(int(qstrlen("navigation-")));
    QCOMPARE(menu->property("focused").toString(), moved);
    QVERIFY(ringShown(moved));
    QVERIFY(ringShown(QStringLiteral("movies")));
    scene.click(scene.find(QStringLiteral("navigation-toggle")));
    QCOMPARE(menu->property("focused").toString(), QString());

    // A title page over the film grid: no capsule is current, yet focus lands on the film capsule.
    library->open(film(QStringLiteral("Heat")), std::nullopt);
    scene.click(scene.find(QStringLiteral("navigation-toggle")));
    QCOMPARE(menu->property("focused").toString(), QStringLiteral("movies"));
    for (const auto &entry : kFan) {
        const QString d = QString::fromLatin1(entry.destination);
        QVERIFY2(!selected(d), entry.destination);
        QVERIFY2(!capsule(scene, d)->property("current").toBool(), entry.destination);
        QCOMPARE(ringShown(d), d == QLatin1String("movies"));
    }
    // Tapping the film capsule closes the title page and stays on the film grid.
    scene.click(capsule(scene, QStringLiteral("movies")));
    QCOMPARE(library->destinationName(), QStringLiteral("movies"));
    QVERIFY(!library->selection());
    QVERIFY(!library->navigationOpen());
}

void MenuTest::quickSearchButton_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("titleOpen");
    QTest::addColumn<bool>("shown");
    QTest::newRow("home") << "home" << false << true;
    QTest::newRow("search page") << "search" << false << false;
    QTest::newRow("title over the search page") << "search" << true << true;
    QTest::newRow("title over the film grid") << "movies" << true << true;
}

void MenuTest::quickSearchButton()
{
    QFETCH(QString, destination);
    QFETCH(bool, titleOpen);
    QFETCH(bool, shown);
    auto library = fixture.makeLibrary();
    library->navigateTo(destination);
    library->setSearchFocusRequested(false);
    if (titleOpen)
        library->open(film(QStringLiteral("Heat")), std::nullopt);
    Scene scene;
    QVERIFY(scene.load(menuScene(true), library.get()));
    QQuickItem *button = scene.find(QStringLiteral("quick-search"));
    QCOMPARE(Scene::shows(button), shown);
    // Never while the menu is open.
    library->setNavigationOpen(true);
    QCoreApplication::processEvents();
    QVERIFY(!Scene::shows(button));
    library->setNavigationOpen(false);
    QCoreApplication::processEvents();
    if (!shown)
        return;
    scene.click(button);
    QCOMPARE(library->destinationName(), QStringLiteral("search"));
    QVERIFY(library->searchFocusRequested());
    QVERIFY(!library->selection());
    QVERIFY(!Scene::shows(button));
}

void MenuTest::activeDownloadCount_data()
{
    QTest::addColumn<int>("active");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("twelve") << 12;
}

void MenuTest::activeDownloadCount()
{
    QFETCH(int, active);
    // The menu counts the entries of the queue's active list; which states count is the queue's.
    QVariantList items;
    for (int i = 0; i < active; ++i)
        items.append(QVariant::fromValue(snapshot(i % 2 ? DownloadState::downloading : DownloadState::queued)));
    auto library = fixture.makeLibrary();
    Scene scene;
    QVERIFY(scene.load(menuScene(true, true), library.get(), {{QStringLiteral("active"), items}}));
    QQuickItem *badge = scene.find(QStringLiteral("navigation-badge"));
    QVERIFY(badge);
    QCOMPARE(Scene::shows(badge), active > 0);
    if (active > 0) {
        QCOMPARE(badge->findChild<QQuickItem *>()->property("text").toString(), QString::number(active));
        QVERIFY(accessibleOf(badge)->property("ignored").toBool());
        // The badge sits on the toggle's top-right corner, 3 points out to the right and up.
        const QRectF toggle = Scene::inWindow(scene.find(QStringLiteral("navigation-toggle")));
        const QRectF mark = Scene::inWindow(badge);
        QCOMPARE(mark.right(), toggle.right() + 3);
        QCOMPARE(mark.top(), toggle.top() - 3);
        QVERIFY(mark.width() >= 17 && mark.height() >= 17);
    }

    // Open, the badge goes and the downloads capsule carries the count; no other capsule does.
    library->setNavigationOpen(true);
    QCoreApplication::processEvents();
    QVERIFY(!Scene::shows(badge));
    for (const auto &entry : kFan) {
        auto *count = capsule(scene, QString::fromLatin1(entry.destination))
                          ->findChild<QQuickItem *>(QStringLiteral("navigation-count"));
        QVERIFY(count);
        const bool expected = active > 0 && qstrcmp(entry.destination, "offline") == 0;
        QCOMPARE(Scene::shows(count), expected);
        if (expected) {
            QStringList texts;
            for (QQuickItem *child : count->findChildren<QQuickItem *>())
                if (child->inherits("QQuickText"))
                    texts.append(child->property("text").toString());
            QCOMPARE(texts, QStringList{QString::number(active)});
        }
    }
}

void MenuTest::noActiveDownloadsOnTheStore()
{
    // The store's own queue, with nothing in it.
    auto library = fixture.makeLibrary();
    Scene scene;
    QVERIFY(scene.load(menuScene(true), library.get()));
    QCOMPARE(scene.find(QStringLiteral("menu"))->property("activeDownloadCount").toInt(), 0);
    QVERIFY(!Scene::shows(scene.find(QStringLiteral("navigation-badge"))));
}

void MenuTest::accessibilityIdentifiers()
{
    auto library = fixture.makeLibrary();
    Scene scene;
    QVERIFY(scene.load(menuScene(true), library.get()));
    library->setNavigationOpen(true);
    QCoreApplication::processEvents();
    const QHash<QString, QString> titles{
        {"home", "خانه"}, {"movies", "فیلم\u200cها"}, {"series", "سریال\u200cها"}, {"search", "جست\u200cوجو"},
        {"saved", "فهرست تماشا"}, {"offline", "دانلودها"}, {"profile", "پروفایل"},
    };
    // One capsule per case of the store's destinations, named by its raw value.
    for (Destination d : allDestinations()) {
        QQuickItem *item = capsule(scene, rawValue(d));
        QVERIFY2(item, qPrintable(rawValue(d)));
        QCOMPARE(accessibleName(item), titles.value(rawValue(d)));
        QCOMPARE(accessibleOf(item)->property("role").toInt(), int(QAccessible::Button));
    }
    QVERIFY(accessibleOf(scene.find(QStringLiteral("navigation-backdrop")))->property("ignored").toBool());
    library->setNavigationOpen(false);
    QCoreApplication::processEvents();
    QQuickItem *quick = scene.find(QStringLiteral("quick-search"));
    QCOMPARE(accessibleName(quick), QStringLiteral("جست\u200cوجو"));
    QCOMPARE(accessibleName(scene.find(QStringLiteral("navigation-toggle"))), QStringLiteral("باز کردن ناوبری"));
}

void MenuTest::motion_data()
{
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("springs") << false;
    QTest::newRow("reduce motion") << true;
}

void MenuTest::motion()
{
    QFETCH(bool, reduceMotion);
    auto library = fixture.makeLibrary();
    Scene scene;
    QVERIFY(scene.load(menuScene(reduceMotion), library.get()));
    QQuickItem *profile = capsule(scene, QStringLiteral("profile"));
    const QRectF target(kCluster + QPointF(7, 141), QSizeF(106, 36));

    library->setNavigationOpen(true);
    if (reduceMotion) {
        // At its place at once, full size and opaque.
        QCOMPARE(profile->scale(), 1.0);
        QCOMPARE(profile->opacity(), 1.0);
        QCOMPARE(Scene::inWindow(profile), target);
    } else {
        // Grows out of the toggle's corner.
        QCoreApplication::processEvents();
        QVERIFY(profile->scale() < 1.0);
        QVERIFY(Scene::inWindow(profile).top() < target.top());
        QTRY_COMPARE(Scene::inWindow(profile), target);
        QCOMPARE(profile->scale(), 1.0);
    }
    library->setNavigationOpen(false);
    if (reduceMotion) {
        QVERIFY(!Scene::shows(profile));
    } else {
        QCoreApplication::processEvents();
        QVERIFY(Scene::shows(profile));
        // Shrinking back, it takes no clicks.
        QVERIFY(!profile->isEnabled());
        QTRY_VERIFY(!Scene::shows(profile));
    }
}

void MenuTest::pictures_data() { addFaceRows(); }

void MenuTest::pictures()
{
    QFETCH(bool, faces);
    const QString suffix = useRowFaces(faces);
    QVariantList items{QVariant::fromValue(snapshot(DownloadState::downloading)),
                       QVariant::fromValue(snapshot(DownloadState::queued))};
    auto library = fixture.makeLibrary();
    library->navigate(Destination::movies);
    Scene scene;
    QVERIFY(scene.load(menuScene(true, true), library.get(), {{QStringLiteral("active"), items}}));
    // Closed: the lime count badge sits on the toggle.
    QImage picture = scene.save(QStringLiteral("menu-closed") + suffix);
    QVERIFY(Scene::pixelsIn(picture, scene.find(QStringLiteral("navigation-badge")), Scene::isLime) > 20);

    // Open: the current page's capsule is marked in lime, another page's is not.
    library->setNavigationOpen(true);
    picture = scene.save(QStringLiteral("menu-open") + suffix);
    QVERIFY(Scene::pixelsIn(picture, capsule(scene, QStringLiteral("movies")), Scene::isLime) > 10);
    QCOMPARE(Scene::pixelsIn(picture, capsule(scene, QStringLiteral("home")), Scene::isLime), 0);
    QVERIFY(Scene::pixelsIn(picture, capsule(scene, QStringLiteral("home")), Scene::isWhite) > 10);

    // Over a title page no capsule is the current one.
    library->open(film(QStringLiteral("Heat")), std::nullopt);
    library->setNavigationOpen(true);
    picture = scene.save(QStringLiteral("menu-open-over-title") + suffix);
    QCOMPARE(Scene::pixelsIn(picture, capsule(scene, QStringLiteral("movies")), Scene::isLime), 0);
}

QTEST_MAIN(MenuTest)
#include "tst_menu.moc"
