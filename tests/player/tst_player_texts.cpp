// The texts of the player's header, next-episode card and drawers.
#include "PlayerTexts.h"

#include <QTest>

using namespace mirvelta;

namespace {

// The fixed id and label are the same in each row, so expected texts can differ only through the
// arguments. A season or episode left out stays nullopt rather than becoming 0, which is how the
// rows say "not an episode".
Variant version(const QString &quality, const QString &format, std::optional<int> season = std::nullopt,
                std::optional<int> episode = std::nullopt, bool dubbed = false)
{
    Variant v;
    v.id = QStringLiteral("v");
    v.quality = quality;
    v.format = format;
    v.label = QStringLiteral("Show.WEB-DL");
    v.season = season;
    v.episode = episode;
    v.dubbed = dubbed;
    return v;
}

// Two spaces stand on each side of this dot. Season and episode are joined with a single-spaced
// dot, written out in the rows, so a mix-up of the two fails.
const QString sep = QStringLiteral("  ·  ");

} // namespace

class TestPlayerTexts : public QObject {
    Q_OBJECT
private slots:
    void header_data()
    {
        QTest::addColumn<QString>("title"); // empty: none
        QTest::addColumn<QString>("file");  // empty: none
        // A plain QVariant column lets an invalid value stand for "no version"; header() turns it
        // into nullopt.
        QTest::addColumn<QVariant>("version");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::newRow("an offline file") << QString() << QStringLiteral("Home video") << QVariant() << "Home video" << "";
        // With neither a title nor a file, the application's own name is the last resort.
        QTest::newRow("nothing to name it by") << QString() << QString() << QVariant() << "Mirvelta+" << "";
        QTest::newRow("a film in 1080p")
            << "Heat" << QString() << QVariant::fromValue(version("1080p", "mp4")) << "Heat" << "1080p";
        // The upper-cased format appears only because the quality is empty: the 1080p film is an
        // mp4 too, yet its line doesn't say so.
        QTest::newRow("an episode without quality, dubbed")
            << "Dark" << QString() << QVariant::fromValue(version("", "mkv", 1, 5, true)) << "Dark"
            << QStringLiteral("S01 · E05") + sep + QStringLiteral("MKV") + sep + QStringLiteral("دوبله");
        // Numbers are padded to two digits but not cut to them: 5 gives E05 above, 104 gives E104
        // here.
        QTest::newRow("Persian digits in the name")
            << QStringLiteral("۱۹۸۴") << QString() << QVariant::fromValue(version("720p", "mp4", 12, 104)) << "1984"
            << QStringLiteral("S12 · E104") + sep + QStringLiteral("720p");
        QTest::newRow("a file's Persian digits") << QString() << QStringLiteral("فیلم ۲") << QVariant()
                                                  << QStringLiteral("فیلم 2") << "";
    }
    void header()
    {
        QFETCH(QString, title);
        QFETCH(QString, file);
        QFETCH(QVariant, version);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        std::optional<Title> t;
        // An empty column leaves the optional unset, so the row tests a missing title and not a
        // Title whose text is empty.
        if (!title.isEmpty()) {
            t = Title();
            t->title = title;
        }
        std::optional<OfflineFile> f;
        if (!file.isEmpty()) {
            f = OfflineFile();
            f->name = file;
        }
        std::optional<Variant> v;
        if (version.isValid())
            v = version.value<Variant>();
        QCOMPARE(PlayerTexts::displayName(t, f), name);
        QCOMPARE(PlayerTexts::detailLine(v), detail);
    }

    void upNextCard()
    {
        QCOMPARE(PlayerTexts::upNextCountdown(7), QStringLiteral("پخش قسمت بعدی تا 7 ثانیه دیگر"));
        QCOMPARE(PlayerTexts::upNextName(QStringLiteral("سریال ۳"), version("1080p", "mp4", 2, 1)),
                 QStringLiteral("سریال 3") + sep + QStringLiteral("S02 · E01"));
        // A season without an episode adds nothing, not even the separator.
        QCOMPARE(PlayerTexts::upNextName(QStringLiteral("Dark"), version("1080p", "mp4", 2)), QStringLiteral("Dark"));
    }

    void speeds_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
        // Persian has digits of its own in Qt's locale data, yet this row expects the same Latin
        // digits and point as English.
        QTest::newRow("Persian") << QLocale(QLocale::Persian, QLocale::Iran);
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    }
    void speeds()
    {
        QFETCH(QLocale, locale);
        QStringList labels;
        for (const double s : PlayerTexts::speeds)
            labels << PlayerTexts::speedLabel(s, locale);
        const QString point = locale.language() == QLocale::German ? QStringLiteral(",") : QStringLiteral(".");
        // Comparing the whole list also fixes the number and order of the speeds. Whole speeds
        // carry no decimals, so 1 gives "1×", and 1.5 gets no trailing zero.
        QCOMPARE(labels, (QStringList{"0" + point + "75×", "1×", "1" + point + "25×", "1" + point + "5×", "2×"}));
    }

    void audioLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        // The index counts from 0 and the text from 1, so track 0 reads as 1.
        QTest::newRow("en") << "en" << 0 << QStringLiteral("انگلیسی · 1");
        QTest::newRow("fa") << "fa" << 1 << QStringLiteral("فارسی · 2");
        QTest::newRow("not a code") << QStringLiteral("دوبله گلوری") << 2 << QStringLiteral("دوبله گلوری · 3");
    }
    void audioLabels()
    {
        QFETCH(QString, label);
        QFETCH(int, index);
        QFETCH(QString, text);
        QCOMPARE(PlayerTexts::audioLabel(label, index), text);
    }

    void audioPicker_data()
    {
        QTest::addColumn<int>("own");
        QTest::addColumn<int>("labels");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("picker");
        using P = PlayerTexts::AudioPicker;
        // Offline, the three labels don't count: one own track leaves nothing to pick from.
        QTest::newRow("offline, several labels, one own track") << 1 << 3 << true << int(P::none);
        QTest::newRow("offline, two own tracks") << 2 << 3 << true << int(P::native);
        QTest::newRow("stream, one own track, two labels") << 1 << 2 << false << int(P::service);
        // When both the file and the labels offer a choice, the file's own tracks win.
        QTest::newRow("stream, two own tracks, two labels") << 2 << 2 << false << int(P::native);
        QTest::newRow("stream, no own tracks, one label") << 0 << 1 << false << int(P::none);
    }
    void audioPicker()
    {
        QFETCH(int, own);
        QFETCH(int, labels);
        QFETCH(bool, offline);
        QFETCH(int, picker);
        QCOMPARE(int(PlayerTexts::audioPicker(own, labels, offline)), picker);
    }

    void subtitleNames_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // For Persian the language name beats the track's title, under either code. The "eng" row
        // below keeps its title.
        QTest::newRow("per") << "per" << "Farsi SDH" << QStringLiteral("فارسی");
        QTest::newRow("fa") << "fa" << "" << QStringLiteral("فارسی");
        QTest::newRow("a title") << "eng" << "English SDH" << "English SDH";
        QTest::newRow("a language") << "eng" << "" << QStringLiteral("انگلیسی");
        // A code with no known name is shown as it is, and the general word for a subtitle serves
        // only when there is no code either.
        QTest::newRow("only a tag") << "xx" << "" << "xx";
        QTest::newRow("nothing") << "" << "" << QStringLiteral("زیرنویس");
    }
    void subtitleNames()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, name);
        MediaTrack track;
        track.id = 1;
        track.language = language;
        track.title = title;
        QCOMPARE(PlayerTexts::subtitleName(track), name);
    }
};

// The guiless main creates only a QCoreApplication, which is enough because nothing here opens a
// window.
QTEST_GUILESS_MAIN(TestPlayerTexts)
#include "tst_player_texts.moc"
