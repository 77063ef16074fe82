/*
 * Paints a thin progress bar whose lower corners follow a rounded frame. The setters ignore
 * unchanged values, otherwise they emit the one shared signal and request a repaint; paint()
 * derives all geometry afresh from the current size.
 */
#include "ProgressStrip.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace mirvelta {

ProgressStrip::ProgressStrip(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
}

void ProgressStrip::setFraction(qreal f)
{
    if (qFuzzyCompare(m_fraction, f))
        return;
    m_fraction = f;
    emit changed();
    update();
}

void ProgressStrip::setTrackColor(const QColor &c)
{
    if (m_track == c)
        return;
    m_track = c;
    emit changed();
    update();
}

void ProgressStrip::setFillColor(const QColor &c)
{
    if (m_fill == c)
        return;
    m_fill = c;
    emit changed();
    update();
}

void ProgressStrip::setCornerRadius(qreal r)
{
    if (qFuzzyCompare(m_radius, r))
        return;
    m_radius = r;
    emit changed();
    update();
}

void ProgressStrip::setFromRight(bool on)
{
    if (m_fromRight == on)
        return;
    m_fromRight = on;
    emit changed();
    update();
}

void ProgressStrip::paint(QPainter *painter)
{
    const qreal w = width(), h = height();
    if (w <= 0 || h <= 0)
        return;
    // The frame above the strip reaches far up; only its two bottom corners cut the strip.
    QPainterPath frame;
    // For radius 8 and height 4 the rectangle runs from -1012 to 4, so its upper corners stay far
    // outside the strip.
    frame.addRoundedRect(QRectF(0, h - 2 * m_radius - 1000, w, 2 * m_radius + 1000), m_radius, m_radius);
    QPainterPath strip;
    strip.addRect(QRectF(0, 0, w, h));
    const QPainterPath track = frame.intersected(strip);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(track, m_track);
    // NaN and both infinities count as 0, so they draw the track alone.
    const qreal f = std::isfinite(m_fraction) ? qBound<qreal>(0, m_fraction, 1) : 0;
    if (f <= 0)
        return;
    const qreal fw = w * f;
    QPainterPath fill;
    // At width 200 and fraction 0.25 the fill covers 150 to 200 from the right, or 0 to 50 from
    // the left.
    fill.addRect(m_fromRight ? QRectF(w - fw, 0, fw, h) : QRectF(0, 0, fw, h));
    painter->fillPath(track.intersected(fill), m_fill);
}

} // namespace mirvelta
