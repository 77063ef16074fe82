// The store's personal lists as the views see them: list models that stay consistent under every
// operation of the store and tell each change by the row signals of that change alone.
#include "LibraryFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// Every signal a view acts on, in order, as short text: "insert 0-0", "remove 2-3", "move 2>0",
// "data 0", "reset", "layout".
class RowLog : public QObject {
public:
    // Logs signals from the moment it is made, so it is created after the starting rows are in
    // place, or its first take() throws theirs away. Rows are written as Qt reports them: a move
    // gives the row it left and the row it was put before, both counted before the move.
    explicit RowLog(QAbstractItemModel *model)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { add(QStringLiteral("insert %1-%2").arg(first).arg(last)); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { add(QStringLiteral("remove %1-%2").arg(first).arg(last)); });
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int first, int, const QModelIndex &, int row) {
                    add(QStringLiteral("move %1>%2").arg(first).arg(row));
                });
        // Equal corners mean a single cell and give "data 1"; a wider range gives both rows, so
        // redrawing more than one row cannot pass for redrawing one.
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            add(from == to ? QStringLiteral("data %1").arg(from.row())
                           : QStringLiteral("data %1-%2").arg(from.row()).arg(to.row()));
        });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { add(QStringLiteral("reset")); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { add(QStringLiteral("layout")); });
    }
    // Hands over the log and empties it, so each check sees only the signals since the check
    // before.
    QStringList take() { return std::exchange(m_log, {}); }

private:
    void add(const QString &entry) { m_log.append(entry); }
    QStringList m_log;
};

Title named(const QString &name) { return film(name); }

// Makes one film for each letter, so "abc" is three films and a letter used twice gives two equal
// entries.
QList<Title> titles(const QString &names)
{
    QList<Title> list;
    for (const QChar c : names)
        list.append(named(QString(c)));
    return list;
}

// Reads the rows back through data() as a view would, not from the model's own list, and joins the
// titles: films C, B and A give "CBA".
QString names(const QAbstractItemModel &model)
{
    QString out;
    for (int row = 0; row < model.rowCount(); ++row)
        out += model.data(model.index(row, 0), WatchlistModel::TitleRole).value<Title>().title;
    return out;
}

} // namespace

// Drives the watchlist, history and offline models, first by assigning whole lists and then
// through the store's own operations. A model tester is attached in the signal tests and fails
// them when a model breaks the rules of Qt's item models, while RowLog checks that the signals are
// the expected ones and no more.
class TestPersonalLists : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture.setUpProcess(); }
    void init() { fixture.reset(); }

    void assignmentBecomesRowSignals_data();
    void assignmentBecomesRowSignals();
    void watchlistChangesByRow();
    void historyChangesByRow();
    void offlineLibraryChangesByRow();
    void viewsReadTheRolesByName();

private:
    LibraryFixture fixture;
};

// Signals are listed in the order they are sent. Removals run from the end towards the front, so
// the rows still to be removed keep their numbers: from "abcde" to "ace", d goes at row 3 and then
// b at row 1. Insertions follow the removals.
void TestPersonalLists::assignmentBecomesRowSignals_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("rowSignals");

    QTest::newRow("same list") << "abc" << "abc" << QStringList{};
    QTest::newRow("first entries") << "" << "ab" << QStringList{"insert 0-1"};
    QTest::newRow("in front") << "abc" << "xabc" << QStringList{"insert 0-0"};
    QTest::newRow("from the middle") << "abcd" << "abd" << QStringList{"remove 2-2"};
    QTest::newRow("a run from the end") << "abcde" << "abc" << QStringList{"remove 3-4"};
    QTest::newRow("all of it") << "abc" << "" << QStringList{"remove 0-2"};
    QTest::newRow("to the front") << "abcd" << "cabd" << QStringList{"move 2>0"};
    QTest::newRow("new in front, oldest out") << "abc" << "xab" << QStringList{"remove 2-2", "insert 0-0"};
    QTest::newRow("two apart removed") << "abcde" << "ace" << QStringList{"remove 3-3", "remove 1-1"};
    QTest::newRow("replaced outright") << "ab" << "xy" << QStringList{"remove 0-1", "insert 0-1"};
    // A stored list may repeat an entry; the rows still end as the list.
    QTest::newRow("a repeat dropped") << "aba" << "ab" << QStringList{"remove 2-2"};
    // The second b gets a row of its own at 2; equal entries are not merged into one.
    QTest::newRow("a repeat added") << "ab" << "abb" << QStringList{"insert 2-2"};
}

void TestPersonalLists::assignmentBecomesRowSignals()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, rowSignals);

    WatchlistModel model;
    // Attached before the first assignment, so filling the empty model is checked too.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.assign(titles(before));
    RowLog log(&model);
    QSignalSpy count(&model, &PersonalListModel::countChanged);

    // assign() tells whether anything changed, and an equal list must answer false and send
    // nothing.
    QCOMPARE(model.assign(titles(after)), before != after);
    QCOMPARE(log.take(), rowSignals);
    QCOMPARE(names(model), after);
    QCOMPARE(model.rows(), titles(after));
    // The count is announced once for an assignment, and only if the size differs. From "abc" to
    // "xab" one row goes and one comes, but the size stays at three and nothing is announced.
    QCOMPARE(count.count(), before.size() == after.size() ? 0 : 1);
    QCOMPARE(model.property("count").toInt(), after.size());
}

void TestPersonalLists::watchlistChangesByRow()
{
    auto library = fixture.makeLibrary();
    QAbstractItemModelTester tester(library->savedModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    RowLog log(library->savedModel());
    QSignalSpy changed(library.get(), &Library::savedChanged);

    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        library->toggle(named(name));
    // Each film enters at row 0 and pushes the others down, hence the same signal three times and
    // the order C, B, A.
    QCOMPARE(log.take(), (QStringList{"insert 0-0", "insert 0-0", "insert 0-0"}));
    QCOMPARE(names(*library->savedModel()), QStringLiteral("CBA"));

    library->toggle(named(QStringLiteral("B")));
    QCOMPARE(log.take(), QStringList{"remove 1-1"});
    // Three additions and one removal, each announced once.
    QCOMPARE(changed.count(), 4);
    QCOMPARE(library->saved(), titles(QStringLiteral("CA")));
}

void TestPersonalLists::historyChangesByRow()
{
    auto library = fixture.makeLibrary();
    HistoryModel *model = library->historyModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const Title show = series(QStringLiteral("Long"));
    // Episode 3 is recorded last and ends in front, so rows 0, 1 and 2 hold episodes 3, 2 and 1.
    // The row numbers below build on this.
    for (int episode = 1; episode <= 3; ++episode)
        library->record(makeResume(show, 1, episode, 30, 100));
    RowLog log(model);
    QSignalSpy changed(library.get(), &Library::historyChanged);

    // The player reports the episode at the front every few seconds: that one row redraws.
    library->record(makeResume(show, 1, 3, 40, 100));
    QCOMPARE(log.take(), QStringList{"data 0"});
    QCOMPARE(model->data(model->index(0), HistoryModel::ResumeRole).value<Resume>().position, 40.0);

    // Another episode seen again moves up with its new place.
    library->record(makeResume(show, 1, 1, 50, 100));
    // Episode 1 leaves row 2 for the front. The move alone carries no new data, so a separate
    // signal tells that its position went from 30 to 50.
    QCOMPARE(log.take(), (QStringList{"move 2>0", "data 0"}));

    // Finished or removed, it leaves its row.
    library->record(makeResume(show, 1, 1, 99, 100));
    // At 99 of 100 the episode counts as finished and leaves the list, which now holds episodes 3
    // and 2.
    QCOMPARE(log.take(), QStringList{"remove 0-0"});
    // The position and length are zero here and differ from the stored entry; title, season and
    // episode are enough to find it.
    library->removeHistory(makeResume(show, 1, 2, 0, 0));
    QCOMPARE(log.take(), QStringList{"remove 1-1"});

    // A report that changes nothing, or removing what is not there, tells nobody.
    library->record(makeResume(show, 1, 3, 4, 100));
    library->removeHistory(makeResume(film(QStringLiteral("Never")), std::nullopt, std::nullopt, 0, 0));
    QCOMPARE(log.take(), QStringList{});
    // The four are the new position, the move, the finished episode and the removal. The report at
    // 4 of 100 and the film that was never there add none.
    QCOMPARE(changed.count(), 4);

    // At the limit a new entry comes in at the front as the oldest goes from the end.
    for (int episode = 10; episode < 10 + Library::kHistoryLimit - 1; ++episode)
        library->record(makeResume(show, 2, episode, 30, 100));
    // Episode 3 of the first season is still there, so one entry less than the limit is added to
    // fill the list exactly.
    QCOMPARE(model->rowCount(), Library::kHistoryLimit);
    // Drops the signals from filling the list, so that only the next record is checked.
    log.take();
    library->record(makeResume(show, 3, 1, 30, 100));
    // The oldest leaves before the new entry comes in, so a view never sees more rows than the
    // limit. The placeholder appears twice and both are filled with the last row.
    QCOMPARE(log.take(), (QStringList{QStringLiteral("remove %1-%1").arg(Library::kHistoryLimit - 1), "insert 0-0"}));
    QCOMPARE(model->rowCount(), Library::kHistoryLimit);
}

void TestPersonalLists::offlineLibraryChangesByRow()
{
    auto library = fixture.makeLibrary();
    OfflineLibraryModel *model = library->offlineModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    RowLog log(model);

    const OfflineFile first = makeOffline(QStringLiteral("First"));
    const OfflineFile second = makeOffline(QStringLiteral("Second"));
    // Calls the functions the store has set on its download queue, which plays through a finished
    // download without any transfer.
    QVERIFY(library->downloads()->onComplete(first));
    QVERIFY(library->downloads()->onComplete(second));
    QCOMPARE(log.take(), (QStringList{"insert 0-0", "insert 0-0"}));

    // A poster arriving later redraws its own row only.
    QVERIFY(library->downloads()->onPosterUpdated(first.id, QStringLiteral("first.jpg")));
    // Second arrived later and took row 0, so First is at row 1.
    QCOMPARE(log.take(), QStringList{"data 1"});
    QCOMPARE(model->data(model->index(1), OfflineLibraryModel::FileRole).value<OfflineFile>().posterFileName,
             std::optional<QString>(QStringLiteral("first.jpg")));

    // A download finishing again for an entry it had comes to the front as one move and its data.
    OfflineFile again = first;
    // Same id with another size: the entry is recognised by its id and replaced, not added a
    // second time.
    again.fileSize = 99;
    QVERIFY(library->downloads()->onComplete(again));
    QCOMPARE(log.take(), (QStringList{"move 1>0", "data 0"}));

    library->remove(second);
    QCOMPARE(log.take(), QStringList{"remove 1-1"});

    // An import lands in front when its copy is done.
    QTemporaryDir picks;
    const QString picked = picks.filePath(QStringLiteral("Clip.mp4"));
    QVERIFY(writeFile(picked));
    library->importFiles({QUrl::fromLocalFile(picked)});
    // The copy runs on after importFiles returns. The log then holds one insertion only, so no
    // provisional row was shown while it ran.
    QTRY_COMPARE(model->rowCount(), 2);
    QCOMPARE(log.take(), QStringList{"insert 0-0"});
    QCOMPARE(library->offline().first().name, QStringLiteral("Clip"));
}

// Reaches the lists by property and role name, as QML does. Renaming either would still compile
// and would break the views without notice, which is what this test catches.
void TestPersonalLists::viewsReadTheRolesByName()
{
    auto library = fixture.makeLibrary();
    const Title title = film(QStringLiteral("Heat"));
    // Called by name, so toggle must stay reachable through the meta-object and take a Title.
    QVERIFY(QMetaObject::invokeMethod(library.get(), "toggle", Q_ARG(mirvelta::Title, title)));
    library->record(makeResume(title, std::nullopt, std::nullopt, 30, 100));
    const OfflineFile file = makeOffline(QStringLiteral("Clip"));
    QVERIFY(library->downloads()->onComplete(file));

    struct Expected {
        const char *property;
        QByteArray role;
        QVariant value;
    };
    const Expected expected[] = {
        {"saved", "title", QVariant::fromValue(title)},
        {"history", "resume", QVariant::fromValue(library->history().first())},
        {"history", "title", QVariant::fromValue(title)},
        {"offline", "file", QVariant::fromValue(file)},
    };
    for (const Expected &e : expected) {
        auto *model = library->property(e.property).value<QAbstractItemModel *>();
        QVERIFY2(model, e.property);
        QCOMPARE(model->property("count").toInt(), 1);
        // Asks for -1 when the name is unknown; the default answer would be 0, which is itself a
        // valid role number.
        const int role = model->roleNames().key(e.role, -1);
        QVERIFY2(role >= 0, e.role.constData());
        QCOMPARE(model->data(model->index(0, 0), role), e.value);
    }
}

QTEST_GUILESS_MAIN(TestPersonalLists)
#include "tst_personal_lists.moc"
