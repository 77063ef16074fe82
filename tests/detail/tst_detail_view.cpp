// The title page's views over its state, against the fake catalogue service: what shows while the
// versions load, once they have arrived and after a failure, clicks on episodes and on the retry
// button, and Escape, which closes the page only while nothing lies over it.
#include "DetailPage.h"
#include "ServiceFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Two seasons of three episodes, each in a 1080p version and a dubbed 720p one: twelve variants in
// all. Season 1, episode 3 gets the ids "s1e3" and "s1e3d", so an id alone tells which version a
// list holds.
QJsonObject seriesReply()
{
    QJsonArray variants;
    for (int s = 1; s <= 2; ++s)
        for (int e = 1; e <= 3; ++e) {
            variants.append(QJsonObject{{"id", QStringLiteral("s%1e%2").arg(s).arg(e)}, {"provider", "demo"}, {"quality", "1080p"},
                                        {"format", "mp4"}, {"label", "Show.WEB-DL.x264"}, {"season", s}, {"episode", e},
                                        {"dubbed", false}});
            variants.append(QJsonObject{{"id", QStringLiteral("s%1e%2d").arg(s).arg(e)}, {"provider", "demo"}, {"quality", "720p"},
                                        {"format", "mp4"}, {"label", "Show.Dubbed"}, {"season", s}, {"episode", e},
                                        {"dubbed", true}});
        }
    // The trailer address and the status are what the checks on trailerButton and statusBadge rely
    // on.
    return QJsonObject{{"variants", variants},
                       {"metadata", QJsonObject{{"trailer_url", "https://cdn.example/trailer.mp4"}, {"status", "ended"}}}};
}

Title seriesTitle()
{
    Title t = makeTitle(QStringLiteral("Dark"), Kind::series, std::nullopt, QStringLiteral("tt0000001"));
    t.sources = {Source{QStringLiteral("demo"), QStringLiteral("dark")}};
    return t;
}

} // namespace

class DetailViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    void init()
    {
        // cleanup() drops the server after each test, so the reset has to come before any route is
        // set. The versions route is left out here: each test sets its own before build(), because
        // opening the page already requests it.
        fixture.reset();
        fixture.server->route("POST", "/api/prepare", FakeService::Response::json(QJsonObject{}));
        fixture.server->route("GET", "/api/episode", FakeService::Response::json(QJsonObject{{"name", "Episode"}}));
        library = fixture.makeLibrary();
        // Gives the library a selection, which the Escape test then watches to see whether the
        // page was closed.
        library->open(seriesTitle(), std::nullopt);
    }
    void cleanup()
    {
        // The page works on a raw pointer to the library, so it closes before the library goes;
        // the server goes last.
        view.close();
        library.reset();
        fixture.server.reset();
    }

    void loadedPageAndEpisodeClicks();
    void escapeClosesOnlyTheTopLayer();
    void failureShowsTheErrorCardAndRetries();

private:
    bool build() { return view.open(library.get(), seriesTitle(), QSize(1200, 800)); }
    DetailState *state() const { return view.state(); }
    QQuickItem *find(const QString &name) const { return view.find(name); }
    void click(QQuickItem *item) { view.click(item); }

    ServiceFixture fixture;
    DetailPage view;
    std::unique_ptr<Library> library;
};

void DetailViewTest::loadedPageAndEpisodeClicks()
{
    FakeService::Response slow = FakeService::Response::json(seriesReply());
    // The delay holds the reply back long enough for the checks right after build() to meet the
    // loading state.
    slow.delayMs = 300;
    fixture.server->route("POST", "/api/versions", slow);
    QVERIFY(build());
    // Loading: the head and the loading row, nothing else.
    QVERIFY(find("loadingRow")->isVisible());
    QVERIFY(!find("versionPanel")->isVisible() && !find("episodePanel")->isVisible() && !find("errorCard")->isVisible());
    QVERIFY(!find("playButton")->isEnabled());
    QTRY_VERIFY(state()->loaded());
    QVERIFY(!find("loadingRow")->isVisible());
    QVERIFY(find("versionPanel")->isVisible() && find("episodePanel")->isVisible());
    QVERIFY(find("playButton")->isEnabled());
    // No episode has been clicked yet, so this is the one the page starts with.
    QCOMPARE(find("playButton")->property("text").toString(), QStringLiteral("پخش قسمت 1"));
    QVERIFY(find("trailerButton")->isVisible());
    QVERIFY(find("statusBadge")->isVisible());

    // A click on the third episode's button selects it; its versions are listed.
    QQuickItem *grid = find("episodeGrid");
    // The reply has six episodes over two seasons, but the grid holds the buttons of one season
    // only.
    QTRY_COMPARE(grid->childItems().size(), 4); // three buttons and the repeater
    QQuickItem *third = nullptr;
    // The repeater is a child item too. It has no "number", so toInt() gives 0 for it and it is
    // never taken for episode 3.
    for (QQuickItem *cell : grid->childItems())
        if (cell->property("number").toInt() == 3)
            third = cell;
    click(third);
    QCOMPARE(state()->episodeValue(), 3);
    QCOMPARE(find("versionEpisode")->property("text").toString(), QStringLiteral("قسمت 3"));
    QCOMPARE(find("playButton")->property("text").toString(), QStringLiteral("پخش قسمت 3"));
    // The single key shows that the first season is selected and that the dubbed "s1e3d" is not
    // among the rows.
    QCOMPARE(state()->versionRows()->keys(), QStringList{"s1e3"});
}

void DetailViewTest::escapeClosesOnlyTheTopLayer()
{
    fixture.server->route("POST", "/api/versions", FakeService::Response::json(seriesReply()));
    QVERIFY(build());
    QTRY_VERIFY(state()->loaded());
    click(find("trailerButton"));
    QVERIFY(state()->activeTrailer());
    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QVERIFY(library->selection());
    // The trailer is dismissed through the state, so that the second Escape surely meets a page
    // with nothing over it.
    state()->dismissTrailer();
    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QVERIFY(!library->selection());
}

void DetailViewTest::failureShowsTheErrorCardAndRetries()
{
    fixture.server->route("POST", "/api/versions", FakeService::Response::error(404, "not_found"));
    QVERIFY(build());
    QTRY_VERIFY(state()->failed());
    QVERIFY(find("errorCard")->isVisible());
    QVERIFY(!find("loadingRow")->isVisible() && !find("versionPanel")->isVisible());
    // One request so far: the failure alone has not led to another attempt.
    QCOMPARE(fixture.server->requests("POST", "/api/versions").size(), 1);
    // The retry asks the same path again, so the good reply must be in place before the click.
    fixture.server->route("POST", "/api/versions", FakeService::Response::json(seriesReply()));
    click(find("retryButton"));
    QCOMPARE(view.page->property("loadAttempt").toInt(), 1);
    QTRY_VERIFY(state()->loaded());
    QVERIFY(!find("errorCard")->isVisible());
    QVERIFY(find("versionPanel")->isVisible());
    // The server's count goes on across the change of route: one request for the failed load and
    // one for the retry.
    QCOMPARE(fixture.server->requests("POST", "/api/versions").size(), 2);
}

QTEST_MAIN(DetailViewTest)
#include "tst_detail_view.moc"
