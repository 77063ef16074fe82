// The grid's list model: a new list is applied by rows (kept rows stay, the rows between change),
// checked by the model tester and by the rows the views are told about.
#include "TitleListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace mirvelta;

namespace {

// One record per letter, its id built from the letter, so the same letter gives an equal record in
// every call and two lists differ just where their letters do. An empty string gives an empty
// list.
QList<Title> titles(const QString &letters, const QString &year = QStringLiteral("2020"))
{
    QList<Title> out;
    for (QChar c : letters) {
        Title t;
        t.title = QString(c);
        t.imdbId = QStringLiteral("tt-") + c;
        t.year = year;
        out.append(t);
    }
    return out;
}

// Reads the rows back through `data()`, as a view would, so the result can be compared directly
// with the string given to `titles()`.
QString letters(const TitleListModel &model)
{
    QString out;
    for (int row = 0; row < model.rowCount(); ++row)
        out += model.data(model.index(row), TitleListModel::NameRole).toString();
    return out;
}

} // namespace

class TitleListModelTest : public QObject {
    Q_OBJECT

private slots:
    void changesByRows_data();
    void changesByRows();
    void changedRecordRefreshesItsRow();
    void rolesAndPlainLists();
};

void TitleListModelTest::changesByRows_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // Both counts are rows, not signals: a run of three rows removed together counts as 3.
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("inserted");
    QTest::newRow("a page appended") << "ABC" << "ABCDE" << 0 << 2;
    QTest::newRow("first fill") << "" << "ABC" << 0 << 3;
    QTest::newRow("emptied") << "ABC" << "" << 3 << 0;
    QTest::newRow("one hidden in the middle") << "ABCD" << "ABD" << 1 << 0;
    QTest::newRow("one shown at the front") << "BCD" << "ABCD" << 0 << 1;
    // A and D stay at the two ends; the B and C between them count as two rows out and two in, not
    // as a move.
    QTest::newRow("reordered") << "ABCD" << "ACBD" << 2 << 2;
    QTest::newRow("replaced") << "ABC" << "XYZ" << 3 << 3;
    QTest::newRow("unchanged") << "ABC" << "ABC" << 0 << 0;
}

void TitleListModelTest::changesByRows()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, removed);
    QFETCH(int, inserted);
    TitleListModel model;
    // Attached while the model is still empty, so the first fill is checked as well as the change;
    // a broken model rule fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setTitles(titles(before));
    // The spies start after the first fill, so they count the second `setTitles` alone.
    QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setTitles(titles(after));
    QCOMPARE(letters(model), after);
    int removedRows = 0, insertedRows = 0;
    // The signal carries parent, first and last, with last included: emptying ABC in one signal
    // gives 2 - 0 + 1 = 3.
    for (const auto &args : removes)
        removedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
    for (const auto &args : inserts)
        insertedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
    QCOMPARE(removedRows, removed);
    QCOMPARE(insertedRows, inserted);
    // The row counts alone would not show a reset: in the unchanged case they would still be 0 and
    // 0.
    QCOMPARE(resets.size(), 0);
}

void TitleListModelTest::changedRecordRefreshesItsRow()
{
    TitleListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setTitles(titles("ABC"));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QList<Title> next = titles("ABC");
    // B keeps its id and name and differs only in its rating, so its row must be refreshed in
    // place.
    next[1].rating = QStringLiteral("8.1");
    model.setTitles(next);
    QCOMPARE(inserts.size(), 0);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(model.data(model.index(1), TitleListModel::TitleRole).value<Title>().rating, QStringLiteral("8.1"));
}

void TitleListModelTest::rolesAndPlainLists()
{
    TitleListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVariantList list;
    for (const Title &t : titles("PQ"))
        list.append(QVariant::fromValue(t));
    // Holds no `Title`, so it must add no row: three values go in and the count is 2.
    list.append(QStringLiteral("not a title"));
    model.setTitleValues(list);
    QCOMPARE(model.count(), 2);
    QCOMPARE(model.roleNames().value(TitleListModel::TitleRole), QByteArray("title"));
    QCOMPARE(model.data(model.index(0), TitleListModel::IdRole).toString(), QStringLiteral("tt-P"));
    QCOMPARE(model.data(model.index(1), TitleListModel::SubtitleRole).toString(), titles("Q").first().subtitle());
    QCOMPARE(model.get(1).value<Title>().title, QStringLiteral("Q"));
    // Row 2 is one past the end and must give an invalid variant.
    QVERIFY(!model.get(2).isValid());
}

QTEST_GUILESS_MAIN(TitleListModelTest)
#include "tst_title_list_model.moc"
