// The versions' offline and download controls over a real store and download queue: which case a
// version shows (its offline copy, a download of it, or a new download), each download state as
// the heading and the row draw it, the disabled control of a format the queue refuses, and the
// clicks: playing the copy, opening the downloads page, queueing the version (also while the
// network is down). Runs are held by a pipeline of the test's own, which puts records in the
// states a real run would report.
#include "DetailTexts.h"
#include "OfflineControls.h"

#include "DetailPage.h"
#include "Design.h"
#include "DownloadFormat.h"
#include "DownloadJournal.h"
#include "DownloadTexts.h"
#include "HeldRuns.h"
#include "ServiceFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

#include <memory>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Reports one fixed network state and never a change. The callback runs inside start(), before it
// returns.
class FixedNetwork final : public NetworkSource {
public:
    explicit FixedNetwork(bool online) : m_online(online) {}
    void start(std::function<void(bool)> onChange) override { onChange(m_online); }

private:
    bool m_online;
};

Title film()
{
    Title t = makeTitle(QStringLiteral("Signal Lost"), Kind::movie, std::nullopt, QStringLiteral("tt7000001"));
    t.year = QStringLiteral("2021");
    t.sources = {Source{QStringLiteral("demo"), QStringLiteral("signal")}};
    return t;
}

// Season, episode and the dubbed flag keep their defaults, as fits a film.
Variant version(const QString &id, const QString &quality, const QString &format, const QString &label)
{
    Variant v;
    v.id = id;
    v.provider = QStringLiteral("demo");
    v.quality = quality;
    v.format = format;
    v.label = label;
    return v;
}

// The film's versions on offer: 1080p mp4 (the default), 720p mkv, an unnamed MKV and a 720p avi.
QList<Variant> versions()
{
    // The order matters to the tests: the page starts with the first version selected, and at(1)
    // is taken as the 720p mkv. "vraw" has no quality, so its format has to serve as its name, and
    // "vavi" has the format the queue refuses.
    return {version("v1080", "1080p", "mp4", "WEB-DL.1080p"), version("v720", "720p", "mkv", "WEB-DL.720p"),
            version("vraw", "", "MKV", "Raw"), version("vavi", "720p", "avi", "DVDRip")};
}

// Built from versions(), so the ids and labels the page receives are the same ones the tests put
// into journals and offline copies.
QJsonObject versionsReply()
{
    QJsonArray list;
    for (const Variant &v : versions())
        list.append(QJsonObject{{"id", v.id}, {"provider", v.provider}, {"quality", v.quality}, {"format", v.format},
                                {"label", v.label}, {"dubbed", false}});
    return QJsonObject{{"variants", list}, {"metadata", QJsonObject{}}};
}

// A paused download as the journal would hold it. Clip id and label are separate arguments, so a
// test can let one match a version while the other differs. Without season and episode it is a
// film's download.
DownloadRecord journalled(const Title &title, const QString &clip, const QString &label,
                          std::optional<int> season = std::nullopt, std::optional<int> episode = std::nullopt)
{
    DownloadRecord r;
    r.id = QUuid::createUuid();
    r.titleId = title.id();
    r.title = title.title;
    r.variant.clipId = clip;
    r.variant.provider = QStringLiteral("demo");
    r.variant.format = QStringLiteral("mkv");
    r.variant.label = label;
    r.variant.season = season;
    r.variant.episode = episode;
    r.state = DownloadState::paused;
    // A fixed time keeps the record the same on each run.
    r.createdAt = r.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return r;
}

// Title id, provider, label and quality tie the copy to the version. The file itself is named as
// mp4 whatever the version's format, so the copy of the mkv version is an mp4 too.
OfflineFile copyOf(const Title &title, const Variant &v)
{
    OfflineFile f = makeOffline(title.title, QStringLiteral("mp4"));
    f.titleId = title.id();
    f.provider = v.provider;
    f.variantLabel = v.label;
    f.quality = v.quality;
    return f;
}

// Turns a drawn colour into the name of its theme tint, so that the data tables can hold words. A
// colour that matches no tint comes back as its ARGB hex text, which then shows in the failed
// comparison.
QString tintName(const QColor &color)
{
    const QList<std::pair<QString, QColor>> tints{{"active", DownloadTheme::active()},
                                                  {"paused", DownloadTheme::paused()},
                                                  {"waiting", DownloadTheme::waiting()},
                                                  {"failed", DownloadTheme::failed()}};
    // The tolerance of 0.02 is about five steps of an 8-bit channel, enough to absorb rounding.
    // Alpha is compared as well, so a faded tint does not pass for the full one.
    for (const auto &[name, tint] : tints)
        if (qAbs(tint.redF() - color.redF()) < 0.02 && qAbs(tint.greenF() - color.greenF()) < 0.02 &&
            qAbs(tint.blueF() - color.blueF()) < 0.02 && qAbs(tint.alphaF() - color.alphaF()) < 0.02)
            return name;
    return color.name(QColor::HexArgb);
}

} // namespace

class OfflineControlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    // No library is made here. Journals and offline files must be stored before the library is
    // built, so each test calls makeLibrary() itself once its data is in place.
    void init()
    {
        fixture.reset();
        fixture.server->route("POST", "/api/prepare", FakeService::Response::json(QJsonObject{}));
        fixture.server->route("POST", "/api/versions", FakeService::Response::json(versionsReply()));
    }
    void cleanup()
    {
        view.close();
        // A test that fails before makeLibrary() leaves no library behind, and then there are no
        // runs to end either.
        if (library) {
            // Runs put in a stopped state by hand are still held: each ends once cancelled.
            library->downloads()->pauseAllWithoutDeleting(false);
            for (const auto &run : std::as_const(runs.started))
                run.cancel.cancel();
            // The runners get up to three seconds to finish, so that none is still at work when
            // the library is destroyed below.
            QVERIFY(library->downloads()->joinRunners(3000));
        }
        library.reset();
        fixture.server.reset();
        // report() takes the last run, and the offline test expects none, so runs of an earlier
        // test must not stay in the list.
        runs.started.clear();
    }

    void caseChoice_data();
    void caseChoice();
    void transferStates_data();
    void transferStates();
    void refusedFormatIsDisabled();
    void offlineCopyPlays();
    void transferLeadsToTheDownloadsPage();
    void downloadQueuesWithTheStoresFiles();
    void downloadWhileOffline();

private:
    void makeLibrary(bool online = true)
    {
        auto *api = new Companion(AccountClient::loopback(QUrl(fixture.server->origin())));
        library = std::make_unique<Library>(api, &fixture.clock, nullptr, std::make_unique<FixedNetwork>(online));
        // Every run now goes to heldRun() and is noted in runs instead of fetching anything. This
        // has to be set before the first click that queues a version.
        library->downloads()->setPipeline([this](DownloadRun run) { return heldRun(std::move(run), &runs); });
        QCoreApplication::processEvents(); // the first network report
    }
    // True only once the page is open and its versions are loaded, so a test can look up rows
    // straight after it.
    bool build() { return view.open(library.get(), film(), QSize(900, 700), true) && view.loaded(); }
    DetailState *state() const { return view.state(); }
    QQuickItem *find(const QString &name, QQuickItem *under = nullptr) const { return view.find(name, under); }
    QQuickItem *heading() const { return find(QStringLiteral("selectedVersionControl")); }
    // The row control of a version, found by its Variant.
    QQuickItem *rowControl(const QString &id) const
    {
        // Gives null when no row shows the version. The id is read from the control's own Variant,
        // since all row controls share one object name.
        for (QQuickItem *item : itemsUnder(view.page.get()))
            if (item->objectName() == QLatin1String("rowControl") &&
                item->property("variant").value<Variant>().id == id)
                return item;
        return nullptr;
    }
    // The value the control was last drawn from. It is a copy, so a test can keep it and use it
    // after the control has moved on.
    QVariant control(QQuickItem *item) const { return item->property("current"); }
    QString kind(QQuickItem *item) const { return control(item).value<OfflineControl>().kindText(); }
    void click(QQuickItem *item) { view.click(item); }
    // A null id stands for no download as well as for more than one, so a check for null also
    // catches a version queued twice.
    QUuid onlyItem() const
    {
        const auto &items = library->downloads()->items();
        return items.size() == 1 ? items.first().id() : QUuid();
    }
    // Puts the held run of a download in a state, with a fraction (or none while below 0).
    void report(const QUuid &id, DownloadState state, double fraction)
    {
        // The run starts some time after the click that queued it, hence the wait. A failed check
        // here leaves only this helper, not the test that called it.
        QVERIFY(QTest::qWaitFor([&] { return !runs.started.isEmpty(); }, 5000));
        const DownloadRun &run = runs.started.last();
        // Starting from the current record keeps its title and version. The token names the run,
        // so the change counts as that run's own report.
        DownloadRecord r = *library->downloads()->currentRecordIfMatching(id, run.runToken);
        r.state = state;
        if (fraction >= 0) {
            // A fraction of 0.42 becomes 42,000 of 100,000 bytes in a single segment from byte 0
            // to 99,999. Below 0 the sizes are left alone, so there is nothing to work out a
            // percentage from.
            r.totalBytes = 100'000;
            r.segments = {{0, 0, 99'999, qint64(fraction * 100'000), true}};
        }
        library->downloads()->syncRecordToMain(id, run.runToken, r, {});
    }
    void saveScreen(const QString &name)
    {
        // The folder is created on first use. Whether the picture could be saved is not checked,
        // so a missing screenshot fails no test.
        QDir().mkpath(QStringLiteral(MIRVELTA_SCREENS_DIR));
        view.window->grabWindow().save(QStringLiteral(MIRVELTA_SCREENS_DIR "/") + name + QStringLiteral(".png"));
    }

    ServiceFixture fixture;
    DetailPage view;
    // Declared before the library and so destroyed after it: the pipeline set in makeLibrary()
    // keeps a pointer to this object.
    HeldRuns runs;
    std::unique_ptr<Library> library;
};

// Each row gives what is stored before the library starts, the version asked about, and the kind,
// name and enabled state expected for it.
void OfflineControlsTest::caseChoice_data()
{
    QTest::addColumn<QList<DownloadRecord>>("journals");
    QTest::addColumn<bool>("offlineCopy");
    QTest::addColumn<Variant>("variant");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");

    const Title t = film();
    const Variant mkv = version("v720", "720p", "mkv", "WEB-DL.720p");
    // Journal and copy both fit the version here, so the row shows which of the two wins.
    QTest::newRow("an offline copy beats a transfer")
        << QList<DownloadRecord>{journalled(t, "v720", "WEB-DL.720p")} << true << mkv << "offline" << "720p" << true;
    // Only the clip id agrees; the label differs.
    QTest::newRow("a transfer by clip id")
        << QList<DownloadRecord>{journalled(t, "v720", "other label")} << false << mkv << "transfer" << "720p" << true;
    // The reverse of the row before: the clip id differs, while provider "demo" and the label
    // agree.
    QTest::newRow("a transfer by provider and label (the clip renewed)")
        << QList<DownloadRecord>{journalled(t, "renewed", "WEB-DL.720p")} << false << mkv << "transfer" << "720p"
        << true;
    QTest::newRow("another version of the title is no transfer")
        << QList<DownloadRecord>{journalled(t, "v1080", "WEB-DL.1080p")} << false << mkv << "download" << "720p"
        << true;
    // Clip id, provider and label all agree, but the record belongs to season 1, episode 2, and
    // that alone must prevent the match.
    QTest::newRow("a film's version never matches an episode's download")
        << QList<DownloadRecord>{journalled(t, "v720", "WEB-DL.720p", 1, 2)} << false << mkv << "download" << "720p"
        << true;
    // Everything about the version agrees, and only the title differs.
    QTest::newRow("another title's download of the same clip")
        << QList<DownloadRecord>{journalled(makeTitle("Other", Kind::movie), "v720", "WEB-DL.720p")} << false << mkv
        << "download" << "720p" << true;
    QTest::newRow("MKV in capitals is downloadable; no quality names it MKV")
        << QList<DownloadRecord>{} << false << version("vraw", "", "MKV", "Raw") << "download" << "MKV" << true;
    // A refused format still gives the "download" case with its name; only the enabled flag turns
    // false.
    QTest::newRow("avi is not downloadable")
        << QList<DownloadRecord>{} << false << version("vavi", "720p", "avi", "DVDRip") << "download" << "720p"
        << false;
}

void OfflineControlsTest::caseChoice()
{
    QFETCH(QList<DownloadRecord>, journals);
    QFETCH(bool, offlineCopy);
    QFETCH(Variant, variant);
    // Written before makeLibrary(), because the library picks up the journal when it is built.
    for (const auto &record : journals)
        DownloadJournalStore::shared().writeSync(record);
    if (offlineCopy)
        LibraryFixture::store(Library::kOfflineKey, encodeList(QList<OfflineFile>{copyOf(film(), variant)}));
    makeLibrary();
    // Makes sure the journals were really read. Otherwise a row expecting "download" could pass
    // just because its record never arrived.
    QCOMPARE(library->downloads()->items().size(), journals.size());

    // The choice is asked for directly, without a page, so these rows test the rule and not its
    // drawing.
    const OfflineControl c = offlineControl(*library, film(), variant);
    QTEST(c.kindText(), "kind");
    QTEST(c.name, "name");
    QTEST(c.enabled(), "enabled");
    if (c.kind == OfflineControlCase::offlineCopy)
        QVERIFY(c.copy);
    // The rows that expect a transfer store exactly one journal, so the first is the one to be
    // found.
    if (c.kind == OfflineControlCase::transfer)
        QCOMPARE(c.transfer->id(), journals.first().id);
}

// Heading and row word the same state differently: the heading has a text and a separate
// percentage, while the row has room for one of them only.
void OfflineControlsTest::transferStates_data()
{
    QTest::addColumn<DownloadState>("state");
    QTest::addColumn<double>("fraction"); // below 0: none
    QTest::addColumn<QString>("headingText");
    QTest::addColumn<QString>("headingPercent"); // empty: none shown
    QTest::addColumn<QString>("rowText");
    QTest::addColumn<QString>("rowSymbol");
    QTest::addColumn<QString>("tint");

    // A queued download shares the tint of a paused one, and so does a probing one below.
    QTest::newRow("queued") << DownloadState::queued << -1.0 << "در صف دانلود" << "" << "در صف" << "clock" << "paused";
    QTest::newRow("probing, no size yet")
        << DownloadState::probing << -1.0 << "آماده‌سازی…" << "" << "…" << "clock" << "paused";
    // Without a size the heading hides its percentage, but the row shows "0%" rather than a word.
    QTest::newRow("downloading, no size yet")
        << DownloadState::downloading << -1.0 << "در حال دانلود" << "" << "0%" << "arrow.down" << "active";
    // Percentages are rounded, not cut off: 99.6 shows as 100% while the download is still
    // running, and 0.4 in the next row shows as 0%.
    QTest::newRow("downloading 0.996")
        << DownloadState::downloading << 0.996 << "در حال دانلود" << "100%" << "100%" << "arrow.down" << "active";
    QTest::newRow("downloading 0.004")
        << DownloadState::downloading << 0.004 << "در حال دانلود" << "0%" << "0%" << "arrow.down" << "active";
    QTest::newRow("paused, no size") << DownloadState::paused << -1.0 << "متوقف‌شده" << "" << "توقف" << "pause.fill"
                                     << "paused";
    // With a size known, the row gives the percentage in place of the word for paused used in the
    // row before.
    QTest::newRow("paused at 42%") << DownloadState::paused << 0.42 << "متوقف‌شده" << "42%" << "42%" << "pause.fill"
                                   << "paused";
    QTest::newRow("waiting for the network")
        << DownloadState::waitingNetwork << -1.0 << "در انتظار اتصال" << "" << "منتظر" << "wifi.exclamationmark"
        << "waiting";
    // Same symbol and tint as waiting for the network, but the known fraction replaces the row's
    // word.
    QTest::newRow("reconnecting at 10%") << DownloadState::reconnecting << 0.1 << "تلاش مجدد" << "10%" << "10%"
                                         << "wifi.exclamationmark" << "waiting";
    QTest::newRow("completed") << DownloadState::completed << 1.0 << "تکمیل‌شده" << "100%" << "100%" << "checkmark"
                               << "active";
    QTest::newRow("failed") << DownloadState::failed << -1.0 << "خطای دانلود" << "" << "خطا"
                            << "exclamationmark.triangle" << "failed";
}

void OfflineControlsTest::transferStates()
{
    QFETCH(DownloadState, state);
    QFETCH(double, fraction);
    makeLibrary();
    QVERIFY(build());
    // The selected version (1080p) is queued through its row, then its run reports the state.
    QCOMPARE(kind(heading()), QStringLiteral("download"));
    // A real click starts the download, so the record and the run come about in the usual way
    // before report() changes the state.
    click(rowControl("v1080"));
    const QUuid id = onlyItem();
    QVERIFY(!id.isNull());
    report(id, state, fraction);

    QQuickItem *head = heading();
    QQuickItem *row = rowControl("v1080");
    // The controls follow the queue a little later, so the first comparison waits; the ones after
    // it read what is then drawn.
    QTRY_COMPARE(kind(head), QStringLiteral("transfer"));
    QCOMPARE(kind(row), QStringLiteral("transfer"));
    QTEST(find("headingText", head)->property("text").toString(), "headingText");
    QQuickItem *percent = find("headingPercent", head);
    // A hidden item may still hold a text. It counts as empty here, which is what the table means
    // by no percentage.
    QTEST(percent->isVisible() ? percent->property("text").toString() : QString(), "headingPercent");
    QVERIFY(find("headingDot", head)->isVisible() && !find("headingSymbol", head)->isVisible());
    QTEST(tintName(find("headingDot", head)->property("color").value<QColor>()), "tint");
    QTEST(find("rowText", row)->property("text").toString(), "rowText");
    QTEST(find("rowSymbol", row)->property("name").toString(), "rowSymbol");
    QTEST(tintName(find("rowText", row)->property("color").value<QColor>()), "tint");
    QTEST(tintName(find("rowSymbol", row)->property("color").value<QColor>()), "tint");

    // Help texts and the row's label, with the name set apart.
    QCOMPARE(control(head).value<OfflineControl>().headingHelp(), QStringLiteral("مشاهده در صفحهٔ دانلودها"));
    QCOMPARE(control(row).value<OfflineControl>().rowHelp(), QStringLiteral("مشاهده در دانلودها"));
    // U+2068 and U+2069 are the Unicode isolate marks. They keep the left-to-right "1080p" from
    // disturbing the order of the right-to-left text around it.
    QCOMPARE(control(row).value<OfflineControl>().rowAccessibleLabel(),
             QStringLiteral("مشاهدهٔ وضعیت دانلود \u20681080p\u2069"));
    // The other versions are untouched.
    QCOMPARE(kind(rowControl("v720")), QStringLiteral("download"));
    if (QTest::currentDataTag() == QLatin1String("downloading 0.996"))
        saveScreen(QStringLiteral("versions-transfer"));
}

void OfflineControlsTest::refusedFormatIsDisabled()
{
    makeLibrary();
    QVERIFY(build());
    QQuickItem *avi = rowControl("vavi");
    QVERIFY(avi && !avi->isEnabled());
    const QColor symbol = find("downloadSymbol", avi)->property("color").value<QColor>();
    const QColor quiet = Design::quiet();
    // The disabled symbol is the quiet colour at an alpha of 0.45; an enabled one is drawn at
    // 0.78, as checked below on the MKV version.
    QVERIFY(qAbs(symbol.alphaF() - 0.45) < 0.01 && qAbs(symbol.redF() - quiet.redF()) < 0.01);
    QVERIFY(rowControl("vraw")->isEnabled());
    QVERIFY(qAbs(find("downloadSymbol", rowControl("vraw"))->property("color").value<QColor>().alphaF() - 0.78) < 0.01);
    // A click on the disabled control queues nothing and leaves the selection alone; selected,
    // the heading button is disabled too.
    click(avi);
    // Nothing is expected to happen, so there is no change to wait for. The pause gives a wrongly
    // queued download time to show up.
    QTest::qWait(50);
    QCOMPARE(library->downloads()->items().size(), 0);
    QCOMPARE(state()->selectedId(), QStringLiteral("v1080"));
    QVERIFY(heading()->isEnabled());
    // The version is selected through the state, which makes the heading speak for the avi. Its
    // texts stay those of a normal download and only the button is disabled.
    state()->selectVersion(QStringLiteral("vavi"));
    QTRY_VERIFY(!heading()->isEnabled());
    QCOMPARE(find("headingText", heading())->property("text").toString(), QStringLiteral("دانلود آفلاین"));
    QCOMPARE(find("headingName", heading())->property("text").toString(), QStringLiteral("720p"));
    QCOMPARE(control(avi).value<OfflineControl>().rowHelp(), QStringLiteral("دانلود نسخهٔ 720p"));
    QCOMPARE(control(avi).value<OfflineControl>().rowAccessibleLabel(), QStringLiteral("دانلود \u2068720p\u2069"));
    QCOMPARE(control(heading()).value<OfflineControl>().headingHelp(),
             QStringLiteral("ذخیرهٔ نسخهٔ انتخاب‌شده روی این رایانه"));
}

void OfflineControlsTest::offlineCopyPlays()
{
    const OfflineFile copy = copyOf(film(), versions().first());
    // The copy needs a real file on the disk, since playing checks for it, as the last part of
    // this test shows.
    QVERIFY(writeFile(*copy.videoPath()));
    LibraryFixture::store(Library::kOfflineKey, encodeList(QList<OfflineFile>{copy}));
    makeLibrary();
    QVERIFY(build());
    QCOMPARE(kind(heading()), QStringLiteral("offline"));
    QCOMPARE(find("headingText", heading())->property("text").toString(), QStringLiteral("پخش آفلاین"));
    QCOMPARE(control(heading()).value<OfflineControl>().headingHelp(),
             QStringLiteral("پخش نسخهٔ ذخیره‌شده روی این رایانه"));
    QQuickItem *row = rowControl("v1080");
    QCOMPARE(kind(row), QStringLiteral("offline"));
    QCOMPARE(find("rowText", row)->property("text").toString(), QStringLiteral("آفلاین"));
    QCOMPARE(control(row).value<OfflineControl>().rowAccessibleLabel(), QStringLiteral("پخش آفلاین \u20681080p\u2069"));
    QCOMPARE(control(row).value<OfflineControl>().rowHelp(), QStringLiteral("پخش نسخهٔ آفلاین"));
    saveScreen(QStringLiteral("versions-offline"));

    click(row);
    // The player does not have to be there as soon as the click returns, so the test waits for it.
    QTRY_VERIFY(library->player());
    // Cleared so that the last check can tell that the second click opened no player.
    library->setPlayer(nullptr);

    // The file goes from the disk; the control drawn before still plays that copy, and the store
    // says it is gone.
    QVERIFY(QFile::remove(*copy.videoPath()));
    click(heading());
    QCOMPARE(library->noticeText(), QStringLiteral("فایل آفلاین پیدا نشد"));
    QVERIFY(!library->player());
}

void OfflineControlsTest::transferLeadsToTheDownloadsPage()
{
    // The paused record is for the version the page selects at the start, and it must be in the
    // journal before the library is built.
    DownloadJournalStore::shared().writeSync(journalled(film(), "v1080", "WEB-DL.1080p"));
    makeLibrary();
    QVERIFY(build());
    QCOMPARE(kind(rowControl("v1080")), QStringLiteral("transfer"));
    click(rowControl("v1080"));
    // The click changes the library's destination and drops the selection, so the title page does
    // not stay over the downloads.
    QCOMPARE(library->destination(), Destination::offline);
    QVERIFY(!library->selection());
}

void OfflineControlsTest::downloadQueuesWithTheStoresFiles()
{
    makeLibrary();
    QVERIFY(build());
    QQuickItem *head = heading();
    QCOMPARE(kind(head), QStringLiteral("download"));
    QCOMPARE(find("headingName", head)->property("text").toString(), QStringLiteral("1080p"));

    // The click queues the version; the manager's notice shows and both controls follow.
    click(head);
    // The notice is there as soon as the click returns, whereas the controls are redrawn later and
    // have to be waited for.
    QCOMPARE(library->noticeText(), DownloadTexts::started);
    QCOMPARE(library->downloads()->items().size(), 1);
    QCOMPARE(library->downloads()->items().first().record.variant.clipId, QStringLiteral("v1080"));
    QTRY_COMPARE(kind(head), QStringLiteral("transfer"));
    QCOMPARE(kind(rowControl("v1080")), QStringLiteral("transfer"));

    // A copy of another version arrives after its control was drawn: the click hands over the
    // files the store holds at that moment, so the queue refuses to download it twice.
    QQuickItem *row = rowControl("v720");
    // Keeps the control as drawn while the version could still be downloaded.
    const QVariant drawn = control(row);
    QCOMPARE(kind(row), QStringLiteral("download"));
    // Hands the copy to the manager's completion callback, as though a download of the 720p
    // version had just finished, and the row turns to "offline".
    QVERIFY(library->downloads()->onComplete(copyOf(film(), versions().at(1))));
    QTRY_COMPARE(kind(row), QStringLiteral("offline"));
    // A click would now play the copy, so the old value is passed to "activate" directly, standing
    // for a click made just before the redraw.
    QVERIFY(QMetaObject::invokeMethod(row->property("controls").value<QObject *>(), "activate",
                                      Q_ARG(QVariant, drawn)));
    QCOMPARE(library->noticeText(), DownloadTexts::alreadyDownloaded);
    // The one item is still the 1080p download queued above.
    QCOMPARE(library->downloads()->items().size(), 1);
}

void OfflineControlsTest::downloadWhileOffline()
{
    // The network is reported as down before the page is built, so the click already meets that
    // state.
    makeLibrary(false);
    QVERIFY(build());
    click(heading());
    QCOMPARE(library->noticeText(), DownloadTexts::waitingForNetwork);
    // The version is accepted and recorded although nothing can be fetched yet; the record waits
    // instead of failing.
    QCOMPARE(library->downloads()->items().first().record.state, DownloadState::waitingNetwork);
    QTRY_COMPARE(find("headingText", heading())->property("text").toString(), QStringLiteral("در انتظار اتصال"));
    QQuickItem *row = rowControl("v1080");
    QCOMPARE(find("rowText", row)->property("text").toString(), QStringLiteral("منتظر"));
    QCOMPARE(tintName(find("rowText", row)->property("color").value<QColor>()), QStringLiteral("waiting"));
    QCOMPARE(tintName(find("headingDot", heading())->property("color").value<QColor>()), QStringLiteral("waiting"));
    // The pipeline was never called: a waiting download has a record but no run. That is also why
    // this test does not use report().
    QVERIFY(runs.started.isEmpty());
}

QTEST_MAIN(OfflineControlsTest)
#include "tst_offline_controls.moc"
