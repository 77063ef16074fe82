#pragma once
// One of our own symbols (Resources/Icons), tinted in one colour. Black in the drawing is ink and
// white is a cut-out, so symbols with knocked-out marks stay a single colour on any background.
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace mirvelta {

class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // A QFont weight; heavier weights draw thicker strokes.
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY weightChanged)
    Q_PROPERTY(bool mirror READ mirror WRITE setMirror NOTIFY mirrorChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY nameChanged)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    int weight() const { return m_weight; }
    void setWeight(int weight);
    bool mirror() const { return m_mirror; }
    void setMirror(bool mirror);
    bool isValid() const;

    void paint(QPainter *painter) override;

    // Whether a symbol points along the reading direction and so flips in a right-to-left layout.
    static bool isDirectional(const QString &name);
    static bool exists(const QString &name);
    // The tinted symbol at `pixels` × `pixels`; a null image when the symbol does not exist.
    static QImage render(const QString &name, int pixels, const QColor &color, int weight);

signals:
    void nameChanged();
    void colorChanged();
    void weightChanged();
    void mirrorChanged();

private:
    QString m_name;
    QColor m_color = Qt::white;
    int m_weight = 400;
    bool m_mirror = false;
};

} // namespace mirvelta
