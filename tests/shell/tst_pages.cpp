// The pages the window shows of later subsystems, over a real store: the adaptive poster grid (its
// columns at several widths, right to left, its heading, clicks and the empty list, with artwork
// served by the fake service), the stand-ins of the home, search and title pages, and the downloads
// page and the floating transfer indicator with the part of their interface the window relies on.
// Pictures land in <build>/screens/shell.
#include "tst_menu_scene.h"

#include "LibraryFixture.h"

#include "ArtworkCache.h"
#include "Fixtures.h"
#include "Json.h"
#include "PersianType.h"
#include "SearchViewModel.h"
#include "TestCertificates.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Builds the QML for a grid that fills the window. The heading is pasted as it stands into a QML
// string literal, so it must hold no quote or backslash. The titles are not pasted in: the caller
// has to pass them as the initial property `titles`. A click on a card leaves its title in
// `picked`, which stays null until then.
QByteArray gridScene(const QByteArray &heading)
{
    return "    property var picked: null\n"
           "    GridPage { objectName: \"grid\"; anchors.fill: parent; titles: root.titles; heading: \"" + heading + "\"\n"
           "        onActivated: (title) => root.picked = title }\n";
}

// Layout in points, to a hundredth: the grid's own arithmetic is floating point.
bool near(qreal actual, qreal expected)
{
    // The bound is exclusive and absolute: 129.504 passes for 129.5 and 129.51 does not. It suits
    // values in points, not ratios.
    return qAbs(actual - expected) < 0.01;
}

// Keeps the order in which the scene finds the cards, and the tests lean on that order: the first
// card is taken for the first title, and cards[3] for the fourth. A card that exists without being
// shown is left out.
QList<QQuickItem *> shownCards(Scene &scene)
{
    QList<QQuickItem *> cards;
    for (QQuickItem *card : scene.findAll(QStringLiteral("titleCard")))
        if (Scene::shows(card))
            cards.append(card);
    return cards;
}

} // namespace

// The fixture is reset for every row, while the fake service is started once and serves all of
// them. A route that a test adds therefore stays in place for the tests after it.
class PagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { fixture.reset(); }
    void cleanup()
    {
        // Runs after a failed row too, so a row that switched the faces off cannot change how the
        // next one is drawn.
        Typography::overrideRegisteredFaces(std::nullopt);
        // The picture tests wait until the cache holds four images. Pictures left over from an
        // earlier row would end that wait before the new row's own posters had arrived.
        ArtworkCache::images().clear();
    }

    void gridColumns_data();
    void gridColumns();
    void gridHeading_data();
    void gridHeading();
    void gridClickCallsAction();
    void emptyGrid();
    void searchPageTakesTheStoresRequests();
    void searchFieldAndControls();
    void suggestionRows();
    void searchSuggestionsPicture_data();
    void searchSuggestionsPicture();
    void titlePageClosesOnEscape();
    void downloadsPage_data();
    void downloadsPage();
    void transferIndicator_data();
    void transferIndicator();
    void pictures_data();
    void pictures();

private:
    // Makes titles numbered from 1 that differ in a predictable way. Every third is a series, the
    // years run from 2010 to 2023 and the ratings from 6.1 to 9.0 before they repeat, and four
    // posters take turns. For i = 5 that gives "Title 6", a series of 2015 rated 6.6 with poster
    // b. The poster addresses come from the fake service, so it must exist before this is called.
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
            // The second title of each group of four also has a Persian name, so a grid holds both
            // kinds: "Title 2" and "Title 6" have one, "Title 4" does not.
            if (i % 4 == 1)
                o.insert("faTitle", QStringLiteral("عنوان %1").arg(i + 1));
            // Wrapped as Title values, not as maps, because QML hands the same type back when a
            // card is clicked; gridClickCallsAction checks that.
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
    // Qt takes the graphics API only before the first window of the process is made, so this
    // belongs here and not in a test. Software rendering lets the pictures be drawn without a
    // graphics card.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    TestCertificates::installTrust();
    // Both of the application's faces have to be registered, or the "faces" rows would be drawn
    // with a substitute. A failure here stops the whole run before any test starts.
    QVERIFY(PersianType::registered().size() == 2);
    m_service = std::make_unique<FakeService>();
    QVERIFY(m_service->listen());
    // The paths have to match the list in titles(), or those cards would ask for a picture that is
    // not served. The colours matter as well: pictures() looks for saturated, fairly bright pixels
    // on the first card, and the top colour of a.jpg (40, 70, 120) has a saturation of 170 and a
    // value of 120, above the limit of 60 for both.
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
    // The expected count is the largest n for which n cards of 126 points and the gaps between
    // them fit the width less 52, that is (width - 52 + 16) / 142 rounded down, and at least 1.
    // For 1200 points it is 1164 / 142 = 8.2, so 8.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    // Columns of 126 to 184 points with 16 between them, 26 from each side.
    QTest::newRow("first launch") << 1200 << 8;
    // 784 / 142 is 5.5, so five columns fit and each is widened from 126 to 140.8 points.
    QTest::newRow("smallest window") << 820 << 5;
    // 746 points: the five narrowest cards and their four gaps fit with nothing to spare. The next
    // row takes one point away and must fall back to four, so the pair pins down the boundary.
    QTest::newRow("exactly five") << 52 + 5 * 126 + 4 * 16 << 5;
    QTest::newRow("a point short of five") << 52 + 5 * 126 + 4 * 16 - 1 << 4;
    // 436 points, where two cards of exactly 184 fill the row; the limit on the width is reached
    // but does not yet cut anything off.
    QTest::newRow("two at their widest") << 52 + 2 * 184 + 16 << 2;
    // 461 points, one short of a third column. Two cards sharing the row would be 196.5 points
    // each, so the limit of 184 takes effect and space is left over.
    QTest::newRow("two, wider than their widest") << 52 + 3 * 126 + 2 * 16 - 1 << 2;
    // Only 68 points remain between the margins, less than the narrowest card. There must still be
    // one column, and its card shrinks to those 68 points.
    QTest::newRow("narrower than one card") << 120 << 1;
}

void PagesTest::gridColumns()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    auto library = fixture.makeLibrary();
    Scene scene({width, 900});
    // Twenty titles are more than the widest case, eight columns, needs for a full first row, so
    // the number of cards in that row is set by the width and not by the list.
    QVERIFY(scene.load(gridScene(""), library.get(), {{QStringLiteral("titles"), titles(20)}}));

    QList<QQuickItem *> cards = shownCards(scene);
    // Also guards the first() calls below, which need a list that is not empty.
    QVERIFY(cards.size() >= columns);
    const qreal firstTop = Scene::inWindow(cards.first()).top();
    // No heading: the cards start 15 points under the wordmark's 33-point band.
    QVERIFY2(near(firstTop, 33 + 15), qPrintable(QString::number(firstTop)));
    // The first row is gathered by position: each card whose top matches the first card's belongs
    // to it. The count then comes from the layout itself and not from a property of the grid.
    QList<QRectF> row;
    for (QQuickItem *card : cards)
        if (near(Scene::inWindow(card).top(), firstTop))
            row.append(Scene::inWindow(card));
    QCOMPARE(row.size(), columns);
    // Right to left: the first title stands at the right, 26 points in; the columns widen to fill
    // the width, never beyond 184 points, and a row that cannot fill it keeps to the right.
    std::sort(row.begin(), row.end(), [](const QRectF &a, const QRectF &b) { return a.left() > b.left(); });
    // After sorting from right to left, the rectangle of the first title must head the row. A grid
    // laid out from left to right would have it at the other end and fail here.
    QCOMPARE(Scene::inWindow(cards.first()), row.first());
    // The width left after the margins and gaps is shared out evenly and capped at 184. At 1200
    // points with eight columns that is (1148 - 112) / 8 = 129.5; at 461 with two it would be
    // 196.5 and becomes 184.
    const qreal cardWidth = std::min(184.0, (width - 52.0 - (columns - 1) * 16.0) / columns);
    for (int i = 0; i < row.size(); ++i) {
        QVERIFY2(near(row[i].width(), cardWidth), qPrintable(QString::number(row[i].width())));
        // The rectangles run from right to left, so the gap lies between the left edge of the
        // previous card and the right edge of this one.
        if (i > 0)
            QVERIFY2(near(row[i - 1].left() - row[i].right(), 16.0), qPrintable(QString::number(i)));
    }
    QVERIFY2(near(row.first().right(), width - 26.0), qPrintable(QString::number(row.first().right())));
    // The row reaches the left margin only when its cards are below the limit. At 461 points two
    // cards of 184 end 51 points from the left edge, so the check would not hold there.
    if (columns > 1 && cardWidth < 184)
        QVERIFY2(near(row.last().left(), 26.0), qPrintable(QString::number(row.last().left())));
    // Rows sit 21 points apart below the cards' own height.
    QList<qreal> tops;
    // Collects each distinct top once, in the order of the cards, so that tops[0] and tops[1] are
    // the first two rows.
    for (QQuickItem *card : cards)
        if (std::none_of(tops.begin(), tops.end(), [&](qreal t) { return near(t, Scene::inWindow(card).top()); }))
            tops.append(Scene::inWindow(card).top());
    // A layout that shows a single row has no spacing to measure.
    if (tops.size() > 1)
        QVERIFY(near(tops[1] - tops[0], cards.first()->height() + 21));
    // No scroll bar of its own.
    for (QQuickItem *item : scene.root()->findChildren<QQuickItem *>())
        QVERIFY(!item->inherits("QQuickScrollBar") || !Scene::shows(item));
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
    // The label must exist in both rows; without a heading it is only hidden. The two cases differ
    // in the next check and not here.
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
    // At 1200 points eight columns fit, so all five cards stand in one row and are shown without
    // scrolling.
    QCOMPARE(cards.size(), 5);
    scene.click(cards[3]);
    const QVariant picked = root->property("picked");
    // The title travels from C++ into a QML `var` and back. It has to arrive as a Title still; a
    // value turned into a script object on the way would fail here.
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
    // The request for focus is made before any search page exists. The store has to keep it until
    // the page is loaded, which then takes it and clears it.
    library->navigate(Destination::search, true);
    QVERIFY(library->searchFocusRequested());
    Scene scene;
    QVERIFY(scene.load("    SearchView { objectName: \"search\"; anchors.fill: parent; library: root.store }\n",
                       library.get()));
    auto *search = qobject_cast<SearchViewModel *>(scene.find(QStringLiteral("search"))->property("search").value<QObject *>());
    QVERIFY(search);
    // Focus may need a few turns of the event loop, hence the waiting check. The request is looked
    // at only afterwards, once the page has had the chance to take it.
    QTRY_VERIFY(scene.find(QStringLiteral("searchField"))->hasActiveFocus());
    QVERIFY(!library->searchFocusRequested());
    QCOMPARE(search->query(), QString());

    // A filter request handed over while the page is shown is applied once and cleared.
    scene.find(QStringLiteral("searchField"))->setFocus(false);
    library->setPendingSearchIntent(SearchFilterIntent::forGenre(QStringLiteral("درام")));
    // Checked without running the event loop in between, so the page has to take the request
    // directly on the change signal.
    QVERIFY(!library->pendingSearchIntent());
    // The request carries the Persian name; the model keeps the key "drama", and the button turns
    // it back into the Persian name.
    QCOMPARE(search->filterGenre(), QStringLiteral("drama"));
    QCOMPARE(scene.find(QStringLiteral("genreMenuButton"))->property("text").toString(), QStringLiteral("ژانر: درام"));
    library->setPendingSearchIntent(SearchFilterIntent::forPerson(QStringLiteral("Nolan"), QStringLiteral("director")));
    QVERIFY(!library->pendingSearchIntent());
    // A request for a person replaces the genre filter set just before instead of adding to it.
    QCOMPARE(search->filterGenre(), QString());
    QCOMPARE(search->personName(), QStringLiteral("Nolan"));
    QTRY_VERIFY(Scene::shows(scene.find(QStringLiteral("personBanner"))));
    // Its remove button ends the listing.
    scene.click(scene.find(QStringLiteral("removePersonButton")));
    QVERIFY(!search->hasPerson());
    // Asked again while shown, the field takes focus again.
    library->setSearchFocusRequested(true);
    QTRY_VERIFY(scene.find(QStringLiteral("searchField"))->hasActiveFocus());
    QVERIFY(!library->searchFocusRequested());
}

void PagesTest::searchFieldAndControls()
{
    auto library = fixture.makeLibrary();
    // Narrower than the smallest window: the field keeps its width and the pills scroll sideways.
    Scene scene({500, 700});
    QVERIFY(scene.load("    SearchView { objectName: \"search\"; anchors.fill: parent; library: root.store }\n",
                       library.get()));
    auto *search = qobject_cast<SearchViewModel *>(scene.find(QStringLiteral("search"))->property("search").value<QObject *>());
    // The sizes belong to the frame drawn around the text input, two parents up. Adding or
    // removing a level between them in the QML means changing this line.
    QQuickItem *field = scene.find(QStringLiteral("searchField"))->parentItem()->parentItem();
    QCOMPARE(field->width(), 360.0);
    QCOMPARE(field->height(), 44.0);
    // The frame's right edge is at 472 of 500 points, on the leading side. Its top, checked next,
    // is at 55: the 33-point band and 22 more.
    QVERIFY(near(Scene::inWindow(field).right(), 500 - 28));
    QVERIFY(near(Scene::inWindow(field).top(), 33 + 22));
    QQuickItem *bar = scene.find(QStringLiteral("filterBar"));
    // Content wider than the bar itself is what makes the pills scroll; in a wide window this
    // check would not hold.
    QVERIFY(bar->property("contentWidth").toReal() > bar->width());
    QCOMPARE(bar->height(), 30.0);

    // The clear button shows for blanks alone, empties the field and keeps the focus in it.
    QQuickItem *clear = scene.find(QStringLiteral("clearQueryButton"));
    QVERIFY(!Scene::shows(clear));
    // Two blanks count as text for the button, although they hold nothing to search for.
    search->setQuery(QStringLiteral("  "));
    QVERIFY(Scene::shows(clear));
    scene.click(clear);
    QCOMPARE(search->query(), QString());
    QVERIFY(scene.find(QStringLiteral("searchField"))->hasActiveFocus());

    // The clear-all button shows only with a filter or a person.
    QVERIFY(!Scene::shows(scene.find(QStringLiteral("clearAllButton"))));
    scene.click(scene.find(QStringLiteral("pillSeries")));
    QCOMPARE(search->filterKind(), std::optional<Kind>(Kind::series));
    QVERIFY(scene.find(QStringLiteral("pillSeries"))->property("active").toBool());
    QVERIFY(!scene.find(QStringLiteral("pillAll"))->property("active").toBool());

    // The genre menu lists every genre and marks the chosen one.
    search->chooseGenre(QStringLiteral("drama"));
    // Emits the button's signal instead of clicking it, so the test does not depend on where the
    // button stands in the sideways-scrolling bar.
    QMetaObject::invokeMethod(scene.find(QStringLiteral("genreMenuButton")), "clicked");
    QTRY_VERIFY(scene.findAll(QStringLiteral("genreEntry")).size() == 18);
    // Collects the text of each entry whose mark is visible. Comparing the whole list with a
    // single name catches a missing mark and a second one alike.
    QStringList marked;
    for (QQuickItem *entry : scene.findAll(QStringLiteral("genreEntry")))
        for (QQuickItem *mark : entry->findChildren<QQuickItem *>(QStringLiteral("genreCheckmark")))
            if (mark->isVisible())
                marked.append(entry->property("text").toString());
    QCOMPARE(marked, QStringList{QStringLiteral("درام")});
}

void PagesTest::suggestionRows()
{
    auto library = fixture.makeLibrary();
    Scene scene;
    // The rows are loaded on their own, without a search page, and the second is placed at y 80 to
    // keep it clear of the first.
    QVERIFY(scene.load("    SuggestionRow { objectName: \"row\"; width: 500; title: root.titles[0] }\n"
                       "    SuggestionRow { objectName: \"film\"; y: 80; width: 500; title: root.titles[1] }\n",
                       library.get(),
                       {{QStringLiteral("titles"),
                         QVariantList{QVariant::fromValue(Title::fromJson(QJsonObject{{"title", "فصل ۳"}, {"type", "series"}})),
                                      QVariant::fromValue(Title::fromJson(QJsonObject{{"title", "Heat"}}))}}}));
    QQuickItem *row = scene.find(QStringLiteral("row"));
    // The accessible name keeps the title as it was written, with the Persian digit ۳, while the
    // drawn name checked next shows a Latin 3.
    QCOMPARE(accessibleOf(row)->property("name").toString(), QStringLiteral("فصل ۳"));
    QCOMPARE(row->findChild<QQuickItem *>(QStringLiteral("suggestionName"))->property("text").toString(),
             QStringLiteral("فصل 3"));
    QCOMPARE(row->findChild<QQuickItem *>(QStringLiteral("suggestionArtwork"))->property("symbol").toString(),
             QStringLiteral("tv"));
    // This title's JSON has no type at all, so the check also covers the default: anything not
    // given as a series gets the film symbol.
    QCOMPARE(scene.find(QStringLiteral("film"))->findChild<QQuickItem *>(QStringLiteral("suggestionArtwork"))->property("symbol").toString(),
             QStringLiteral("film"));
}

void PagesTest::searchSuggestionsPicture_data() { addFaceRows(); }

// The quick suggestions while the first page is on its way, as a person would see them.
void PagesTest::searchSuggestionsPicture()
{
    QFETCH(bool, faces);
    const QString suffix = useRowFaces(faces);
    QJsonArray hints;
    for (const QVariant &t : titles(6))
        hints.append(t.value<Title>().toJson());
    // The suggestions are the same titles turned back into JSON, so their posters come from the
    // fake service as well.
    m_service->route("GET", "/api/suggest", FakeService::Response::json(QJsonObject{{"results", hints}}));
    FakeService::Response slow = FakeService::Response::json(QJsonObject{{"results", QJsonArray()}, {"providers", QJsonArray()}});
    // The reply to the search itself is held back for four seconds. The suggestions stand in only
    // while the first page is awaited, so an immediate empty answer could take them away before
    // the picture is made.
    slow.delayMs = 4000;
    m_service->route("GET", "/api/search", slow);
    // This library gets the fake service as its server; without that the two routes above would
    // never be asked.
    auto library = fixture.makeLibrary(QUrl(m_service->origin()));
    Scene scene;
    QVERIFY(scene.load("    SearchView { objectName: \"search\"; anchors.fill: parent; library: root.store }\n",
                       library.get()));
    auto *search = qobject_cast<SearchViewModel *>(scene.find(QStringLiteral("search"))->property("search").value<QObject *>());
    search->setQuery(QStringLiteral("Title"));
    // The query has to be set first, as that starts the debounce. Moving the fixture's clock by
    // the whole interval then ends it without a real wait.
    fixture.clock.advance(SearchViewModel::kDebounceMs);
    QTRY_COMPARE(scene.findAll(QStringLiteral("suggestionRow")).size(), 6);
    // The panel keeps to the leading (right) edge, at most 560 points wide.
    const QRectF row = Scene::inWindow(scene.findAll(QStringLiteral("suggestionRow")).first());
    // The right edge is at 1172 of 1200 points, under the field. The window offers more than 560
    // points, so the width measured here is the limit.
    QVERIFY2(near(row.right(), 1200 - 28) && near(row.width(), 560), qPrintable(QString::number(row.right())));
    // Six titles share four posters, so four images in the cache mean that each has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(ArtworkCache::images().count() >= 4, 10000);
    QTest::qWait(150);
    scene.save(QStringLiteral("search-suggestions") + suffix);
}

void PagesTest::titlePageClosesOnEscape()
{
    auto library = fixture.makeLibrary();
    // The title is opened before the page is loaded, so the page's bindings to the selection and
    // the resume point have values from the start.
    library->open(film(QStringLiteral("Heat")), std::nullopt);
    Scene scene;
    QVERIFY(scene.load("    DetailView { objectName: \"detail\"; anchors.fill: parent; library: root.store\n"
                       "        title: root.store.selection; resume: root.store.requestedResume }\n",
                       library.get()));
    QQuickItem *page = scene.find(QStringLiteral("detail"));
    QCOMPARE(page->property("episodesPerPage").toInt(), 20);
    QCOMPARE(page->property("episodePage").toInt(), 0);
    QCOMPARE(page->property("loadAttempt").toInt(), 0);
    // Created after the open() call, so that it counts only the change made by the Escape key.
    QSignalSpy selection(library.get(), &Library::selectionChanged);
    scene.key(Qt::Key_Escape);
    QCOMPARE(selection.count(), 1);
    QVERIFY(!library->selection());
}

void PagesTest::downloadsPage_data()
{
    QTest::addColumn<int>("offline");
    QTest::newRow("nothing yet") << 0;
    // With files in the offline library the page lists them and never claims there are none.
    QTest::newRow("two files") << 2;
}

void PagesTest::downloadsPage()
{
    QFETCH(int, offline);
    QList<OfflineFile> files;
    for (int i = 0; i < offline; ++i) {
        files.append(makeOffline(QStringLiteral("clip-%1").arg(i)));
        // Each entry gets a file named by its id in lower case without braces. The files and the
        // stored list must both be in place before the library is made, which takes them up as it
        // starts; the size check after it confirms that.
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
    // The first-use block and the cards exclude each other: the block is shown with no files, and
    // with two files there are two cards and no block.
    QCOMPARE(Scene::shows(scene.find(QStringLiteral("downloadsState"))), offline == 0);
    int cards = 0;
    for (QQuickItem *card : scene.findAll(QStringLiteral("completedCard")))
        cards += Scene::shows(card) ? 1 : 0;
    QCOMPARE(cards, offline);
    // The header's add-file button always asks for the importer; the first-use block's as well.
    scene.click(scene.find(QStringLiteral("headerImportButton")));
    QCOMPARE(root->property("imports").toInt(), 1);
    // The second import button belongs to the first-use block, so it can be clicked only in the
    // empty case. It raises the same counter to 2.
    if (offline == 0) {
        scene.click(scene.find(QStringLiteral("importButton")));
        QCOMPARE(root->property("imports").toInt(), 2);
    }
}

void PagesTest::transferIndicator_data()
{
    QTest::addColumn<int>("active");
    QTest::addColumn<bool>("extra");
    // The badge counts the transfers besides the one shown: none for a single transfer, and "+2"
    // for three.
    QTest::newRow("one") << 1 << false;
    QTest::newRow("three") << 3 << true;
}

void PagesTest::transferIndicator()
{
    QFETCH(int, active);
    QFETCH(bool, extra);
    DownloadItemSnapshot item;
    item.record.id = QUuid::createUuid();
    // Probing is the state before any progress is known, and the text expected below is the one
    // for preparing.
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
    // Gathers the text items actually shown, so that a hidden badge does not count as present.
    for (QQuickItem *child : pill->findChildren<QQuickItem *>())
        if (child->inherits("QQuickText") && Scene::shows(child))
            texts.append(child->property("text").toString());
    QVERIFY(texts.contains(QStringLiteral("آماده\u200cسازی…")));
    // The escapes are Unicode isolates, which keep the plus sign and the number together in
    // right-to-left text. With one transfer the test looks for "+0" and must not find it.
    QCOMPARE(texts.contains(QStringLiteral("\u2068+%1\u2069").arg(active - 1)), extra);
    scene.click(pill);
    QCOMPARE(root->property("clicks").toInt(), 1);
}

void PagesTest::pictures_data() { addFaceRows(); }

void PagesTest::pictures()
{
    QFETCH(bool, faces);
    const QString suffix = useRowFaces(faces);
    auto library = fixture.makeLibrary();
    // Sixteen titles fill two rows of eight at the scene's usual width, and each poster is used
    // four times.
    const QVariantList list = titles(16);
    {
        Scene scene;
        QVERIFY(scene.load(gridScene("فیلم‌ها"), library.get(), {{QStringLiteral("titles"), list}}));
        QTRY_VERIFY_WITH_TIMEOUT(ArtworkCache::images().count() >= 4, 10000);
        QTest::qWait(200);
        const QImage picture = scene.save(QStringLiteral("grid") + suffix);
        // The heading is drawn at the leading (right) edge; the cards show their posters.
        QQuickItem *heading = scene.find(QStringLiteral("gridHeading"));
        QVERIFY(heading);
        QRectF headingArea = Scene::inWindow(heading);
        QVERIFY(Scene::pixelsIn(picture, heading, Scene::isWhite) > 20);
        // Splits the white pixels by the middle of the heading's item. None may lie in the left
        // half, which works because the item is much wider than its text; a heading aligned to the
        // left would put all of them there.
        int rightHalf = 0, leftHalf = 0;
        for (int y = int(headingArea.top()); y < int(headingArea.bottom()); ++y)
            for (int x = int(headingArea.left()); x < int(headingArea.right()); ++x)
                if (Scene::isWhite(picture.pixelColor(x, y)))
                    ++(x > headingArea.center().x() ? rightHalf : leftHalf);
        QVERIFY2(rightHalf > 0 && leftHalf == 0, qPrintable(QStringLiteral("%1 | %2").arg(leftHalf).arg(rightHalf)));
        const QList<QQuickItem *> cards = shownCards(scene);
        QVERIFY(!cards.isEmpty());
        // Both limits are needed: grey surfaces and white text have little saturation, and dark
        // ones little value. What passes is the coloured part of the poster.
        const auto painted = [](const QColor &c) { return c.saturation() > 60 && c.value() > 60; };
        QVERIFY(Scene::pixelsIn(picture, cards.first(), painted) > 100);
    }
    const struct {
        const char *name;
        QByteArray body;
    } pages[] = {
        {"home", "    HomeView { anchors.fill: parent; library: root.store }\n"},
        {"search", "    SearchView { anchors.fill: parent; library: root.store }\n"},
        {"downloads", "    DownloadsView { anchors.fill: parent; library: root.store }\n"},
        {"detail", "    DetailView { anchors.fill: parent; library: root.store; title: root.titles[1] }\n"},
        {"pill", "    FloatingTransferPill { objectName: \"pill\"; x: 22; y: 740; item: root.item; activeCount: 2 }\n"},
    };
    // Every page below is given this item and the titles as initial properties, but only the
    // bodies that name them make use of them.
    DownloadItemSnapshot item;
    item.record.title = QStringLiteral("Harbor");
    item.record.state = DownloadState::downloading;
    for (const auto &p : pages) {
        // A fresh scene for each page, over the same library, so no page inherits focus or layout
        // from the one before.
        Scene scene;
        QVERIFY(scene.load(p.body, library.get(), {{QStringLiteral("titles"), list}, {"item", QVariant::fromValue(item)}}));
        QTest::qWait(150);
        const QImage picture = scene.save(QStringLiteral("page-") + QString::fromLatin1(p.name) + suffix);
        // The downloads page's add-file button is filled lime; the indicator shows its lime dot.
        if (qstrcmp(p.name, "downloads") == 0)
            QVERIFY(Scene::pixelsIn(picture, scene.find(QStringLiteral("importButton")), Scene::isLime) > 200);
        if (qstrcmp(p.name, "pill") == 0)
            QVERIFY(Scene::pixelsIn(picture, scene.find(QStringLiteral("pill")), Scene::isLime) > 10);
    }
}

QTEST_MAIN(PagesTest)
#include "tst_pages.moc"
