/*
 * Draws a named SVG from the resources as a single-colour icon. paint() asks render() for a square
 * picture in device pixels; render() answers from a shared cache or rescales the strokes for the
 * weight, rasterises the drawing and replaces its colours with the tint. Property setters only
 * record the value, notify and request a repaint, so the work happens at the next paint.
 */
#include "SymbolIcon.h"

#include <QCache>
#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace mirvelta {

namespace {
QString pathFor(const QString &name) { return QStringLiteral(":/mirvelta/icons/%1.svg").arg(name); }

// Stroke widths of the drawings are for the regular weight; other weights scale them.
double strokeScale(int weight)
{
    if (weight <= 300)
        return 0.75;
    if (weight <= 400)
        return 0.9;
    if (weight <= 500)
        return 1.0;
    if (weight <= 600)
        return 1.15;
    return 1.3;
}

// Rewrites the stroke-width attributes in the SVG text and copies everything between the matches
// unchanged. A width of 2 at weight 600 becomes 2.3; at 500 it stays 2. A file that cannot be
// opened gives empty data, which render() turns into a null image.
QByteArray drawing(const QString &name, int weight)
{
    QFile file(pathFor(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString svg = QString::fromUtf8(file.readAll());
    static const QRegularExpression width(QStringLiteral("stroke-width=\"([0-9.]+)\""));
    const double scale = strokeScale(weight);
    QString out;
    qsizetype last = 0;
    for (auto it = width.globalMatch(svg); it.hasNext();) {
        const auto m = it.next();
        out += svg.mid(last, m.capturedStart() - last);
        out += QStringLiteral("stroke-width=\"%1\"").arg(m.captured(1).toDouble() * scale);
        last = m.capturedEnd();
    }
    out += svg.mid(last);
    return out.toUtf8();
}
} // namespace

SymbolIcon::SymbolIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SymbolIcon::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SymbolIcon::setWeight(int weight)
{
    if (m_weight == weight)
        return;
    m_weight = weight;
    emit weightChanged();
    update();
}

void SymbolIcon::setMirror(bool mirror)
{
    if (m_mirror == mirror)
        return;
    m_mirror = mirror;
    emit mirrorChanged();
    update();
}

bool SymbolIcon::isValid() const { return exists(m_name); }

// This only classifies the name; paint() goes by the mirror flag alone.
bool SymbolIcon::isDirectional(const QString &name)
{
    return name == QLatin1String("chevron.backward") || name == QLatin1String("chevron.forward")
        || name == QLatin1String("backward.end.fill") || name == QLatin1String("forward.end.fill");
}

bool SymbolIcon::exists(const QString &name) { return !name.isEmpty() && QFile::exists(pathFor(name)); }

QImage SymbolIcon::render(const QString &name, int pixels, const QColor &color, int weight)
{
    if (pixels <= 0 || !exists(name))
        return {};
    // The cost is counted in bytes: a 64 pixel icon takes 16384, so 256 of them fit.
    static QCache<QString, QImage> cache(4 * 1024 * 1024);
    // Everything that affects the pixels is in the key, including the tint's alpha.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(pixels).arg(color.rgba(), 0, 16).arg(weight);
    if (QImage *hit = cache.object(key))
        return *hit;

    QSvgRenderer renderer(drawing(name, weight));
    if (!renderer.isValid())
        return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has to end before the pixels are rewritten directly, hence the inner scope.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
    }
    // Ink is how dark and opaque a pixel is: black ink counts fully, white cuts it out.
    const QRgb tint = color.rgba();
    for (int y = 0; y < pixels; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < pixels; ++x) {
            const QRgb px = line[x];
            // Pixels are premultiplied, so opaque black gives 255 - 0 = 255, opaque white 255 -
            // 255 = 0, and half-transparent black about 128. Only red is read, as it stands for
            // the brightness of a grey drawing.
            const int ink = qMax(0, qAlpha(px) - qRed(px));
            const int a = ink * qAlpha(tint) / 255;
            // The image format is premultiplied, so each tint channel is scaled by the final
            // alpha.
            line[x] = qRgba(qRed(tint) * a / 255, qGreen(tint) * a / 255, qBlue(tint) * a / 255, a);
        }
    }
    // The cache owns this copy and may delete it at once if it costs more than the whole limit, so
    // the local image is returned instead.
    cache.insert(key, new QImage(image), int(image.sizeInBytes()));
    return image;
}

void SymbolIcon::paint(QPainter *painter)
{
    const qreal side = qMin(width(), height());
    if (side <= 0)
        return;
    // A side of 20 at a ratio of 1.5 is rendered at 30 pixels, which keeps the icon sharp on
    // scaled displays.
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage image = render(m_name, qCeil(side * dpr), m_color, m_weight);
    if (image.isNull())
        return;
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_mirror) {
        // Together these map x to width - x, so the centred target lands in the same place with
        // its content flipped.
        painter->translate(width(), 0);
        painter->scale(-1, 1);
    }
    painter->drawImage(target, image);
}

} // namespace mirvelta
