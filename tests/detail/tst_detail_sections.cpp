// The sections under the title page's versions, against the fake catalogue service: the synopsis
// (folded to two lines, the toggle only for a long text, digits shown in ASCII, folding with and
// without motion), the credits (the reply's genres or the title's, rows only for lists that have
// names, chips that hand the search page a fresh request) and the related titles.
#include "DetailPage.h"
#include "Design.h"
#include "ServiceFixture.h"

#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// The one title under test. init() opens it in the library and build() opens the page for it, so
// both sides describe the same film. Its two genres are what creditRows expects when the reply
// brings none, so a change here must be matched by titleGenres there.
Title film()
{
    Title t = makeTitle(QStringLiteral("Glass Orchard"), Kind::movie, std::nullopt, QStringLiteral("tt9000001"));
    t.sources = {Source{QStringLiteral("demo"), QStringLiteral("glass")}};
    t.genres = {QStringLiteral("Drama"), QStringLiteral("Family")};
    return t;
}

// Body of the /api/versions answer. The metadata varies by test while the single variant stays the
// same, so a difference in the sections comes from the metadata alone.
QJsonObject reply(const QJsonObject &metadata)
{
    const QJsonArray variants{QJsonObject{{"id", "v1"}, {"provider", "demo"}, {"quality", "1080p"}, {"format", "mp4"},
                                          {"label", "WEB-DL"}, {"dubbed", false}}};
    return QJsonObject{{"variants", variants}, {"metadata", metadata}};
}

// Type and year are fixed, so two calls with the same name and id give identical entries, which
// the duplicate case in relatedCardOpensItsPage relies on.
QJsonObject relatedTitle(const QString &name, const QString &imdb)
{
    return QJsonObject{{"title", name}, {"type", "movie"}, {"year", "2020"}, {"imdb_id", imdb}};
}

// `count` user-perceived characters of Persian words.
QString persianText(int count)
{
    const QString word = QStringLiteral("باغ ");
    QString out;
    // The word is four code units with its space, so the loop overshoots and the cut makes the
    // length exact: for 165 it stops at 168 and drops three. These letters are one code unit each,
    // so code units and characters agree here.
    while (out.size() < count)
        out += word;
    return out.left(count);
}

} // namespace

// Each test sets up its reply with build(), then looks up items by object name on the real page
// and clicks them. What a click did is read back from the library or from the page's state.
class DetailSectionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    void init()
    {
        // Runs before every data row as well as every plain test, so routes and library state do
        // not leak from one row to the next.
        fixture.reset();
        fixture.server->route("POST", "/api/prepare", FakeService::Response::json(QJsonObject{}));
        library = fixture.makeLibrary();
        // Selects the film first, so that chipsAskTheSearchPage can see a chip click clear the
        // selection.
        library->open(film(), std::nullopt);
    }
    void cleanup()
    {
        // The page holds a raw pointer to the library, so it is closed before the library goes.
        // The server is released last, after the library.
        view.close();
        library.reset();
        fixture.server.reset();
    }

    void synopsisToggle_data();
    void synopsisToggle();
    void synopsisFoldsWithAndWithoutMotion_data();
    void synopsisFoldsWithAndWithoutMotion();
    void creditRows_data();
    void creditRows();
    void chipsAskTheSearchPage();
    void relatedCardOpensItsPage();

private:
    // The route has to be in place before the page opens, since opening is what leads to the
    // request. Returns false if the page does not open or does not finish loading, so callers wrap
    // it in QVERIFY. Can be called again within a test once the old page has been reset.
    bool build(const QJsonObject &metadata, int width = 1000)
    {
        fixture.server->route("POST", "/api/versions", FakeService::Response::json(reply(metadata)));
        return view.open(library.get(), film(), QSize(width, 900)) && view.loaded();
    }
    DetailState *state() const { return view.state(); }
    QQuickItem *find(const QString &name, QQuickItem *under = nullptr) const { return view.find(name, under); }
    // Hidden items are left out, so the result is what a user could see. Object names repeat
    // between rows, so callers pass the row or shelf to search under.
    QList<QQuickItem *> findAll(const QString &name, QQuickItem *under) const
    {
        QList<QQuickItem *> out;
        for (QQuickItem *item : itemsUnder(under))
            if (item->objectName() == name && item->isVisible())
                out.append(item);
        return out;
    }
    // Reads the model value behind each visible chip rather than its drawn label. A row without
    // visible chips gives an empty list, which creditRows compares with an empty expectation.
    QStringList chipTexts(const QString &row) const
    {
        QStringList out;
        for (QQuickItem *chip : findAll(QStringLiteral("chip"), find(row)))
            out.append(chip->property("modelData").toString());
        return out;
    }
    // A failed QVERIFY here leaves this helper but not the calling test, which carries on with the
    // failure recorded.
    void click(QQuickItem *item)
    {
        QVERIFY(item && item->isVisible());
        // Bring it into view first: the page scrolls.
        QQuickItem *scroller = find(QStringLiteral("detailScroller"));
        // Mapped to the content item and not to the scroller, so the position does not depend on
        // how far the page is already scrolled. An item at 700 scrolls the page to 600, and one at
        // 40 gives -60, which is held at 0.
        const qreal y = item->mapToItem(scroller->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
        scroller->setProperty("contentY", qMax(0.0, y - 100));
        QTest::qWait(20);
        view.click(item);
    }
    // Taken from the view's own engine, because QML singletons exist per engine and another
    // engine's would not affect this page.
    Design *design() const
    {
        return view.engine.singletonInstance<Design *>(qmlTypeId("Mirvelta.Design", 1, 0, "Design"));
    }
    // Upper limit for the folded height, derived from the real font so that it holds on machines
    // with other fonts. A font height of 20 gives 2 * 25 + 1 = 51.
    qreal twoLines() const
    {
        QFontMetricsF metrics(design()->systemFont(14));
        return 2 * (metrics.height() + 5) + 1;
    }

    ServiceFixture fixture;
    DetailPage view;
    std::unique_ptr<Library> library;
};

void DetailSectionsTest::synopsisToggle_data()
{
    QTest::addColumn<QString>("synopsis");
    QTest::addColumn<bool>("toggles");
    QTest::addColumn<int>("width");

    // The limit lies between 165 and 166 characters. The narrow row has the same text at 420 wide,
    // where it wraps into more lines, and still expects no toggle: length decides, not the line
    // count.
    QTest::newRow("165 characters, wide") << persianText(165) << false << 1000;
    QTest::newRow("165 characters, narrow") << persianText(165) << false << 420;
    QTest::newRow("166 characters") << persianText(166) << true << 1000;
    // A family emoji is five code points joined by zero-width joiners: one character.
    QTest::newRow("a joined emoji counts once") << persianText(164) + QStringLiteral("👨‍👩‍👧") << false << 1000;
    // The non-joiner belongs to the letter before it: 166 code units, 165 characters.
    QTest::newRow("a non-joiner is no character of its own")
        << QString(persianText(160) + QStringLiteral("می‌شود")) << false << 1000;
}

void DetailSectionsTest::synopsisToggle()
{
    QFETCH(QString, synopsis);
    QFETCH(bool, toggles);
    QFETCH(int, width);
    QVERIFY(build(QJsonObject{{"synopsis", synopsis}}, width));
    QQuickItem *toggle = find("synopsisToggle");
    QCOMPARE(toggle->isVisible(), toggles);
    QCOMPARE(find("synopsisToggleText")->property("text").toString(), QStringLiteral("بیشتر"));
    // Folded, the text never takes more than two lines, whatever the width.
    QVERIFY(find("synopsisText")->property("lineCount").toInt() <= 2);
    // A bound and not an exact height, since a text may need fewer lines than two.
    QVERIFY(find("synopsisFrame")->height() <= twoLines());
}

void DetailSectionsTest::synopsisFoldsWithAndWithoutMotion_data()
{
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("with motion") << false;
    QTest::newRow("reduce motion") << true;
}

void DetailSectionsTest::synopsisFoldsWithAndWithoutMotion()
{
    QFETCH(bool, reduceMotion);
    // Persian digits are shown in ASCII; the toggle is decided on the text as received.
    const QString received = QStringLiteral("در سال ۱۳۷۸ ") + persianText(600);
    QVERIFY(build(QJsonObject{{"synopsis", received}}));
    const bool before = design()->reduceMotion();
    design()->setReduceMotion(reduceMotion);
    // QVERIFY and QCOMPARE return early on failure, so the setting is put back by a guard and not
    // by a last line that might not be reached.
    const auto restore = qScopeGuard([&] { design()->setReduceMotion(before); });

    QQuickItem *text = find("synopsisText");
    QVERIFY(text->property("text").toString().startsWith(QStringLiteral("در سال 1378 ")));
    QQuickItem *frame = find("synopsisFrame");
    QQuickItem *toggle = find("synopsisToggle");
    // Measured before the first click. Folding again must come back to exactly this height.
    const qreal folded = frame->height();
    QVERIFY(folded <= twoLines());
    QVERIFY(toggle->isVisible());

    // With motion the height moves through the fold's animation; without, it changes at once.
    QObject *fold = view.page->findChild<QObject *>(QStringLiteral("synopsisFold"));
    QVERIFY(fold);
    // The animation is found as a plain QObject, so its signal is named by string and resolved at
    // run time. The spy must exist before the click, or the start of the animation would be
    // missed.
    QSignalSpy moves(fold, SIGNAL(runningChanged(bool)));
    click(toggle);
    QVERIFY(state()->showSynopsis());
    QTRY_VERIFY(text->property("lineCount").toInt() > 2);
    QCOMPARE(find("synopsisToggleText")->property("text").toString(), QStringLiteral("نمایش کمتر"));
    // Read after the line count has grown, so this is the height of the unfolded text that the
    // frame has to reach.
    const qreal full = text->height();
    // The layout applies the height when it next polishes; the wanted height changes at once.
    if (reduceMotion)
        QVERIFY(qAbs(frame->implicitHeight() - full) < 1);
    QTRY_VERIFY(qAbs(frame->height() - full) < 1);
    // With motion there must be signals, so isEmpty() is false like reduceMotion; without motion
    // both are true.
    QCOMPARE(moves.isEmpty(), reduceMotion);

    // Wait for the first animation to end before clearing the spy. Its closing signal would
    // otherwise count towards the second click.
    QTRY_VERIFY(!fold->property("running").toBool());
    moves.clear();
    click(toggle);
    QVERIFY(!state()->showSynopsis());
    if (reduceMotion)
        QVERIFY(qAbs(frame->implicitHeight() - folded) < 1);
    QTRY_COMPARE(frame->height(), folded);
    QCOMPARE(moves.isEmpty(), reduceMotion);
    QTRY_VERIFY(text->property("lineCount").toInt() <= 2);
}

void DetailSectionsTest::creditRows_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QStringList>("genres");
    QTest::addColumn<QStringList>("directors");
    QTest::addColumn<QStringList>("cast");

    // Same list as in film().
    const QStringList titleGenres{"Drama", "Family"};
    // Mystery is not among the title's genres, so finding it alone proves that the reply replaces
    // them and is not merged in.
    QTest::newRow("the reply's genres")
        << QJsonObject{{"genres", QJsonArray{"Mystery"}}, {"directors", QJsonArray{"Nazanin Rahimi"}}}
        << QStringList{"Mystery"} << QStringList{"Nazanin Rahimi"} << QStringList{};
    QTest::newRow("no genres in the reply: the title's") << QJsonObject{{"cast", QJsonArray{"Leila Samadi"}}}
                                                         << titleGenres << QStringList{} << QStringList{"Leila Samadi"};
    QTest::newRow("an empty genre list: the title's")
        << QJsonObject{{"genres", QJsonArray{}}} << titleGenres << QStringList{} << QStringList{};
    QTest::newRow("actors and directors in order")
        << QJsonObject{{"genres", QJsonArray{"Drama"}},
                       {"directors", QJsonArray{"A. Director"}},
                       {"cast", QJsonArray{"First Actor", "Second Actor", "Third Actor"}}}
        << QStringList{"Drama"} << QStringList{"A. Director"}
        << QStringList{"First Actor", "Second Actor", "Third Actor"};
}

void DetailSectionsTest::creditRows()
{
    QFETCH(QJsonObject, metadata);
    QFETCH(QStringList, genres);
    QFETCH(QStringList, directors);
    QFETCH(QStringList, cast);
    QVERIFY(build(metadata));
    QCOMPARE(find("genreRow")->isVisible(), !genres.isEmpty());
    QCOMPARE(find("directorRow")->isVisible(), !directors.isEmpty());
    QCOMPARE(find("castRow")->isVisible(), !cast.isEmpty());
    // Retried because chips may appear after the page reports itself loaded.
    QTRY_COMPARE(chipTexts("genreRow"), genres);
    QCOMPARE(chipTexts("directorRow"), directors);
    QCOMPARE(chipTexts("castRow"), cast);
    // Without synopsis or related titles their sections stay away.
    QVERIFY(!find("synopsisSection")->isVisible());
    QVERIFY(!find("relatedShelf")->isVisible());
}

void DetailSectionsTest::chipsAskTheSearchPage()
{
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many.append(QStringLiteral("Actor Number %1").arg(i));
    const QJsonObject metadata{{"genres", QJsonArray{"Mystery"}},
                               {"directors", QJsonArray{"Nazanin Rahimi"}},
                               {"cast", QJsonArray::fromStringList(many)}};
    QVERIFY(build(metadata));
    // A long row scrolls sideways and shows no bar.
    QQuickItem *strip = find("chipStrip", find("castRow"));
    QVERIFY(strip->property("contentWidth").toReal() > strip->width());

    // Searched under the director row, as chips in the other rows share the object name.
    click(findAll("chip", find("directorRow")).first());
    QVERIFY(!library->selection());
    QCOMPARE(library->destination(), Destination::search);
    QVERIFY(!library->searchFocusRequested());
    // A copy, so it can still be compared after the library's request is cleared below.
    const auto first = library->pendingSearchIntent();
    QVERIFY(first);
    QCOMPARE(first->personName, QStringLiteral("Nazanin Rahimi"));
    QCOMPARE(first->personRole, QStringLiteral("director"));
    QVERIFY(!first->genre);

    // The same chip again later: a new request with a new token.
    library->setPendingSearchIntent(std::nullopt);
    // The chip click dropped the selection, so the film is opened again and the old page discarded
    // before a new one is built.
    library->open(film(), std::nullopt);
    view.page.reset();
    QVERIFY(build(metadata));
    click(findAll("chip", find("directorRow")).first());
    const auto second = library->pendingSearchIntent();
    QVERIFY(second && second->personName == first->personName);
    QVERIFY(second->token != first->token);

    library->open(film(), std::nullopt);
    view.page.reset();
    QVERIFY(build(metadata));
    click(findAll("chip", find("genreRow")).first());
    QCOMPARE(library->pendingSearchIntent()->genre, QStringLiteral("Mystery"));
    // The director request was not cleared by the test this time, so this also checks that a genre
    // request carries no person over.
    QVERIFY(!library->pendingSearchIntent()->personName);
    QCOMPARE(library->destination(), Destination::search);
}

void DetailSectionsTest::relatedCardOpensItsPage()
{
    // The last two related entries are the same title with the same id, so three entries must
    // become two cards.
    const QJsonObject metadata{{"synopsis", persianText(200)},
                               {"related", QJsonArray{relatedTitle("Northbound Freight", "tt9000002"),
                                                      relatedTitle("Small Hours", "tt9000003"),
                                                      relatedTitle("Small Hours", "tt9000003")}}};
    QVERIFY(build(metadata));
    QVERIFY(find("relatedShelf")->isVisible());
    QCOMPARE(state()->relatedRows()->count(), 2); // one card per title
    state()->setShowSynopsis(true);
    QList<QQuickItem *> cards;
    // The assignment sits inside the retried expression, so cards ends up holding the list that
    // passed the check.
    QTRY_VERIFY((cards = findAll("relatedCard", find("relatedShelf"))).size() == 2);
    QCOMPARE(cards.first()->width(), 137.0);
    // Each card draws its own title's name.
    const auto draws = [](QQuickItem *item, const QString &text, const auto &self) -> bool {
        if (item->property("text").toString() == text && item->isVisible())
            return true;
        const auto children = item->childItems();
        // Searches depth first and stops at the first match. The lambda is handed itself as self
        // because an auto variable cannot be used in its own initializer.
        return std::any_of(children.begin(), children.end(), [&](QQuickItem *c) { return self(c, text, self); });
    };
    QVERIFY(draws(cards.at(0), QStringLiteral("Northbound Freight"), draws));
    QVERIFY(draws(cards.at(1), QStringLiteral("Small Hours"), draws));
    click(cards.first());
    QTRY_VERIFY(library->selection());
    QCOMPARE(library->selection()->title, QStringLiteral("Northbound Freight"));
    // Opening from a related card starts on the title's page and asks for no resume.
    QVERIFY(!library->requestedResume());
    // The main view builds a new page for the new title, whose synopsis starts folded.
}

QTEST_MAIN(DetailSectionsTest)
#include "tst_detail_sections.moc"
