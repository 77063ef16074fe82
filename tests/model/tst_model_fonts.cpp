// Registration of the two bundled faces with the font database, and what happens when files are
// missing or unusable.
#include "PersianType.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvelta;

// Qt Test runs each private slot as a test of its own, in the order declared. Where a slot calls
// registerFaces() itself, it passes a temporary folder, so the files in that folder decide the
// list that comes back.
class TestModelFonts : public QObject {
    Q_OBJECT
private slots:
    void faceNamesMapToFamilyAndWeight();
    void bundledFacesRegister();
    void missingFolderRegistersNothing();
    void onlyThePresentFaceRegisters();
    void unusableFileIsLeftOut();
};

// An unknown face name gives an empty family, not a fallback, so a caller can tell "Other" from a
// known face.
void TestModelFonts::faceNamesMapToFamilyAndWeight()
{
    QCOMPARE(PersianType::faces(), QStringList({"Vazirmatn-Regular", "Estedad-SemiBold"}));
    QCOMPARE(PersianType::family("Vazirmatn-Regular"), QString("Vazirmatn"));
    QCOMPARE(PersianType::weight("Vazirmatn-Regular"), int(QFont::Normal));
    QCOMPARE(PersianType::family("Estedad-SemiBold"), QString("Estedad"));
    QCOMPARE(PersianType::weight("Estedad-SemiBold"), 600);
    QCOMPARE(PersianType::family("Other"), QString());
}

void TestModelFonts::bundledFacesRegister()
{
    QCOMPARE(PersianType::resourceFolder(), QString(":/Fonts"));
    QCOMPARE(PersianType::registered(), QStringList({"Vazirmatn-Regular", "Estedad-SemiBold"}));
    QVERIFY(PersianType::isRegistered("Estedad-SemiBold"));
    // Usable by family and weight, as the views ask for them.
    const QStringList families = QFontDatabase::families();
    QVERIFY(families.contains("Vazirmatn"));
    QVERIFY(families.contains("Estedad"));
    QFont heading(PersianType::family("Estedad-SemiBold"));
    heading.setWeight(QFont::Weight(PersianType::weight("Estedad-SemiBold")));
    // QFontInfo reports the font Qt matched, not the one asked for. If the face were not loaded,
    // another family or weight would stand in and show here.
    QCOMPARE(QFontInfo(heading).family(), QString("Estedad"));
    QCOMPARE(QFontInfo(heading).weight(), 600);
    QCOMPARE(QFontInfo(QFont("Vazirmatn")).family(), QString("Vazirmatn"));
}

void TestModelFonts::missingFolderRegistersNothing()
{
    QTemporaryDir dir;
    // This folder does not exist, while the one on the next line exists but is empty. Both cases
    // must come back as an empty list.
    QVERIFY(PersianType::registerFaces(dir.filePath("Fonts")).isEmpty());
    QVERIFY(PersianType::registerFaces(dir.path()).isEmpty());
}

void TestModelFonts::onlyThePresentFaceRegisters()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(":/Fonts/Estedad-SemiBold.ttf", dir.filePath("Estedad-SemiBold.ttf")));
    QCOMPARE(PersianType::registerFaces(dir.path()), QStringList({"Estedad-SemiBold"}));
}

void TestModelFonts::unusableFileIsLeftOut()
{
    QTemporaryDir dir;
    QFile junk(dir.filePath("Vazirmatn-Regular.ttf"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    // Closing flushes the buffered bytes before registerFaces() looks at the file by its path.
    junk.close();
    // A real font under the other face's name registers as the wrong family.
    QVERIFY(QFile::copy(":/Fonts/Vazirmatn-Regular.ttf", dir.filePath("Estedad-SemiBold.ttf")));
    // Both expected file names are present, so presence alone must not count. One file holds no
    // font, and the other yields Vazirmatn where Estedad is expected.
    QVERIFY(PersianType::registerFaces(dir.path()).isEmpty());
}

// QTEST_MAIN creates the GUI application object, which QFontDatabase needs before it can be used.
QTEST_MAIN(TestModelFonts)
#include "tst_model_fonts.moc"
