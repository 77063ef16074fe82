#pragma once
// The resume bar of a card, drawn to fit the card's rounded corners.
#include <QColor>
#include <QQmlEngine>
#include <QQuickPaintedItem>

namespace mirvelta {

// A strip of the bottom edge of a rounded frame: a track and a fill from the leading edge, cut to
// the frame's corners (the resume bar of a card).
class ProgressStrip : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal fraction READ fraction WRITE setFraction NOTIFY changed)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY changed)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
    // The frame's corner radius and its height above the strip's bottom edge.
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY changed)
    Q_PROPERTY(bool fromRight READ fromRight WRITE setFromRight NOTIFY changed)

public:
    explicit ProgressStrip(QQuickItem *parent = nullptr);
    qreal fraction() const { return m_fraction; }
    void setFraction(qreal f);
    QColor trackColor() const { return m_track; }
    void setTrackColor(const QColor &c);
    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &c);
    qreal cornerRadius() const { return m_radius; }
    void setCornerRadius(qreal r);
    bool fromRight() const { return m_fromRight; }
    void setFromRight(bool on);
    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    qreal m_fraction = 0;
    QColor m_track = QColor(0, 0, 0, 166);
    QColor m_fill = Qt::green;
    qreal m_radius = 0;
    bool m_fromRight = false;
};

} // namespace mirvelta
