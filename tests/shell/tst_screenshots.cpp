// Every page of the window on the demo catalogue, rendered to PNG files in the build folder
// (screenshots/), so that a person can look at them. Each picture must show the page it names,
// drawn in full: the window at its first-launch size, the artwork loaded, more than a flat fill.
#include "DemoEnvironment.h"

#include "AccountClient.h"
#include "Companion.h"
#include "DownloadManager.h"
#include "HeldRuns.h"
#include "Library.h"
#include "MirveltaApp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace mirvelta;
using mirvelta::test::HeldRuns;

namespace {

// Every item of the window's scene, in the visual tree (declared children of the window and the
// items a loader made are not all children of the content item in the object tree).
QList<QQuickItem *> sceneItems(QQuickWindow *window)
{
    QList<QQuickItem *> items{window->contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i)
        items += items.at(i)->childItems();
    return items;
}

// How much of an item shows: visible, not faded out, and inside the window.
bool showing(QQuickItem *item, QQuickWindow *window)
{
    if (!item || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return false;
    for (QQuickItem *i = item; i; i = i->parentItem())
        if (i->opacity() <= 0.01)
            return false;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return box.intersects(QRectF(QPointF(0, 0), window->size()));
}

QQuickItem *findShowing(QQuickWindow *window, const QString &objectName)
{
    const auto items = sceneItems(window);
    for (QQuickItem *item : items)
        if (item->objectName() == objectName && showing(item, window))
            return item;
    return nullptr;
}

// What on screen still waits for its content: images and loaders in their "Loading" status (2),
// a running progress indicator, and artwork that has an address but no picture yet. Empty once
// the page has settled.
QStringList stillLoading(QQuickWindow *window)
{
    QStringList waiting;
    const auto items = sceneItems(window);
    for (QQuickItem *item : items) {
        if (!showing(item, window))
            continue;
        if ((item->inherits("QQuickImageBase") || item->inherits("QQuickLoader"))
            && item->property("status").toInt() == 2)
            waiting << QString::fromLatin1(item->metaObject()->className());
        if (item->inherits("QQuickBusyIndicator") && item->property("running").toBool())
            waiting << QStringLiteral("progress indicator");
        const auto owned = item->children();
        for (QObject *loader : owned) {
            if (loader->inherits("mirvelta::ArtworkLoader") && !loader->property("url").toUrl().isEmpty()
                && !loader->property("hasPicture").toBool())
                waiting << loader->property("url").toUrl().toString();
        }
    }
    return waiting;
}

// Distinct colours in a coarse sample of the page's own area (below the wordmark band, clear of the
// menu buttons); a page that drew nothing there but its background has one.
int colourVariety(const QImage &image)
{
    const QImage page = image.copy(QRect(QPoint(90, 90), image.size() / image.devicePixelRatio() - QSize(90, 90)));
    QSet<QRgb> colours;
    for (int y = 0; y < page.height(); y += 5)
        for (int x = 0; x < page.width(); x += 5)
            colours.insert(page.pixel(x, y) & 0xfff0f0f0);
    return int(colours.size());
}

// Every item of that name on screen, in the order of the scene.
QList<QQuickItem *> allShowing(QQuickWindow *window, const QString &objectName)
{
    QList<QQuickItem *> found;
    const auto items = sceneItems(window);
    for (QQuickItem *item : items)
        if (item->objectName() == objectName && showing(item, window))
            found.append(item);
    return found;
}

void clickItem(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

} // namespace

class ScreenshotsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QTemporaryDir m_data;
    std::unique_ptr<demo::DemoEnvironment> m_env;
    std::unique_ptr<MirveltaApp> m_app;
    QQuickWindow *m_window = nullptr;
    QString m_folder;
    QStringList m_unloaded;
    std::unique_ptr<HeldRuns> m_runs;

    Library *library() { return m_app->library(); }

    // Waits (bounded) until nothing on screen still loads, then writes the picture. Each try renders
    // the scene first, so that the views a layout pass makes are there to be asked.
    QImage shoot(const QString &name)
    {
        QImage image;
        QStringList waiting;
        QDeadlineTimer deadline(20000);
        for (;;) {
            image = m_window->grabWindow();
            waiting = stillLoading(m_window);
            if (waiting.isEmpty() || deadline.hasExpired())
                break;
            QTest::qWait(50);
        }
        // Written in any case, so that a person can see what never arrived.
        const QString path = m_folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!image.save(path))
            qWarning() << "cannot write" << path;
        m_unloaded = waiting;
        return image;
    }

    void checkPicture(const QImage &image)
    {
        QVERIFY(!image.isNull());
        QCOMPARE(image.size() / image.devicePixelRatio(), QSize(1200, 800));
        QVERIFY2(colourVariety(image) > 8, qPrintable(QString::number(colourVariety(image))));
        QVERIFY2(m_unloaded.isEmpty(), qPrintable(QStringLiteral("still waiting for ") + m_unloaded.join(QStringLiteral(", "))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_data.isValid());
        MirveltaApp::prepareProcess();
        qputenv("HOME", m_home.path().toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        // Without motion every change shows its final frame at once: the same pictures a user sees
        // once the transitions end, with nothing to wait out.
        QSettings().setValue(QStringLiteral("reduceMotion"), true);
        m_folder = QStringLiteral(MIRVELTA_SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(m_folder));

        m_env = std::make_unique<demo::DemoEnvironment>(m_data.path());
        QString error;
        QVERIFY2(m_env->start(&error), qPrintable(error));
        const QUrl origin(m_env->origin());
        MirveltaApp::Factories factories;
        factories.library = [origin] { return new Library(new Companion(AccountClient::loopback(origin))); };
        m_app = std::make_unique<MirveltaApp>(factories);
        QVERIFY(m_app->show());
        m_window = m_app->window();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // The demo's home catalogue has arrived once the store holds it.
        QTRY_VERIFY_WITH_TIMEOUT(library()->catalog().has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("mainView")), 10000);
    }

    void cleanupTestCase()
    {
        if (m_runs) {
            library()->downloads()->pauseAllWithoutDeleting(false);
            if (!library()->downloads()->joinRunners(5000))
                (void)m_runs.release(); // a run still holds it
        }
        m_app.reset();
        m_env.reset();
    }

    void pages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("shot");
        QTest::newRow("home") << QStringLiteral("home") << QStringLiteral("home");
        QTest::newRow("films") << QStringLiteral("movies") << QStringLiteral("films");
        QTest::newRow("series") << QStringLiteral("series") << QStringLiteral("series");
        QTest::newRow("watchlist, empty") << QStringLiteral("saved") << QStringLiteral("watchlist-empty");
        QTest::newRow("downloads") << QStringLiteral("offline") << QStringLiteral("downloads");
        QTest::newRow("profile") << QStringLiteral("profile") << QStringLiteral("profile");
    }
    void pages()
    {
        QFETCH(QString, page);
        QFETCH(QString, shot);
        library()->navigateTo(page);
        QCOMPARE(library()->destinationName(), page);
        checkPicture(shoot(shot));
    }

    // Once something was watched, continue watching leads the shelves under the carousel.
    void homeWithHistory()
    {
        const Catalog catalog = *library()->catalog();
        QVERIFY(catalog.series.size() >= 1 && catalog.movies.size() >= 1);
        Resume episode;
        episode.title = catalog.series.at(0);
        episode.season = 1;
        episode.episode = 2;
        episode.position = 1260;
        episode.duration = 2700;
        episode.date = QDateTime::currentDateTimeUtc();
        Resume film = episode;
        film.title = catalog.movies.at(1);
        film.season = std::nullopt;
        film.episode = std::nullopt;
        film.position = 3100;
        film.duration = 6200;
        library()->record(film);
        library()->record(episode);
        QCOMPARE(library()->history().size(), qsizetype(2));
        library()->navigateTo(QStringLiteral("saved"));
        library()->navigateTo(QStringLiteral("home"));
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("resumeShelf")), 5000);
        checkPicture(shoot(QStringLiteral("home-history")));
        library()->removeHistory(episode);
        library()->removeHistory(film);
    }

    void searchWithText()
    {
        library()->navigateTo(QStringLiteral("search"), true);
        QCOMPARE(library()->destinationName(), QStringLiteral("search"));
        QQuickItem *field = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((field = findShowing(m_window, QStringLiteral("searchField"))) && field->hasActiveFocus(), 5000);
        for (char c : {'t', 'h', 'e'})
            QTest::keyClick(m_window, c);
        QCOMPARE(field->property("text").toString(), QStringLiteral("the"));
        checkPicture(shoot(QStringLiteral("search")));
    }

    // A fresh search page: the newest films and series.
    void searchIdle()
    {
        library()->navigateTo(QStringLiteral("home"));
        library()->navigateTo(QStringLiteral("search"));
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("idleGrid")), 5000);
        checkPicture(shoot(QStringLiteral("search-idle")));
    }

    // Pills clicked as a user would: the rating order alone lists everything a page at a time, with
    // the load-more footer; dubbed series by rating fit one page.
    void searchFilters_data()
    {
        QTest::addColumn<QStringList>("pills");
        QTest::addColumn<bool>("footer");
        QTest::addColumn<QString>("shot");
        QTest::newRow("by rating") << QStringList{"pillSort"} << true << "search-by-rating";
        QTest::newRow("dubbed series by rating") << QStringList{"pillSeries", "pillDubbed", "pillSort"} << false
                                                 << "search-dubbed-series";
    }
    void searchFilters()
    {
        QFETCH(QStringList, pills);
        QFETCH(bool, footer);
        QFETCH(QString, shot);
        library()->navigateTo(QStringLiteral("home"));
        library()->navigateTo(QStringLiteral("search"));
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("idleGrid")), 5000);
        for (const QString &name : pills) {
            QQuickItem *pill = findShowing(m_window, name);
            QVERIFY(pill);
            QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier,
                              pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint());
        }
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("resultsGrid")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("loadMoreButton")) != nullptr, footer, 5000);
        checkPicture(shoot(shot));
    }

    // A director's works, handed over as the title page's credits would.
    void searchPerson()
    {
        library()->navigateTo(QStringLiteral("search"));
        library()->setPendingSearchIntent(SearchFilterIntent::forPerson(QStringLiteral("Kaveh Moradi"), QStringLiteral("director")));
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("personBanner")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("resultsGrid")), 5000);
        checkPicture(shoot(QStringLiteral("search-person")));
    }

    void watchlistFilled()
    {
        const Catalog catalog = *library()->catalog();
        QVERIFY(catalog.movies.size() >= 3 && catalog.series.size() >= 2);
        for (const Title &t : {catalog.movies.at(0), catalog.series.at(0), catalog.movies.at(2), catalog.series.at(1)})
            library()->toggle(t);
        QCOMPARE(library()->saved().size(), qsizetype(4));
        library()->navigateTo(QStringLiteral("saved"));
        checkPicture(shoot(QStringLiteral("watchlist-filled")));
    }

    void titlePage_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("episodes");
        QTest::newRow("series") << QStringLiteral("caspian-files") << QStringLiteral("title") << true;
        QTest::newRow("film") << QStringLiteral("glass-orchard") << QStringLiteral("title-film") << false;
        // Offered only in 480p: the page says so in its error card.
        QTest::newRow("film without an offered quality") << QStringLiteral("signal-lost") << QStringLiteral("title-480p") << false;
    }

    void titlePage()
    {
        QFETCH(QString, key);
        QFETCH(QString, picture);
        QFETCH(bool, episodes);
        std::optional<Title> title;
        for (const Title &t : library()->browse() ? library()->browse()->movies + library()->browse()->series
                                                  : library()->catalog()->movies + library()->catalog()->series)
            for (const Source &s : t.sources)
                if (s.id == key)
                    title = t;
        QVERIFY2(title, qPrintable(key));
        library()->open(*title, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("backButton")), 5000);
        const QString settled = picture == QLatin1String("title-480p") ? QStringLiteral("errorCard") : QStringLiteral("versionPanel");
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, settled), 10000);
        QCOMPARE(findShowing(m_window, QStringLiteral("episodePanel")) != nullptr, episodes);
        checkPicture(shoot(picture));
        library()->setSelection(std::nullopt);
    }

    void menuOpen()
    {
        library()->navigateTo(QStringLiteral("home"));
        library()->setNavigationOpen(true);
        QVERIFY(library()->navigationOpen());
        checkPicture(shoot(QStringLiteral("menu-open")));
        library()->setNavigationOpen(false);
    }

    // The downloads page with transfers in several states and two offline files, filtered, with
    // each confirmation open, and the transfer indicator over the home page.
    void downloadsPage()
    {
        DownloadManager *manager = library()->downloads();
        m_runs = std::make_unique<HeldRuns>();
        manager->setPipeline([runs = m_runs.get()](DownloadRun run) { return test::heldRun(std::move(run), runs); });
        const Catalog catalog = *library()->catalog();
        QVERIFY(catalog.movies.size() >= 4 && catalog.series.size() >= 1);
        const auto version = [](const QString &clip, std::optional<int> season = std::nullopt,
                                std::optional<int> episode = std::nullopt) {
            Variant v;
            v.id = clip;
            v.provider = QStringLiteral("demo");
            v.quality = QStringLiteral("1080p");
            v.format = QStringLiteral("mkv");
            v.label = QStringLiteral("WEB-DL");
            v.season = season;
            v.episode = episode;
            return v;
        };
        // The oldest download failed; two run, one in its fifth minute, one reconnecting; one
        // waits its turn and the newest is paused.
        m_runs->failNext = true;
        manager->enqueue(catalog.movies.at(3), version(QStringLiteral("shot-failed")), {});
        QTRY_COMPARE(manager->stoppedItems().size(), qsizetype(1));
        manager->enqueue(catalog.series.at(0), version(QStringLiteral("shot-s1e2"), 1, 2), {});
        manager->enqueue(catalog.movies.at(0), version(QStringLiteral("shot-a")), {});
        QTRY_COMPARE(m_runs->started.size(), 2);
        // What a run reports: a size, a table of five segments and the live figures.
        const auto report = [manager](const DownloadRun &run, DownloadState state, qint64 received, double speed) {
            DownloadRecord r = *manager->currentRecordIfMatching(run.initialRecord.id, run.runToken);
            const qint64 total = 1'400'000'000;
            r.state = state;
            r.totalBytes = total;
            r.acceptRanges = true;
            r.segments.clear();
            const qint64 part = total / 5;
            for (int i = 0; i < 5; ++i) {
                const qint64 start = i * part;
                const qint64 end = i == 4 ? total - 1 : start + part - 1;
                const qint64 written = std::min(end + 1 - start, received / 5 + (i - 2) * 9'000'000);
                r.segments.append({i, start, end, start + written, state == DownloadState::downloading});
            }
            DownloadTelemetry telemetry;
            telemetry.speedBytesPerSec = speed;
            if (speed > 0)
                telemetry.etaSeconds = double(total - r.receivedBytes()) / speed;
            telemetry.activeThreads = state == DownloadState::downloading ? 5 : 0;
            manager->syncRecordToMain(r.id, run.runToken, r, telemetry);
        };
        report(m_runs->started.at(0), DownloadState::downloading, 590'000'000, 2'500'000);
        report(m_runs->started.at(1), DownloadState::reconnecting, 230'000'000, 0);
        manager->enqueue(catalog.movies.at(1), version(QStringLiteral("shot-b")), {});
        manager->enqueue(catalog.movies.at(2), version(QStringLiteral("shot-c")), {});
        QCOMPARE(manager->items().size(), qsizetype(5));
        manager->pause(manager->items().at(0).id());
        QTRY_COMPARE(manager->activeCount(), 3);
        QCOMPARE(manager->stoppedItems().size(), qsizetype(2));

        library()->navigateTo(QStringLiteral("offline"));
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("filterBar")), 5000);
        QVERIFY(!findShowing(m_window, QStringLiteral("transferPill")));
        // The files filter before there are any files: its empty block.
        const auto pick = [this](int filter) {
            const QList<QQuickItem *> chips = allShowing(m_window, QStringLiteral("filterChip"));
            QCOMPARE(chips.size(), 4);
            clickItem(m_window, chips.at(filter));
        };
        pick(2);
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("filterEmptyBlock")), 2000);
        checkPicture(shoot(QStringLiteral("downloads-filter-empty")));

        // Two finished files, handed over as a finished download is.
        for (int i = 0; i < 2; ++i) {
            OfflineFile file;
            file.id = QUuid::createUuid();
            const Title &title = catalog.movies.at(4 + i);
            file.name = title.title;
            file.title = title.title;
            file.faTitle = title.faTitle;
            file.titleId = title.id();
            file.fileExtension = QStringLiteral("mp4");
            file.added = QDateTime::currentDateTimeUtc();
            file.quality = i == 0 ? QStringLiteral("1080p") : QStringLiteral("720p");
            file.dubbed = i == 1;
            file.fileSize = i == 0 ? 2'340'000'000 : 880'000'000;
            QVERIFY(manager->onComplete && manager->onComplete(file));
        }
        pick(0);
        QTRY_COMPARE_WITH_TIMEOUT(allShowing(m_window, QStringLiteral("transferCard")).size(), qsizetype(5), 2000);
        checkPicture(shoot(QStringLiteral("downloads")));
        pick(3);
        QTRY_COMPARE_WITH_TIMEOUT(allShowing(m_window, QStringLiteral("transferCard")).size(), qsizetype(2), 2000);
        checkPicture(shoot(QStringLiteral("downloads-stopped")));
        pick(0);
        QTRY_COMPARE_WITH_TIMEOUT(allShowing(m_window, QStringLiteral("transferCard")).size(), qsizetype(5), 2000);
        // Further down, the section line and the files.
        QQuickItem *scroller = findShowing(m_window, QStringLiteral("downloadsScroller"));
        QVERIFY(scroller);
        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        QTRY_COMPARE_WITH_TIMEOUT(allShowing(m_window, QStringLiteral("completedCard")).size(), qsizetype(2), 2000);
        QVERIFY(findShowing(m_window, QStringLiteral("completedSection")));
        checkPicture(shoot(QStringLiteral("downloads-files")));

        // The running download has received far more than 10 MiB: its cancel asks first.
        scroller->setProperty("contentY", 0);
        QQuickItem *card = nullptr;
        QTRY_VERIFY(allShowing(m_window, QStringLiteral("transferCard")).size() == 5);
        for (QQuickItem *item : allShowing(m_window, QStringLiteral("transferCard")))
            if (item->property("downloadState").toString() == QLatin1String("downloading"))
                card = item;
        QVERIFY(card);
        QQuickItem *cancel = nullptr;
        for (QQuickItem *item : card->findChildren<QQuickItem *>())
            if (item->objectName() == QLatin1String("cancelButton"))
                cancel = item;
        QVERIFY(cancel);
        clickItem(m_window, cancel);
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("dialogConfirm")), 2000);
        checkPicture(shoot(QStringLiteral("downloads-cancel-confirmation")));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!findShowing(m_window, QStringLiteral("dialogConfirm")));
        QCOMPARE(manager->items().size(), qsizetype(5));

        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        QQuickItem *remove = nullptr;
        QTRY_VERIFY((remove = findShowing(m_window, QStringLiteral("deleteButton"))));
        clickItem(m_window, remove);
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("dialogConfirm")), 2000);
        checkPicture(shoot(QStringLiteral("downloads-delete-confirmation")));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!findShowing(m_window, QStringLiteral("dialogConfirm")));
        QCOMPARE(library()->offline().size(), qsizetype(2));

        // Away from the page the indicator names the running download.
        library()->navigateTo(QStringLiteral("home"));
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("transferPill")), 2000);
        checkPicture(shoot(QStringLiteral("home-transfer-indicator")));
    }

    void noticeShown()
    {
        library()->notify(QStringLiteral("به فهرست تماشا اضافه شد"));
        QVERIFY(library()->notice().has_value());
        QTRY_VERIFY_WITH_TIMEOUT(findShowing(m_window, QStringLiteral("noticeText")), 2000);
        // Grabbed well inside its three seconds.
        checkPicture(shoot(QStringLiteral("notice")));
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "tst_screenshots.moc"
