/*
 * Draws the demo's pictures from a title's colours and texts and hands them out as JPEG bytes. A
 * request enters through jpeg(), which turns a file name into a title, a season and an episode,
 * looks for a stored picture and otherwise calls render(). The scene is painted first, then a dark
 * fade, then the text, so that the words stay readable. The random numbers are seeded from the
 * title's key, which makes a picture repeatable. One lock covers the lookup, the drawing and the
 * storing.
 */
#include "DemoArt.h"

#include <QBuffer>
#include <QImageReader>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>

#include <cmath>

namespace mirvelta::demo {

namespace {

// A small deterministic generator, so that every run draws the same pictures.
class Dice {
public:
    // Folds each UTF-16 unit of the seed into the state, so both the characters and their order
    // matter.
    explicit Dice(const QString &seed)
    {
        for (QChar c : seed)
            m_state = (m_state ^ c.unicode()) * 1099511628211ULL;
    }
    double next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        // The remainder is at most 1000002, so the result lies in 0 to just below 1. Callers rely
        // on that: int(next() * 4) gives 0 to 3 and never 4.
        return double(m_state % 1000003) / 1000003.0;
    }
    double between(double lo, double hi) { return lo + (hi - lo) * next(); }

private:
    quint64 m_state = 1469598103934665603ULL;
};

QString family(const QString &wanted)
{
    // Falls back to a named family, so the choice is made here and not by Qt's own font matching.
    return QFontDatabase::families().contains(wanted) ? wanted : QStringLiteral("DejaVu Sans");
}

QFont font(const QString &wanted, double pixelSize, int weight)
{
    QFont f(family(wanted));
    f.setPixelSize(int(pixelSize));
    f.setWeight(QFont::Weight(weight));
    return f;
}

// All shapes draw from one sequence of numbers, so adding, removing or moving a draw changes
// everything painted after it.
void scenery(QPainter &p, const DemoTitle &t, const QRectF &r, Dice &dice)
{
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, t.base.lighter(135));
    sky.setColorAt(0.55, t.base);
    sky.setColorAt(1, t.base.darker(260));
    p.fillRect(r, sky);

    // A sun or a moon.
    const QPointF centre(r.left() + r.width() * dice.between(0.2, 0.8), r.top() + r.height() * dice.between(0.18, 0.42));
    // Scaled by the shorter side so that it suits both shapes: on a 600 by 900 poster the radius
    // is between 84 and 144.
    const double radius = std::min(r.width(), r.height()) * dice.between(0.14, 0.24);
    QRadialGradient glow(centre, radius * 3.2);
    QColor halo = t.accent;
    halo.setAlphaF(0.35);
    glow.setColorAt(0, halo);
    // Fades to the same colour at zero alpha, so the halo keeps its tint to the rim.
    halo.setAlphaF(0);
    glow.setColorAt(1, halo);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius * 3.2, radius * 3.2);
    p.setBrush(t.accent);
    p.drawEllipse(centre, radius, radius);

    // Three ridges of hills, darker towards the front.
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath ridge;
        // The ridges start at 52, 64 and 76 percent of the height, which is 468, 576 and 684 on a
        // poster. Later ones cover the feet of earlier ones.
        const double baseY = r.top() + r.height() * (0.52 + 0.12 * layer);
        ridge.moveTo(r.left(), r.bottom());
        ridge.lineTo(r.left(), baseY);
        const int peaks = 3 + int(dice.next() * 4);
        for (int i = 1; i <= peaks; ++i) {
            const double x = r.left() + r.width() * i / peaks;
            const double y = baseY - r.height() * dice.between(0.02, 0.16);
            // The control point lies midway between two ends and above them, which makes one
            // rounded hill. A quadratic curve does not reach its control point, so hills stay
            // lower than y suggests.
            ridge.quadTo(QPointF(x - r.width() / peaks / 2, y), QPointF(x, baseY - r.height() * 0.02 * dice.next()));
        }
        ridge.lineTo(r.right(), r.bottom());
        ridge.closeSubpath();
        QColor c = t.base.darker(170 + 70 * layer);
        c.setAlphaF(0.92);
        p.setBrush(c);
        p.drawPath(ridge);
    }

    // A few thin accent lines for texture.
    QColor line = t.accent;
    line.setAlphaF(0.18);
    p.setPen(QPen(line, std::max(1.0, r.width() / 400)));
    for (int i = 0; i < 5; ++i) {
        const double y = r.top() + r.height() * dice.between(0.05, 0.5);
        p.drawLine(QPointF(r.left() + r.width() * dice.between(0, 0.4), y),
                   QPointF(r.left() + r.width() * dice.between(0.6, 1), y));
    }
}

void shade(QPainter &p, const QRectF &r, double from)
{
    // Above the starting point the gradient keeps its first, transparent colour, so filling the
    // whole rectangle darkens only the lower part.
    QLinearGradient g(QPointF(0, r.top() + r.height() * from), r.bottomLeft());
    g.setColorAt(0, QColor(0, 0, 0, 0));
    g.setColorAt(1, QColor(0, 0, 0, 215));
    p.fillRect(r, g);
}

} // namespace

DemoArt::DemoArt(QString folder) : m_folder(std::move(folder)) {}

QSize DemoArt::sizeOf(Kind kind)
{
    // Backdrops as wide as the home banner asks of a full-width window, so that the demo's banner
    // shows them rather than the poster.
    return kind == Kind::poster ? QSize(600, 900) : kind == Kind::backdrop ? QSize(1920, 1080) : QSize(640, 360);
}

QImage DemoArt::render(const DemoTitle &t, Kind kind, int season, int episode)
{
    const QSize size = sizeOf(kind);
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r(QPointF(0, 0), QSizeF(size));
    // For the key "x" the seeds are "x" for the poster, "x/wide" for the backdrop and "x/wide/1/2"
    // for the still of season 1, episode 2, so each gets its own scene.
    Dice dice(t.key + (kind == Kind::poster ? QString() : QStringLiteral("/wide")) +
              (season ? QStringLiteral("/%1/%2").arg(season).arg(episode) : QString()));
    scenery(p, t, r, dice);

    if (kind == Kind::poster) {
        shade(p, r, 0.45);
        const QRectF textBox(r.left() + 40, r.top() + r.height() * 0.58, r.width() - 80, r.height() * 0.38);
        p.setPen(QColor(255, 255, 255, 235));
        p.setFont(font(QStringLiteral("Estedad"), 44, 600));
        QRectF fa = textBox;
        fa.setHeight(80);
        p.drawText(fa, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, t.faTitle);
        p.setFont(font(QStringLiteral("DejaVu Sans"), 40, QFont::Bold));
        // Placed below the Persian title's box: on a 900 high poster that box ends at 602, this
        // one runs from 616 to 766, and the year starts at 830.
        QRectF en(textBox.left(), fa.bottom() + 14, textBox.width(), 150);
        p.drawText(en, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, t.title.toUpper());
        p.setPen(t.accent.lighter(120));
        p.setFont(font(QStringLiteral("DejaVu Sans"), 24, QFont::Normal));
        p.drawText(QRectF(textBox.left(), r.bottom() - 70, textBox.width(), 40), Qt::AlignHCenter, t.year);
    } else if (kind == Kind::still) {
        shade(p, r, 0.5);
        p.setPen(QColor(255, 255, 255, 220));
        p.setFont(font(QStringLiteral("DejaVu Sans"), 26, QFont::Bold));
        p.drawText(r.adjusted(24, 0, -24, -20), Qt::AlignLeft | Qt::AlignBottom,
                   QStringLiteral("S%1 · E%2").arg(season).arg(episode));
    }
    p.end();
    return image;
}

QByteArray DemoArt::jpeg(const DemoCatalog &catalog, Kind kind, const QString &fileName)
{
    // The name becomes the last part of a path under the folder, so a slash is refused before
    // anything else is done with it.
    if (!fileName.endsWith(QLatin1String(".jpg")) || fileName.contains(QLatin1Char('/')))
        return {};
    QString stem = fileName.chopped(4);
    int season = 0;
    int episode = 0;
    if (kind == Kind::still) {
        // "<key>-s<season>e<episode>"
        const int dash = int(stem.lastIndexOf(QLatin1String("-s")));
        if (dash < 0)
            return {};
        const QString code = stem.mid(dash + 2);
        const int e = int(code.indexOf(QLatin1Char('e')));
        bool okS = false;
        bool okE = false;
        season = code.left(e).toInt(&okS);
        episode = code.mid(e + 1).toInt(&okE);
        // Without an "e" the index is -1. The calls above accept that, so one test here can cover
        // all the ways to be malformed.
        if (e < 0 || !okS || !okE)
            return {};
        stem = stem.left(dash);
    }
    const DemoTitle *t = catalog.find(stem);
    if (!t)
        return {};
    const QString sub = kind == Kind::poster ? QStringLiteral("posters") : kind == Kind::backdrop ? QStringLiteral("backdrops") : QStringLiteral("stills");
    const QString path = m_folder + QLatin1Char('/') + sub + QLatin1Char('/') + fileName;

    // Held until the return, so two requests for the same new picture do not both draw and write
    // it.
    QMutexLocker locker(&m_lock);
    QFile cached(path);
    if (cached.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = cached.readAll();
        // A picture an older demo drew at another size is drawn again.
        QBuffer probe;
        probe.setData(bytes);
        // An empty or unreadable file fails this test too and is replaced below.
        if (!bytes.isEmpty() && QImageReader(&probe).size() == sizeOf(kind))
            return bytes;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    render(*t, kind, season, episode).save(&buffer, "JPG", 86);
    QDir().mkpath(m_folder + QLatin1Char('/') + sub);
    // The file is replaced only on commit, so an interrupted write leaves no half picture. If
    // storing fails, the bytes are still returned and the next request draws again.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(bytes);
        out.commit();
    }
    return bytes;
}

} // namespace mirvelta::demo
