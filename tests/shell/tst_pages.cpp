// The pages the window shows of later subsystems, over a real store: the adaptive poster grid (its
// columns at several widths, right to left, its heading, clicks and the empty list, with artwork
// served by the fake service), and the stand-ins of the home, search, title and downloads pages
// and of the floating transfer indicator with the part of their interface the window relies on.
// Pictures land in <build>/screens/shell.
#include "tst_menu_scene.h"

#include "../app/LibraryFixture.h"

#include "ArtworkCache.h"
#include "Fixtures.h"
#include "Json.h"
#include "PersianType.h"
#include "TestCertificates.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

QByteArray gridScene(const QByteArray &heading)
{
    return "    property var picked: null\n"
           "    GridPage { objectName: \"grid\"; anchors.fill: parent; titles: root.titles; heading: \"" + heading + "\"\n"
           "        onActivated: (title) => root.picked = title }\n";
}

// Layout in points, to a hundredth: the grid's own arithmetic is floating point.
bool near(qreal actual, qreal expected)
{
    return qAbs(actual - expected) < 0.01;
}

QList<QQuickItem *> shownCards(Scene &scene)
{
    QList<QQuickItem *> cards;
    for (QQuickItem *card : scene.findAll(QStringLiteral("titleCard")))
        if (Scene::shows(card))
            cards.append(card);
    return cards;
}

} // namespace

class PagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { fixture.reset(); }
    void cleanup()
    {
        Typography::overrideRegisteredFaces(std::nullopt);
        ArtworkCache::images().clear();
    }

    void gridColumns_data();
    void gridColumns();
    void gridHeading_data();
    void gridHeading();
    void gridClickCallsAction();
    void emptyGrid();
    void searchPageTakesTheStoresRequests();
    void titlePageClosesOnEscape();
    void downloadsPage_data();
    void downloadsPage();
    void transferIndicator_data();
    void transferIndicator();
    void pictures_data();
    void pictures();

private:
    QVariantList titles(int count) const
    {
        static const char *posters[] = {"/art/a.jpg", "/art/b.jpg", "/art/c.jpg", "/art/d.jpg"};
        QVariantList list;
        for (int i = 0; i < count; ++i) {
            QJsonObject o{{"title", QStringLiteral("Title %1").arg(i + 1)},
                          {"type", i % 3 == 2 ? "series" : "movie"},
                          {"year", 2010 + i % 14},
                          {"rating", 6.1 + (i % 30) / 10.0},
                          {"posterUrl", m_service->url(QString::fromLatin1(posters[i % 4])).toString()}};
            if (i % 4 == 1)
                o.insert("faTitle", QStringLiteral("عنوان %1").arg(i + 1));
            list.append(QVariant::fromValue(Title::fromJson(o)));
        }
        return list;
    }

    LibraryFixture fixture;
    std::unique_ptr<FakeService> m_service;
};

void PagesTest::initTestCase()
{
    fixture.setUpProcess();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    TestCertificates::installTrust();
    QVERIFY(PersianType::registered().size() == 2);
    m_service = std::make_unique<FakeService>();
    QVERIFY(m_service->listen());
    const struct {
        const char *path;
        QColor top, bottom;
        const char *caption;
    } art[] = {
        {"/art/a.jpg", QColor(40, 70, 120), QColor(10, 15, 30), "NIGHT"},
        {"/art/b.jpg", QColor(200, 120, 40), QColor(60, 20, 10), "AMBER"},
        {"/art/c.jpg", QColor(60, 140, 90), QColor(10, 40, 30), "FIELD"},
        {"/art/d.jpg", QColor(160, 40, 60), QColor(30, 5, 20), "RED"},
    };
    for (const auto &a : art)
        serveImage(*m_service, QString::fromLatin1(a.path),
                   encode(drawArtwork({600, 900}, a.top, a.bottom, QString::fromLatin1(a.caption))));
}

void PagesTest::gridColumns_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    // Cards of at least 148 points with 18 between them, 26 from each side.
    QTest::newRow("first launch") << 1200 << 7;
    QTest::newRow("smallest window") << 820 << 4;
    QTest::newRow("exactly five") << 52 + 5 * 148 + 4 * 18 << 5;
    QTest::newRow("a point short of five") << 52 + 5 * 148 + 4 * 18 - 1 << 4;
    QTest::newRow("narrower than one card") << 120 << 1;
}

void PagesTest::gridColumns()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    auto library = fixture.makeLibrary();
    Scene scene({width, 900});
    QVERIFY(scene.load(gridScene(""), library.get(), {{QStringLiteral("titles"), titles(20)}}));

    QList<QQuickItem *> cards = shownCards(scene);
    QVERIFY(cards.size() >= columns);
    const qreal firstTop = Scene::inWindow(cards.first()).top();
    QList<QRectF> row;
    for (QQuickItem *card : cards)
        if (near(Scene::inWindow(card).top(), firstTop))
            row.append(Scene::inWindow(card));
    QCOMPARE(row.size(), columns);
    // Right to left: the first title stands at the right, 26 points in; the row fills the width.
    std::sort(row.begin(), row.end(), [](const QRectF &a, const QRectF &b) { return a.left() > b.left(); });
    QCOMPARE(Scene::inWindow(cards.first()), row.first());
    const qreal cardWidth = (width - 52.0 - (columns - 1) * 18.0) / columns;
    for (int i = 0; i < row.size(); ++i) {
        QVERIFY2(near(row[i].width(), cardWidth), qPrintable(QString::number(row[i].width())));
        if (i > 0)
            QVERIFY2(near(row[i - 1].left() - row[i].right(), 18.0), qPrintable(QString::number(i)));
    }
    QVERIFY2(near(row.first().right(), width - 26.0), qPrintable(QString::number(row.first().right())));
    if (columns > 1)
        QVERIFY2(near(row.last().left(), 26.0), qPrintable(QString::number(row.last().left())));
    // Rows sit 22 points apart below the cards' own height.
    QList<qreal> tops;
    for (QQuickItem *card : cards)
        if (std::none_of(tops.begin(), tops.end(), [&](qreal t) { return near(t, Scene::inWindow(card).top()); }))
            tops.append(Scene::inWindow(card).top());
    if (tops.size() > 1)
        QVERIFY(near(tops[1] - tops[0], cards.first()->height() + 22));
}

void PagesTest::gridHeading_data()
{
    QTest::addColumn<QString>("heading");
    QTest::newRow("with a heading") << QStringLiteral("فیلم‌ها");
    QTest::newRow("without") << QString();
}

void PagesTest::gridHeading()
{
    QFETCH(QString, heading);
    auto library = fixture.makeLibrary();
    Scene scene;
    QVERIFY(scene.load(gridScene(heading.toUtf8()), library.get(), {{QStringLiteral("titles"), titles(3)}}));
    QQuickItem *label = scene.find(QStringLiteral("gridHeading"));
    QVERIFY(label);
    QCOMPARE(Scene::shows(label), !heading.isEmpty());
    const QRectF first = Scene::inWindow(shownCards(scene).first());
    if (!heading.isEmpty()) {
        QCOMPARE(label->property("text").toString(), heading);
        QCOMPARE(accessibleOf(label)->property("role").toInt(), int(QAccessible::Heading));
        QVERIFY(Scene::inWindow(label).bottom() < first.top());
        // The heading's text stands at the right, over the first card.
        QCOMPARE(label->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight));
        QVERIFY(near(Scene::inWindow(label).right(), first.right()));
    }
}

void PagesTest::gridClickCallsAction()
{
    auto library = fixture.makeLibrary();
    Scene scene;
    QQuickItem *root = scene.load(gridScene(""), library.get(), {{QStringLiteral("titles"), titles(5)}});
    QVERIFY(root);
    const QList<QQuickItem *> cards = shownCards(scene);
    QCOMPARE(cards.size(), 5);
    scene.click(cards[3]);
    const QVariant picked = root->property("picked");
    QCOMPARE(picked.metaType(), QMetaType::fromType<Title>());
    QCOMPARE(picked.value<Title>().title, QStringLiteral("Title 4"));
}

void PagesTest::emptyGrid()
{
    auto library = fixture.makeLibrary();
    Scene scene;
    QVERIFY(scene.load(gridScene("سریال‌ها"), library.get(), {{QStringLiteral("titles"), QVariantList()}}));
    QVERIFY(shownCards(scene).isEmpty());
    QVERIFY(Scene::shows(scene.find(QStringLiteral("gridHeading"))));
    // Nothing else: no empty-state block of its own.
    for (QQuickItem *item : scene.root()->findChildren<QQuickItem *>())
        QVERIFY(!QByteArray(item->metaObject()->className()).startsWith("EmptyState"));
}

void PagesTest::searchPageTakesTheStoresRequests()
{
    auto library = fixture.makeLibrary();
    library->navigate(Destination::search, true);
    QVERIFY(library->searchFocusRequested());
    Scene scene;
    QVERIFY(scene.load("    SearchView { objectName: \"search\"; anchors.fill: parent; library: root.store }\n",
                       library.get()));
    QQuickItem *page = scene.find(QStringLiteral("search"));
    QVERIFY(scene.find(QStringLiteral("searchField"))->hasActiveFocus());
    QVERIFY(!library->searchFocusRequested());
    QCOMPARE(page->property("query").toString(), QString());

    // A filter request handed over while the page is shown is applied once and cleared.
    scene.find(QStringLiteral("searchField"))->setFocus(false);
    library->setPendingSearchIntent(SearchFilterIntent::forGenre(QStringLiteral("درام")));
    QCoreApplication::processEvents();
    QVERIFY(!library->pendingSearchIntent());
    QCOMPARE(page->property("genre").toString(), QStringLiteral("درام"));
    library->setPendingSearchIntent(SearchFilterIntent::forPerson(QStringLiteral("Nolan"), QStringLiteral("director")));
    QCoreApplication::processEvents();
    QVERIFY(!library->pendingSearchIntent());
    QCOMPARE(page->property("genre").toString(), QString());
    QCOMPARE(page->property("person").toMap().value("name").toString(), QStringLiteral("Nolan"));
    // Asked again while shown, the field takes focus again.
    library->setSearchFocusRequested(true);
    QCoreApplication::processEvents();
    QVERIFY(scene.find(QStringLiteral("searchField"))->hasActiveFocus());
    QVERIFY(!library->searchFocusRequested());
}

void PagesTest::titlePageClosesOnEscape()
{
    auto library = fixture.makeLibrary();
    library->open(film(QStringLiteral("Heat")), std::nullopt);
    Scene scene;
    QVERIFY(scene.load("    DetailView { objectName: \"detail\"; anchors.fill: parent; library: root.store\n"
                       "        title: root.store.selection; resume: root.store.requestedResume }\n",
                       library.get()));
    QQuickItem *page = scene.find(QStringLiteral("detail"));
    QCOMPARE(page->property("episodesPerPage").toInt(), 20);
    QCOMPARE(page->property("episodePage").toInt(), 0);
    QCOMPARE(page->property("loadAttempt").toInt(), 0);
    QSignalSpy selection(library.get(), &Library::selectionChanged);
    scene.key(Qt::Key_Escape);
    QCOMPARE(selection.count(), 1);
    QVERIFY(!library->selection());
}

void PagesTest::downloadsPage_data()
{
    QTest::addColumn<int>("offline");
    QTest::addColumn<QString>("title");
    QTest::newRow("nothing yet") << 0 << QStringLiteral("هنوز دانلودی ندارید");
    // With files in the offline library the page must not claim there are none.
    QTest::newRow("two files") << 2 << QStringLiteral("به\u200cزودی");
}

void PagesTest::downloadsPage()
{
    QFETCH(int, offline);
    QFETCH(QString, title);
    QList<OfflineFile> files;
    for (int i = 0; i < offline; ++i) {
        files.append(makeOffline(QStringLiteral("clip-%1").arg(i)));
        QVERIFY(writeFile(offlineFolderPath() + QLatin1Char('/') + files.last().id.toString(QUuid::WithoutBraces).toLower()
                          + QStringLiteral(".mp4")));
    }
    LibraryFixture::store(Library::kOfflineKey, encodeList(files));
    auto library = fixture.makeLibrary();
    QCOMPARE(library->offline().size(), offline);
    Scene scene;
    QQuickItem *root = scene.load("    property int imports: 0\n"
                                  "    DownloadsView { anchors.fill: parent; library: root.store\n"
                                  "        onImportRequested: root.imports++ }\n",
                                  library.get());
    QVERIFY(root);
    QCOMPARE(scene.find(QStringLiteral("downloadsState"))->property("title").toString(), title);
    scene.click(scene.find(QStringLiteral("importButton")));
    QCOMPARE(root->property("imports").toInt(), 1);
}

void PagesTest::transferIndicator_data()
{
    QTest::addColumn<int>("active");
    QTest::addColumn<bool>("extra");
    QTest::newRow("one") << 1 << false;
    QTest::newRow("three") << 3 << true;
}

void PagesTest::transferIndicator()
{
    QFETCH(int, active);
    QFETCH(bool, extra);
    DownloadItemSnapshot item;
    item.record.id = QUuid::createUuid();
    item.record.state = DownloadState::probing;
    auto library = fixture.makeLibrary();
    Scene scene;
    QQuickItem *root = scene.load("    property int clicks: 0\n"
                                  "    FloatingTransferPill { objectName: \"pill\"; x: 40; y: 700; item: root.item\n"
                                  "        activeCount: root.active; onClicked: root.clicks++ }\n",
                                  library.get(), {{"item", QVariant::fromValue(item)}, {"active", active}});
    QVERIFY(root);
    QQuickItem *pill = scene.find(QStringLiteral("pill"));
    QVERIFY(!pill->property("hovered").toBool());
    QStringList texts;
    for (QQuickItem *child : pill->findChildren<QQuickItem *>())
        if (child->inherits("QQuickText") && Scene::shows(child))
            texts.append(child->property("text").toString());
    QVERIFY(texts.contains(QStringLiteral("آماده\u200cسازی…")));
    QCOMPARE(texts.contains(QStringLiteral("+%1").arg(active - 1)), extra);
    scene.click(pill);
    QCOMPARE(root->property("clicks").toInt(), 1);
}

void PagesTest::pictures_data() { addFaceRows(); }

void PagesTest::pictures()
{
    QFETCH(bool, faces);
    const QString suffix = useRowFaces(faces);
    auto library = fixture.makeLibrary();
    const QVariantList list = titles(16);
    {
        Scene scene;
        QVERIFY(scene.load(gridScene("فیلم‌ها"), library.get(), {{QStringLiteral("titles"), list}}));
        QTRY_VERIFY_WITH_TIMEOUT(ArtworkCache::images().count() >= 4, 10000);
        QTest::qWait(200);
        scene.save(QStringLiteral("grid") + suffix);
    }
    const struct {
        const char *name;
        QByteArray body;
    } pages[] = {
        {"home", "    HomeView { anchors.fill: parent; library: root.store }\n"},
        {"search", "    SearchView { anchors.fill: parent; library: root.store }\n"},
        {"downloads", "    DownloadsView { anchors.fill: parent; library: root.store }\n"},
        {"detail", "    DetailView { anchors.fill: parent; library: root.store; title: root.titles[1] }\n"},
        {"pill", "    FloatingTransferPill { x: 22; y: 740; item: root.item; activeCount: 2 }\n"},
    };
    DownloadItemSnapshot item;
    item.record.state = DownloadState::queued;
    for (const auto &p : pages) {
        Scene scene;
        QVERIFY(scene.load(p.body, library.get(), {{QStringLiteral("titles"), list}, {"item", QVariant::fromValue(item)}}));
        QTest::qWait(150);
        scene.save(QStringLiteral("page-") + QString::fromLatin1(p.name) + suffix);
    }
}

QTEST_MAIN(PagesTest)
#include "tst_pages.moc"
