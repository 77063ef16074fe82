// The downloads page and the floating transfer indicator over a real store and download queue.
// Unfinished downloads come from journals on disk (stopped ones) and from runs of a held pipeline
// whose records the test writes as a run would (active ones); offline files are real entries with
// real files in the test's offline folder. Pictures land in <build>/screens/shell.
#include "tst_menu_scene.h"

#include "LibraryFixture.h"

#include "DownloadFormat.h"
#include "DownloadJournal.h"
#include "DownloadsPage.h"
#include "HeldRuns.h"
#include "Json.h"
#include "TransferIndicator.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// A record of `received` bytes of a 100 MB file in two segments (none when `segments` is false).
DownloadRecord transfer(const QString &title, DownloadState state, qint64 received, bool segments = true)
{
    // Starts from a default record, so a field not set here keeps its default. The record gets a
    // fresh random id on each call, and the title and clip ids are cut from it, so two records of
    // one title stay apart.
    DownloadRecord r;
    r.id = QUuid::createUuid();
    r.titleId = QStringLiteral("tt-") + r.id.toString(QUuid::WithoutBraces).left(8);
    r.title = title;
    r.variant.clipId = r.titleId;
    r.variant.provider = QStringLiteral("alpha");
    r.variant.quality = QStringLiteral("1080p");
    r.variant.format = QStringLiteral("mkv");
    r.state = state;
    // A fixed moment rather than the clock, and the same for both stamps, so records do not differ
    // from run to run.
    r.createdAt = r.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    if (state == DownloadState::failed)
        r.errorMessage = QStringLiteral("دانلود ناموفق بود.");
    // Without segments the total size stays unset and `received` is not used at all, which is the
    // shape of a download that has not learned its size yet.
    if (segments) {
        const qint64 total = 100'000'000;
        r.totalBytes = total;
        r.acceptRanges = true;
        const qint64 half = total / 2;
        // The first segment fills before the second gets anything. 42,000,000 received gives
        // 42,000,000 and 0; 60,000,000 would give 50,000,000 and 10,000,000.
        const qint64 first = std::min(received, half);
        // The fourth value is a position in the file, not a count, hence `half +` in the second
        // row: with nothing received there it equals that segment's start, 50,000,000. Keep
        // `received` within 0 to 100,000,000, or the position passes the segment's end.
        r.segments = {{0, 0, half - 1, first, false}, {1, half, total - 1, half + (received - first), false}};
    }
    return r;
}

// The source's provider is the same "alpha" that version() and transfer() use, so the title, its
// variant and a restored record agree.
Title clipTitle(const QString &name)
{
    Title t;
    t.title = name;
    t.type = Kind::movie;
    t.year = QStringLiteral("2020");
    t.sources = {Source{QStringLiteral("alpha"), name}};
    return t;
}

// The clip string becomes the variant's id. Callers pass a different one per download so that each
// enqueue concerns a different clip.
Variant version(const QString &clip)
{
    Variant v;
    v.id = clip;
    v.provider = QStringLiteral("alpha");
    v.quality = QStringLiteral("1080p");
    v.format = QStringLiteral("mkv");
    v.label = QStringLiteral("WEB");
    return v;
}

// The picture's name: the prefix and the data row, in plain letters.
QString picture(const QString &prefix = QStringLiteral("downloads"))
{
    // "2 active, 5 files, 3.2 GB" becomes "downloads-2-active-5-files-3.2-GB". The tag comes from
    // the running data row, so call this only in a test that has rows; rows whose tags differ only
    // in commas would share a picture.
    QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    tag.remove(QLatin1Char(','));
    return prefix + QLatin1Char('-') + tag;
}

// Wraps the text in U+2068 and U+2069, the Unicode first-strong isolate and its closing mark, so a
// figure such as "3.20 GB" keeps its own direction inside a right-to-left sentence. Expected texts
// must contain both marks to match.
QString isolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

// Keeps the order findAll() gives, which the tests rely on when they take the first card or index
// into the list. Hidden items are left out, so the size is the number of visible matches.
QList<QQuickItem *> shown(const Scene &scene, const char *name)
{
    QList<QQuickItem *> items;
    for (QQuickItem *item : scene.findAll(QString::fromLatin1(name)))
        if (Scene::shows(item))
            items.append(item);
    return items;
}

// Searches the QObject tree below the parent at any depth and returns the first match, or null
// when no descendant has the name. Searching from one card or chip keeps equal names in its
// siblings out of the result.
QQuickItem *child(QQuickItem *parent, const char *name)
{
    for (QQuickItem *item : parent->findChildren<QQuickItem *>())
        if (item->objectName() == QLatin1String(name))
            return item;
    return nullptr;
}

// The file name is dereferenced without a check, so the entry must have one.
QString videoFile(const OfflineFile &file) { return offlineFolderPath() + QLatin1Char('/') + *file.videoFileName(); }

} // namespace

// Each test builds its store with make() or the fixture, loads QML into a local Scene, acts
// through clicks or keys, and compares the page state and the visible items. The scene is local to
// the test and is gone before cleanup() destroys the library it shows.
class DownloadsPageTest : public QObject {
    Q_OBJECT

    LibraryFixture fixture;
    // The pipeline installed in make() keeps a raw pointer to this object, so it must outlive the
    // library. Members are destroyed in reverse order, so declaring it first ensures that, and
    // cleanup() resets the two in the same order.
    std::unique_ptr<HeldRuns> runs;
    std::unique_ptr<Library> library;

    // Stopped downloads restored from their journals and offline entries stored before the store
    // is made; then `active` downloads queued on the held pipeline, each put in `activeState` as
    // its run would report it.
    void make(const QList<DownloadRecord> &stopped, const QList<OfflineFile> &files, int active = 0,
              DownloadState activeState = DownloadState::downloading, qint64 activeReceived = 1'000'000)
    {
        // Journals and offline entries have to be on disk before makeLibrary(), because the store
        // restores them while it is being made.
        for (const DownloadRecord &r : stopped) {
            DownloadJournalStore::shared().writeSync(r);
            // A table of segments is kept only beside its part file.
            if (!r.segments.isEmpty())
                QVERIFY(writeFile(r.partURL()));
        }
        LibraryFixture::store(Library::kOfflineKey, encodeList(files));
        library = fixture.makeLibrary();
        runs = std::make_unique<HeldRuns>();
        // Installed before the first enqueue(), so no download starts on the ordinary pipeline.
        // The lambda captures the raw pointer, not the owner.
        library->downloads()->setPipeline([r = runs.get()](DownloadRun run) { return heldRun(std::move(run), r); });
        // The clips are named "active-0", "active-1" and so on, and the same string serves as the
        // title.
        for (int i = 0; i < active; ++i) {
            const QString clip = QStringLiteral("active-%1").arg(i);
            library->downloads()->enqueue(clipTitle(clip), version(clip), {});
        }
        // Two run at once; a third stays queued.
        QVERIFY(QTest::qWaitFor([&] { return runs->started.size() == std::min(active, 2); }, 5000));
        // Only runs that have started are reported. With `active` at 3, the two running downloads
        // move to `activeState` and the third keeps its queued record.
        for (const DownloadRun &run : runs->started)
            report(run, activeState, activeReceived);
    }

    // Writes a running download's record and live figures as its run would.
    void report(const DownloadRun &run, DownloadState state, qint64 received, double speed = 2'500'000)
    {
        // Starts from the queue's current record, so the id, title and variant survive the update.
        // The result is dereferenced at once: the run must still be the current one for its token.
        DownloadRecord r = *library->downloads()->currentRecordIfMatching(run.initialRecord.id, run.runToken);
        // Used only as a source of sizes and segments. transfer() gives it an id of its own, which
        // must not replace the live record's id.
        const DownloadRecord shape = transfer(r.title, state, received);
        r.state = state;
        r.totalBytes = shape.totalBytes;
        r.acceptRanges = true;
        r.segments = shape.segments;
        DownloadTelemetry telemetry;
        telemetry.speedBytesPerSec = speed;
        telemetry.etaSeconds = 40;
        // Passes the run's own token with the record, as a real run does, so the update is tied to
        // that run and not just to the download's id.
        library->downloads()->syncRecordToMain(r.id, run.runToken, r, telemetry);
    }

    // The page fills the scene under the name "page", which stateOf() looks up. The root's
    // `imports` counts the page's import requests, so a test can read them as a property.
    QQuickItem *load(Scene &scene)
    {
        return scene.load("    property int imports: 0\n"
                          "    DownloadsView { objectName: \"page\"; anchors.fill: parent; library: root.store\n"
                          "        onImportRequested: root.imports++ }\n",
                          library.get());
    }

    // Valid only after load(). The state belongs to the page, so the pointer must not be kept
    // beyond the scene.
    static DownloadsPageState *stateOf(Scene &scene)
    {
        return scene.find<QQuickItem>(QStringLiteral("page"))->property("pageState").value<DownloadsPageState *>();
    }

    // Chips are picked by the filter's integer value, so their order on screen must match the
    // order of the enum. The badge lists in pageContent_data() follow that order too: all, active,
    // completed, stopped.
    static void pickFilter(Scene &scene, DownloadFilter::Filter filter)
    {
        const QList<QQuickItem *> chips = scene.findAll(QStringLiteral("filterChip"));
        QCOMPARE(chips.size(), 4);
        scene.click(chips[int(filter)]);
        QCOMPARE(stateOf(scene)->filter(), filter);
    }

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row, not just around each test function,
    // so no row sees the files of the row before it.
    void init() { fixture.reset(); }
    void cleanup();

    void filters();
    void pageContent_data();
    void pageContent();
    void cancelRequest_data();
    void cancelRequest();
    void cancelFigureIsFrozen();
    void resumeAndRetry_data();
    void resumeAndRetry();
    void deleteConfirmation_data();
    void deleteConfirmation();
    void sizes();
    void replacedSizeRunAppliesNothing();
    void ticksReadNoSizes();

    void compactTitle_data();
    void compactTitle();
    void indicator_data();
    void indicator();
    void indicatorHover();
};

void DownloadsPageTest::initTestCase()
{
    fixture.setUpProcess();
    // Must come before the first Quick window is made, because the graphics API cannot be changed
    // after that. The software renderer needs no GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void DownloadsPageTest::cleanup()
{
    // Null after tests that never make a store, such as filters() and compactTitle().
    if (library) {
        // Asks the runs to stop, then waits up to five seconds for them. Destroying the library
        // while a run is still going would leave the run with dangling pointers.
        library->downloads()->pauseAllWithoutDeleting(false);
        // release() gives up ownership without deleting, so both objects are leaked on purpose and
        // the members are null for the next test.
        if (!library->downloads()->joinRunners(5000)) {
            (void)runs.release(); // a run still holds it
            (void)library.release();
            QFAIL("a run did not end");
        }
    }
    // The library goes first because its pipeline points into `runs`.
    library.reset();
    runs.reset();
    // The journals the stopped runs wrote land before the next test clears the folder.
    DownloadJournalStore::shared().drain();
}

void DownloadsPageTest::filters()
{
    // Each filter must survive the trip to its stored text and back.
    for (DownloadFilter::Filter f : DownloadFilter::allFilters)
        QCOMPARE(DownloadFilter::fromRawValue(DownloadFilter::rawValue(f)), f);
    // Matching is exact: an empty text, a capital letter, a trailing space and an unknown word
    // each give no filter rather than a default one.
    for (const char *text : {"", "All", "active ", "done"})
        QVERIFY(!DownloadFilter::fromRawValue(QString::fromLatin1(text)));
}

void DownloadsPageTest::pageContent_data()
{
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("stopped");
    QTest::addColumn<int>("files");
    QTest::addColumn<qint64>("fileSize"); // each file's recorded size; 0 for none on record or on disk
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("emptyText");
    QTest::addColumn<bool>("section");
    QTest::addColumn<int>("transferCards");
    QTest::addColumn<int>("completedCards");
    QTest::addColumn<QList<int>>("badges"); // of the four chips, 0 for none

    using F = DownloadFilter::Filter;
    // The expected empty text is compared only in rows whose content is "empty", so the other rows
    // pass this null string.
    const QString none;
    // An empty badge list means that the filter bar itself must be hidden, which differs from four
    // zeros.
    QTest::newRow("nothing at all") << 0 << 0 << 0 << qint64(0) << int(F::all) << "firstUse"
                                    << QStringLiteral("بدون فایل آفلاین") << none << false << 0 << 0 << QList<int>{};
    // With no size known for any file, the summary gives the count alone, without a "0 KB" part.
    // The "all" chip, first in the list, has no badge in any row.
    QTest::newRow("three files without sizes") << 0 << 0 << 3 << qint64(0) << int(F::all) << "list"
                                               << QStringLiteral("3 ویدیو") << none << false << 0 << 3
                                               << QList<int>{0, 0, 3, 0};
    // 5 files of 640,000,000 bytes make 3,200,000,000, shown as 3.20 GB, so the units are decimal.
    // The completed section appears only when downloads and files are listed together.
    QTest::newRow("2 active, 5 files, 3.2 GB")
        << 2 << 0 << 5 << qint64(640'000'000) << int(F::all) << "list"
        << (QStringLiteral("2 در حال دانلود · 5 ویدیو · ") + isolated(QStringLiteral("3.20 GB"))) << none << true << 2
        << 5 << QList<int>{0, 2, 5, 0};
    // The summary describes the whole store and not the filtered list: the active download is
    // still counted although this filter shows nothing.
    QTest::newRow("completed, active only") << 1 << 0 << 0 << qint64(0) << int(F::completed) << "empty"
                                            << QStringLiteral("1 در حال دانلود")
                                            << QStringLiteral("هنوز فایل تکمیل‌شده‌ای وجود ندارد.") << false << 0
                                            << 0 << QList<int>{0, 1, 0, 0};
    QTest::newRow("stopped, active only") << 2 << 0 << 0 << qint64(0) << int(F::stopped) << "empty"
                                          << QStringLiteral("2 در حال دانلود")
                                          << QStringLiteral("دانلود متوقف یا ناموفقی وجود ندارد.") << false << 0 << 0
                                          << QList<int>{0, 2, 0, 0};
    // Stopped downloads are left out of the summary; their only count is the badge of 2 on the
    // last chip.
    QTest::newRow("active, stopped only") << 0 << 2 << 1 << qint64(0) << int(F::active) << "empty"
                                          << QStringLiteral("1 ویدیو")
                                          << QStringLiteral("در حال حاضر دانلود فعالی وجود ندارد.") << false << 0 << 0
                                          << QList<int>{0, 0, 1, 2};
    // One active and two stopped downloads give three transfer cards. There are no files, so no
    // completed section.
    QTest::newRow("all, downloads only") << 1 << 2 << 0 << qint64(0) << int(F::all) << "list"
                                         << QStringLiteral("1 در حال دانلود") << none << false << 3 << 0
                                         << QList<int>{0, 1, 0, 2};
    QTest::newRow("all, both") << 1 << 1 << 2 << qint64(0) << int(F::all) << "list"
                               << QStringLiteral("1 در حال دانلود · 2 ویدیو") << none << true << 2 << 2
                               << QList<int>{0, 1, 2, 1};
    QTest::newRow("stopped, both") << 1 << 1 << 2 << qint64(0) << int(F::stopped) << "list"
                                   << QStringLiteral("1 در حال دانلود · 2 ویدیو") << none << false << 1 << 0
                                   << QList<int>{0, 1, 2, 1};
    // The same store as the two rows above under another filter: the summary and badges stay as
    // they were, and only the cards and the section change.
    QTest::newRow("completed, both") << 1 << 1 << 2 << qint64(0) << int(F::completed) << "list"
                                     << QStringLiteral("1 در حال دانلود · 2 ویدیو") << none << false << 0 << 2
                                     << QList<int>{0, 1, 2, 1};
}

void DownloadsPageTest::pageContent()
{
    QFETCH(int, active);
    QFETCH(int, stopped);
    QFETCH(int, files);
    QFETCH(qint64, fileSize);
    QFETCH(int, filter);
    QFETCH(QString, content);
    QFETCH(QString, summary);
    QFETCH(QString, emptyText);
    QFETCH(bool, section);
    QFETCH(int, transferCards);
    QFETCH(int, completedCards);
    QFETCH(QList<int>, badges);

    QList<DownloadRecord> stoppedRecords;
    // Even indexes are paused and odd ones failed, so two stopped downloads cover both states that
    // the "stopped" filter collects.
    for (int i = 0; i < stopped; ++i)
        stoppedRecords << transfer(QStringLiteral("Stopped %1").arg(i), i % 2 ? DownloadState::failed : DownloadState::paused,
                                   5'000'000);
    QList<OfflineFile> entries;
    for (int i = 0; i < files; ++i) {
        entries << makeOffline(QStringLiteral("File %1").arg(i));
        // With 0 the size is left unset rather than set to 0. The page treats the two differently,
        // as sizes() shows.
        if (fileSize > 0)
            entries.last().fileSize = fileSize;
    }
    make(stoppedRecords, entries, active);
    Scene scene({1100, 1400});
    QVERIFY(load(scene));
    DownloadsPageState *state = stateOf(scene);
    QVERIFY(state);
    // The page opens on "all", so that filter needs no click. The "nothing at all" row depends on
    // this, as it has no visible chips to click.
    if (filter != DownloadFilter::all)
        pickFilter(scene, DownloadFilter::Filter(filter));

    QCOMPARE(state->content(), content);
    // The column keeps to the leading (right) side, at most 980 wide with its insets of 28.
    const QRectF column = Scene::inWindow(scene.find(QStringLiteral("downloadsColumn")));
    // The right edge is 1100 - 28 = 1072 and the width 980 - 2 × 28 = 924, so the column starts at
    // 148 and the spare room is on the left.
    QCOMPARE(column.right(), 1100.0 - 28);
    QCOMPARE(column.width(), 980.0 - 56);
    // Waits because file sizes are worked out in the background and the total may arrive after the
    // page is shown. The picture is saved after this, so it has the final summary.
    QTRY_COMPARE(scene.find(QStringLiteral("storageSummary"))->property("text").toString(), summary);
    scene.save(picture());
    QCOMPARE(Scene::shows(scene.find(QStringLiteral("firstUseBlock"))), content == QLatin1String("firstUse"));
    QCOMPARE(Scene::shows(scene.find(QStringLiteral("filterEmptyBlock"))), content == QLatin1String("empty"));
    if (content == QLatin1String("empty"))
        QCOMPARE(scene.find(QStringLiteral("filterEmptyText"))->property("text").toString(), emptyText);
    QCOMPARE(Scene::shows(scene.find(QStringLiteral("completedSection"))), section);
    QCOMPARE(shown(scene, "transferCard").size(), transferCards);
    QCOMPARE(shown(scene, "completedCard").size(), completedCards);

    // The filter bar only while there is anything; badges only above 0; the chosen chip selected.
    QCOMPARE(Scene::shows(scene.find(QStringLiteral("filterBar"))), !badges.isEmpty());
    const QList<QQuickItem *> chips = scene.findAll(QStringLiteral("filterChip"));
    // Does nothing for an empty badge list, where the chips are not on show.
    for (int i = 0; i < badges.size(); ++i) {
        QCOMPARE(chips[i]->property("count").toInt(), badges[i]);
        QQuickItem *count = child(chips[i], "chipCount");
        QCOMPARE(Scene::shows(count), badges[i] > 0);
        if (badges[i] > 0)
            QCOMPARE(count->property("text").toString(), QStringLiteral("\u2068(%1)\u2069").arg(badges[i]));
        // The chip's index is compared with the filter's value, so exactly one chip may report
        // itself as selected.
        QCOMPARE(accessibleOf(chips[i])->property("selected").toBool(), i == filter);
    }
    if (content == QLatin1String("firstUse")) {
        QQuickItem *root = scene.root();
        // Both import buttons must raise the page's one request, so two clicks bring the counter
        // to 2.
        scene.click(scene.find(QStringLiteral("importButton")));
        scene.click(scene.find(QStringLiteral("headerImportButton")));
        QCOMPARE(root->property("imports").toInt(), 2);
    }
    // Active downloads come first, then the stopped ones.
    const QList<QQuickItem *> cards = shown(scene, "transferCard");
    // Strictly increasing positions show that the list order is also the order on screen, which
    // lets the next check take the first card as the topmost one.
    for (int i = 1; i < cards.size(); ++i)
        QVERIFY(cards[i - 1]->y() < cards[i]->y());
    if (filter == DownloadFilter::all && active > 0 && stopped > 0)
        QCOMPARE(cards.first()->property("downloadState").toString(), QStringLiteral("downloading"));
}

void DownloadsPageTest::cancelRequest_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<bool>("segments");
    QTest::addColumn<bool>("asks");
    // 10,485,760 is 10 × 1,048,576. A download with exactly that many bytes is cancelled without
    // asking; one byte more brings up the confirmation.
    QTest::newRow("10,485,760 bytes") << qint64(10'485'760) << true << false;
    QTest::newRow("10,485,761 bytes") << qint64(10'485'761) << true << true;
    // With no segments there is nothing saved to lose, so the page does not ask.
    QTest::newRow("no segments yet") << qint64(0) << false << false;
}

void DownloadsPageTest::cancelRequest()
{
    QFETCH(qint64, received);
    QFETCH(bool, segments);
    QFETCH(bool, asks);
    // Persian digits in the title: the message folds them to ASCII.
    const DownloadRecord record = transfer(QStringLiteral("فصل ۲ Harbor"), DownloadState::paused, received, segments);
    make({record}, {});
    Scene scene;
    QVERIFY(load(scene));
    DownloadsPageState *state = stateOf(scene);
    QCOMPARE(shown(scene, "transferCard").size(), 1);
    QQuickItem *dialog = scene.find<QQuickItem>(QStringLiteral("cancelDialog"));
    // Found as a plain QObject, since the test only needs its properties: `visible`, `opened` and
    // `title`.
    QObject *popup = scene.root()->findChild<QObject *>(QStringLiteral("cancelDialog"));
    QVERIFY(popup);
    Q_UNUSED(dialog);

    scene.click(child(shown(scene, "transferCard").first(), "cancelButton"));
    if (!asks) {
        // Checked without waiting: below the limit, the click itself removes the download before
        // it returns.
        QVERIFY(library->downloads()->items().isEmpty());
        QVERIFY(!popup->property("visible").toBool());
        return;
    }
    // Opening the question must not remove anything yet.
    QCOMPARE(library->downloads()->items().size(), 1);
    // `opened` turns true only once the dialog has finished appearing, so the picture does not
    // catch it halfway.
    QTRY_VERIFY(popup->property("opened").toBool());
    QCOMPARE(popup->property("title").toString(), QStringLiteral("لغو دانلود و حذف فایل ناقص؟"));
    scene.save(QStringLiteral("downloads-cancel-confirmation"), 100);
    // 10,485,761 bytes read as 10.5 MB in decimal units, and the Persian digit in the title comes
    // out as 2.
    QCOMPARE(state->cancelMessage(), QStringLiteral("تا این لحظه ") + isolated(QStringLiteral("10.5 MB"))
                                         + QStringLiteral(" از «فصل 2 Harbor» ذخیره شده است."));

    // Escape dismisses: nothing is cancelled and the pending download is forgotten.
    scene.key(Qt::Key_Escape);
    QTRY_VERIFY(!popup->property("visible").toBool());
    QVERIFY(!state->pendingCancelItem().isValid());
    QCOMPARE(library->downloads()->items().size(), 1);

    // Asked again, the destructive button cancels.
    scene.click(child(shown(scene, "transferCard").first(), "cancelButton"));
    QTRY_VERIFY(popup->property("opened").toBool());
    QQuickItem *confirm = nullptr;
    // Looks only below this dialog, because the delete dialog has a button of the same name.
    for (QQuickItem *item : popup->findChildren<QQuickItem *>())
        if (item->objectName() == QLatin1String("dialogConfirm"))
            confirm = item;
    QVERIFY(confirm && Scene::shows(confirm));
    // Raises the button's signal directly instead of aiming a mouse click, so the result does not
    // depend on where the dialog is laid out.
    QMetaObject::invokeMethod(confirm, "clicked");
    QVERIFY(library->downloads()->items().isEmpty());
    QVERIFY(!state->pendingCancelItem().isValid());
    QTRY_VERIFY(!popup->property("visible").toBool());
}

void DownloadsPageTest::cancelFigureIsFrozen()
{
    // 20,000,000 bytes is above the asking limit, so the click on cancel opens the question.
    make({}, {}, 1, DownloadState::downloading, 20'000'000);
    Scene scene;
    QVERIFY(load(scene));
    DownloadsPageState *state = stateOf(scene);
    scene.click(child(shown(scene, "transferCard").first(), "cancelButton"));
    const QString asked = state->cancelMessage();
    QVERIFY(asked.contains(isolated(QStringLiteral("20.0 MB"))));
    // The run goes on writing; the open confirmation keeps the figure it opened with.
    report(runs->started.first(), DownloadState::downloading, 30'000'000);
    // Waiting for the card to read 30 proves the new figure has reached the page. Without it the
    // next comparison could pass simply because the update had not arrived.
    QTRY_VERIFY(child(shown(scene, "transferCard").first(), "byteReadout")->property("text").toString().startsWith(
        QStringLiteral("30 /")));
    QCOMPARE(state->cancelMessage(), asked);
}

void DownloadsPageTest::resumeAndRetry_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("paused: resume") << int(DownloadState::paused);
    QTest::newRow("failed: retry") << int(DownloadState::failed);
}

void DownloadsPageTest::resumeAndRetry()
{
    QFETCH(int, state);
    const DownloadRecord record = transfer(QStringLiteral("Heron"), DownloadState(state), 3'000'000);
    make({record}, {});
    Scene scene;
    QVERIFY(load(scene));
    // One button serves both states: it resumes a paused download and retries a failed one.
    scene.click(child(shown(scene, "transferCard").first(), "primaryButton"));
    // Either way the download is queued again and its run starts from the stored record.
    QTRY_COMPARE(runs->started.size(), 1);
    // The same id and the same segments mean that the run carries on from the 3,000,000 bytes
    // already stored, and that no second download was made.
    QCOMPARE(runs->started.first().initialRecord.id, record.id);
    QCOMPARE(runs->started.first().initialRecord.segments, record.segments);
    QCOMPARE(library->downloads()->activeCount(), 1);
}

void DownloadsPageTest::deleteConfirmation_data()
{
    QTest::addColumn<bool>("removable");
    QTest::newRow("removed") << true;
    QTest::newRow("removal fails") << false;
}

void DownloadsPageTest::deleteConfirmation()
{
    QFETCH(bool, removable);
    // Persian digits again, because the delete message must fold them too: ۱۴۰۲ becomes 1402.
    OfflineFile file = makeOffline(QStringLiteral("Night ۱۴۰۲"));
    file.title = QStringLiteral("Night ۱۴۰۲");
    // A folder in the video's place cannot be removed as a file.
    if (removable)
        QVERIFY(writeFile(videoFile(file)));
    else
        QVERIFY(QDir().mkpath(videoFile(file) + QStringLiteral("/inside")));
    // The file under test is stored first, so its card is the first one. The second entry keeps
    // the list from becoming empty after the removal.
    make({}, {file, makeOffline(QStringLiteral("Other"))});
    Scene scene;
    QVERIFY(load(scene));
    DownloadsPageState *state = stateOf(scene);
    QObject *popup = scene.root()->findChild<QObject *>(QStringLiteral("deleteDialog"));
    QVERIFY(popup);

    scene.click(child(shown(scene, "completedCard").first(), "deleteButton"));
    QTRY_VERIFY(popup->property("opened").toBool());
    QCOMPARE(popup->property("title").toString(), QStringLiteral("حذف ویدیوی آفلاین؟"));
    if (removable)
        scene.save(QStringLiteral("downloads-delete-confirmation"), 100);
    QCOMPARE(state->deleteMessage(), QStringLiteral("فایل «Night 1402» از این رایانه حذف خواهد شد."));
    // Both entries are still there while the question is open.
    QCOMPARE(library->offline().size(), 2);

    QQuickItem *confirm = nullptr;
    for (QQuickItem *item : popup->findChildren<QQuickItem *>())
        if (item->objectName() == QLatin1String("dialogConfirm"))
            confirm = item;
    QVERIFY(confirm);
    QMetaObject::invokeMethod(confirm, "clicked");
    QTRY_VERIFY(!popup->property("visible").toBool());
    QVERIFY(!state->pendingDeleteFile().isValid());
    // A failed removal is reported through the same notice, and the checks below then expect the
    // entry to stay in the list with its card.
    QCOMPARE(library->notice().value_or(QString()),
             removable ? QStringLiteral("از دانلودها حذف شد") : QStringLiteral("حذف فایل انجام نشد"));
    QCOMPARE(library->offline().size(), removable ? 1 : 2);
    QTRY_COMPARE(shown(scene, "completedCard").size(), removable ? 1 : 2);
}

void DownloadsPageTest::sizes()
{
    // One size on disk only, one on disk but recorded as 0, one recorded, one with nothing.
    OfflineFile onDisk = makeOffline(QStringLiteral("On disk"));
    OfflineFile zero = makeOffline(QStringLiteral("Zero"));
    zero.fileSize = 0;
    OfflineFile recorded = makeOffline(QStringLiteral("Recorded"));
    // No file is written for this entry, so its 5,000 can come only from the record.
    recorded.fileSize = 5'000;
    const OfflineFile nothing = makeOffline(QStringLiteral("Nothing"));
    QVERIFY(writeFile(videoFile(onDisk), QByteArray(1'000, 'x')));
    QVERIFY(writeFile(videoFile(zero), QByteArray(2'000, 'x')));
    make({}, {onDisk, zero, recorded, nothing});
    Scene scene({1100, 1000});
    QVERIFY(load(scene));
    DownloadsPageState *state = stateOf(scene);
    // 1,000 and 2,000 from disk plus 5,000 from the record. The entry recorded as 0 adds its real
    // size to the total.
    QTRY_COMPARE(state->completedBytesTotal(), qint64(8'000));
    QCOMPARE(state->resolvedFileSizes().value(zero.id), qint64(2'000));
    // An entry with neither a recorded size nor a file has no key at all, which keeps "unknown"
    // apart from 0.
    QVERIFY(!state->resolvedFileSizes().contains(nothing.id));
    QCOMPARE(state->storageSummary(), QStringLiteral("4 ویدیو · ") + isolated(QStringLiteral("8 KB")));

    // What each card is given: a recorded 0 stays 0 though the task found the file's size.
    const QList<QQuickItem *> cards = shown(scene, "completedCard");
    // The cards follow the order in which the entries were stored, so the indexes below match the
    // list given to make().
    QCOMPARE(cards.size(), 4);
    QCOMPARE(cards[0]->property("resolvedSize").toLongLong(), qint64(1'000));
    QVERIFY(cards[1]->property("resolvedSize").isValid());
    QCOMPARE(cards[1]->property("resolvedSize").toLongLong(), qint64(0));
    QCOMPARE(cards[2]->property("resolvedSize").toLongLong(), qint64(5'000));
    // An unknown size may reach the card as null or as an undefined value; either one counts as no
    // size.
    QVERIFY(cards[3]->property("resolvedSize").isNull() || !cards[3]->property("resolvedSize").isValid());

    // Removing a file runs the task again; the total follows once that run is done.
    const int runsBefore = state->sizeRunsApplied();
    library->remove(onDisk);
    // 8,000 less the removed file's 1,000.
    QTRY_COMPARE(state->completedBytesTotal(), qint64(7'000));
    QCOMPARE(state->sizeRunsApplied(), runsBefore + 1);
    QCOMPARE(state->storageSummary(), QStringLiteral("3 ویدیو · ") + isolated(QStringLiteral("7 KB")));
}

void DownloadsPageTest::replacedSizeRunAppliesNothing()
{
    OfflineFile first = makeOffline(QStringLiteral("First"));
    OfflineFile second = makeOffline(QStringLiteral("Second"));
    QVERIFY(writeFile(videoFile(first), QByteArray(1'000, 'x')));
    QVERIFY(writeFile(videoFile(second), QByteArray(3'000, 'x')));
    make({}, {first, second});
    // Every pool thread busy, so the first run's read waits until the list has changed. (No
    // window here: the raster engine fills on the same pool.)
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore gate;
    // One blocking task per pool thread. With fewer, a free thread could read the sizes before the
    // list changes, and the test would prove nothing.
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool->start([&gate] { gate.acquire(); });
    // Used without QML: the state object needs only a queue and an offline list to start
    // measuring.
    DownloadsPageState pageState;
    pageState.setManager(library->downloads());
    pageState.setOffline(library->offlineModel());
    DownloadsPageState *state = &pageState;
    // Changes the list while the first read is still waiting for a thread, so that read is out of
    // date before it begins.
    library->remove(first);
    // Releases one permit for each blocker. waitForDone() then ensures that no blocker still uses
    // `gate`, which they hold by reference, when it goes out of scope.
    gate.release(threads);
    pool->waitForDone();
    QTRY_COMPARE(state->completedBytesTotal(), qint64(3'000));
    // Gives a late result of the replaced run time to arrive; otherwise the count of 1 could be
    // read too early.
    QTest::qWait(50);
    QCOMPARE(state->sizeRunsApplied(), 1);
    // Only the remaining file has a size, so nothing from the first run was merged in.
    QCOMPARE(state->resolvedFileSizes().keys(), QList<QUuid>{second.id});
}

void DownloadsPageTest::ticksReadNoSizes()
{
    OfflineFile file = makeOffline(QStringLiteral("Kept"));
    QVERIFY(writeFile(videoFile(file), QByteArray(1'500, 'x')));
    make({}, {file}, 1);
    Scene scene;
    QVERIFY(load(scene));
    DownloadsPageState *state = stateOf(scene);
    // The first measurement must be over before the updates begin, or its arrival could be
    // mistaken for a run they caused.
    QTRY_COMPARE(state->sizeRunsApplied(), 1);
    QQuickItem *readout = child(shown(scene, "transferCard").first(), "byteReadout");
    // Four updates a second for five seconds of the ticker.
    for (int i = 1; i <= 20; ++i) {
        // Goes from 2,000,000 to 40,000,000 bytes in steps of 2,000,000. Events are handled after
        // each one, so the page has the chance to react to every update.
        report(runs->started.first(), DownloadState::downloading, i * 2'000'000);
        QCoreApplication::processEvents();
    }
    // The last figure has reached the card, so the updates did get through and the unchanged run
    // count below means something.
    QTRY_VERIFY(readout->property("text").toString().startsWith(QStringLiteral("40 /")));
    QTest::qWait(50);
    QCOMPARE(state->sizeRunsApplied(), 1);
}

// ---- the floating transfer indicator ----

void DownloadsPageTest::compactTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("season"); // 0 for none
    QTest::addColumn<int>("episode");
    QTest::addColumn<QString>("compact");
    const QString twentySix = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    QTest::newRow("26 characters") << twentySix << 0 << 0 << twentySix;
    // The limit is 26 characters. A longer title keeps its first 25 and gets an ellipsis, which
    // makes 26 again.
    QTest::newRow("27 characters") << twentySix + QStringLiteral("!") << 0 << 0
                                   << twentySix.left(25) + QStringLiteral("…");
    // Combining marks and a flag count as one character each.
    const QString marked = QString(QStringLiteral("e\u0301")).repeated(26);
    // 26 visible characters but 52 UTF-16 units, so a limit on QString::size() would wrongly cut
    // it.
    QTest::newRow("26 with combining marks") << marked << 0 << 0 << marked;
    // Each flag is two code points, or four UTF-16 units. The cut after 25 flags must not fall
    // inside one.
    const QString flags = QString(QStringLiteral("\U0001F1EE\U0001F1F7")).repeated(27);
    QTest::newRow("27 flags") << flags << 0 << 0
                              << QString(QStringLiteral("\U0001F1EE\U0001F1F7")).repeated(25) + QStringLiteral("…");
    QTest::newRow("Persian digits") << QStringLiteral("شب ۱۴۰۲") << 0 << 0 << QStringLiteral("شب 1402");
    QTest::newRow("S01E02") << QStringLiteral("Harbor") << 1 << 2 << QStringLiteral("Harbor · S01E02");
    // Numbers are padded to two digits but never cut, so episode 105 keeps all three.
    QTest::newRow("S03E105") << QStringLiteral("Harbor") << 3 << 105 << QStringLiteral("Harbor · S03E105");
    // The suffix needs an episode; a season alone adds nothing.
    QTest::newRow("season only") << QStringLiteral("Harbor") << 3 << 0 << QStringLiteral("Harbor");
}

void DownloadsPageTest::compactTitle()
{
    QFETCH(QString, title);
    QFETCH(int, season);
    QFETCH(int, episode);
    QFETCH(QString, compact);
    DownloadRecord r;
    r.title = title;
    // Left unset for 0, so the row tests a missing season and not a season numbered 0.
    if (season > 0)
        r.variant.season = season;
    if (episode > 0)
        r.variant.episode = episode;
    QCOMPARE(TransferIndicator::compactTitle(r), compact);
}

void DownloadsPageTest::indicator_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("sized");
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("activeCount");
    QTest::addColumn<QString>("percent"); // empty: none shown
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<QString>("badge");
    using S = DownloadState;
    const QColor quietColour = Design::quiet();
    // 42,000,000 of 100,000,000 bytes gives 42%. The badge counts the other downloads, so 2 active
    // show "+1" and 1 active shows no badge.
    QTest::newRow("downloading at a speed") << int(S::downloading) << true << 2'500'000.0 << 2 << "42%" << "2.5 MB/s"
                                            << DownloadTheme::active() << QStringLiteral("\u2068+1\u2069");
    QTest::newRow("downloading at 0") << int(S::downloading) << true << 0.0 << 1 << "42%" << "" << DownloadTheme::active()
                                      << "";
    // While reconnecting, the status text takes the place of the speed even though a speed is set.
    QTest::newRow("reconnecting at a speed") << int(S::reconnecting) << true << 900'000.0 << 5 << "42%"
                                             << "تلاش مجدد…" << DownloadTheme::waiting()
                                             << QStringLiteral("\u2068+4\u2069");
    QTest::newRow("waiting for the network") << int(S::waitingNetwork) << true << 0.0 << 1 << "42%"
                                             << "در انتظار اتصال…" << DownloadTheme::waiting() << "";
    // Without a total size there is no percentage to work out, so only the status is shown.
    QTest::newRow("queued without a size") << int(S::queued) << false << 0.0 << 1 << "" << "در صف"
                                           << DownloadTheme::paused() << "";
    QTest::newRow("probing without a size") << int(S::probing) << false << 0.0 << 1 << ""
                                            << QStringLiteral("آماده‌سازی…") << DownloadTheme::paused() << "";
    // A failed download keeps its percentage but has no status text, and its dot takes the paused
    // colour.
    QTest::newRow("failed") << int(S::failed) << true << 0.0 << 1 << "42%" << "" << DownloadTheme::paused() << "";
    QTest::newRow("completed") << int(S::completed) << true << 0.0 << 1 << "42%" << "" << DownloadTheme::paused() << "";
    Q_UNUSED(quietColour);
}

void DownloadsPageTest::indicator()
{
    QFETCH(int, state);
    QFETCH(bool, sized);
    QFETCH(double, speed);
    QFETCH(int, activeCount);
    QFETCH(QString, percent);
    QFETCH(QString, status);
    QFETCH(QColor, dot);
    QFETCH(QString, badge);
    DownloadItemSnapshot item;
    item.record = transfer(QStringLiteral("فیلم ۷"), DownloadState(state), 42'000'000, sized);
    item.telemetry.speedBytesPerSec = speed;
    // Made without make(), since the pill is given its item directly and no download has to run.
    library = fixture.makeLibrary();
    Scene scene({600, 200});
    QQuickItem *root = scene.load("    property int clicks: 0\n"
                                  "    FloatingTransferPill { objectName: \"pill\"; x: 40; y: 100; item: root.item\n"
                                  "        activeCount: root.count; onClicked: root.clicks++ }\n",
                                  library.get(), {{"item", QVariant::fromValue(item)}, {"count", activeCount}});
    QVERIFY(root);
    QQuickItem *pill = scene.find(QStringLiteral("pill"));
    QCOMPARE(pill->height(), 38.0);
    QQuickItem *percentText = child(pill, "pillPercent");
    QQuickItem *statusText = child(pill, "pillStatus");
    QCOMPARE(Scene::shows(percentText), !percent.isEmpty());
    if (!percent.isEmpty()) {
        QCOMPARE(percentText->property("text").toString(), percent);
        // Compared as 8-bit RGBA, because QColor's own equality also looks at the colour model and
        // finer channel values.
        QCOMPARE(percentText->property("color").value<QColor>().rgba(), dot.rgba());
    }
    QCOMPARE(Scene::shows(statusText), !status.isEmpty());
    if (!status.isEmpty())
        QCOMPARE(statusText->property("text").toString(), status);
    QCOMPARE(child(pill, "pillDot")->property("color").value<QColor>().rgba(), dot.rgba());
    QQuickItem *others = child(pill, "pillOthers");
    QCOMPARE(Scene::shows(others), !badge.isEmpty());
    // The badge is a container, and its text is the first item inside it.
    if (!badge.isEmpty())
        QCOMPARE(others->childItems().first()->property("text").toString(), badge);

    // Title, badge, divider and readout from the leading (right) side; the readout left to right.
    const QRectF titleArea = Scene::inWindow(child(pill, "pillTitle"));
    QCOMPARE(child(pill, "pillTitle")->property("text").toString(), QStringLiteral("فیلم 7"));
    // In the right-to-left layout the dot comes first, to the right of the title, and the readout
    // ends up on the left.
    QVERIFY(Scene::inWindow(child(pill, "pillDot")).left() > titleArea.right());
    QVERIFY(Scene::inWindow(child(pill, "pillReadout")).right() < titleArea.left());
    // The readout keeps left-to-right order, so the percentage stands to the left of the status.
    if (!percent.isEmpty() && !status.isEmpty())
        QVERIFY(Scene::inWindow(percentText).right() <= Scene::inWindow(statusText).left());

    scene.save(picture(QStringLiteral("indicator")));
    QQuickItem *button = child(pill, "pillButton");
    // The accessible name uses the folded title as well, so a screen reader gets the same digits
    // as the screen.
    QCOMPARE(accessibleOf(button)->property("name").toString(), QStringLiteral("دانلود فعال: فیلم 7"));
    scene.click(pill);
    QCOMPARE(root->property("clicks").toInt(), 1);
}

void DownloadsPageTest::indicatorHover()
{
    DownloadItemSnapshot item;
    item.record = transfer(QStringLiteral("Harbor"), DownloadState::downloading, 42'000'000);
    library = fixture.makeLibrary();
    Scene scene({600, 200});
    QVERIFY(scene.load("    FloatingTransferPill { objectName: \"pill\"; x: 40; y: 100; item: root.item }\n",
                       library.get(), {{"item", QVariant::fromValue(item)}}));
    QQuickItem *pill = scene.find(QStringLiteral("pill"));
    QQuickItem *capsule = child(pill, "pillCapsule");
    // A lambda, so the colour is read anew at each check, before, during and after hovering.
    const auto border = [capsule] { return capsule->property("border").value<QObject *>()->property("color").value<QColor>(); };
    QCOMPARE(border().rgba(), Design::rule().rgba());
    scene.hover(pill);
    QTRY_VERIFY(pill->property("hovering").toBool());
    const QColor lime = Design::lime();
    // The hovered border is the lime colour at 35% opacity; comparing RGBA values rounds both
    // sides to 8 bits.
    QCOMPARE(border().rgba(), QColor::fromRgbF(lime.redF(), lime.greenF(), lime.blueF(), 0.35).rgba());
    // The pill starts at (40, 100), so (5, 5) is outside it and ends the hover.
    QTest::mouseMove(&scene.window(), QPoint(5, 5));
    QTRY_VERIFY(!pill->property("hovering").toBool());
    QCOMPARE(border().rgba(), Design::rule().rgba());
}

QTEST_MAIN(DownloadsPageTest)
#include "tst_downloads_page.moc"
