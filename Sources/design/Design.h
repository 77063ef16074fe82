#pragma once
// The shared design vocabulary as a QML singleton: the five colours, the typography rule over the
// two bundled faces (with the system-font fallback), the reduce-motion flag and the few text helpers
// the components need.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <optional>

namespace mirvelta {

namespace Typography {
inline constexpr char bodyFace[] = "Vazirmatn-Regular";
inline constexpr char headingFace[] = "Estedad-SemiBold";

// The faces that registered for the process (a test may pretend otherwise).
QSet<QString> registeredFaces();
// Replaces the registered set for tests; nothing restores the real one.
void overrideRegisteredFaces(std::optional<QSet<QString>> faces);

// The face at `pixelSize` when it registered, else the system font of that size: semibold in place
// of the heading face, regular in place of the body face (or `fallbackWeight` when given).
QFont font(const QString &face, qreal pixelSize, std::optional<int> fallbackWeight = std::nullopt);
// The system font at a size and weight, as the views that name the system font use it.
QFont systemFont(qreal pixelSize, int weight = QFont::Normal);
} // namespace Typography

class Design : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor panel READ panel CONSTANT)
    Q_PROPERTY(QColor rule READ rule CONSTANT)
    Q_PROPERTY(QColor quiet READ quiet CONSTANT)
    Q_PROPERTY(QColor lime READ lime CONSTANT)
    // The height of the band at the top of the window's content that the wordmark lies in. The
    // window keeps the desktop's own title bar, so the band is the top of the content itself, and
    // every page's top padding counts from under it.
    Q_PROPERTY(qreal wordmarkBand READ wordmarkBand CONSTANT)
    // The hover feedback of cards and rows: 0.15 s ease-out, none while reduce motion is on.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(int hoverDuration READ hoverDuration NOTIFY reduceMotionChanged)
    // The cubic ease-out curve as Easing.BezierSpline control points.
    Q_PROPERTY(QVariantList easeOut READ easeOut CONSTANT)
    // What glass surfaces blur behind them when the scene graph can (the page layer under the
    // window's floating controls); surfaces inside it, or without shaders, use the plain tint.
    Q_PROPERTY(QQuickItem *glassBackdrop READ glassBackdrop WRITE setGlassBackdrop NOTIFY glassBackdropChanged)
    // The shared set of series with a new episode (its `ids` notify only on a real change).
    Q_PROPERTY(QObject *episodeBadges READ episodeBadges CONSTANT)

public:
    explicit Design(QObject *parent = nullptr);

    static QColor ink() { return QColor::fromRgbF(0.055f, 0.064f, 0.063f, 1); }
    static QColor panel() { return QColor::fromRgbF(0.087f, 0.1f, 0.098f, 1); }
    static QColor rule() { return QColor::fromRgbF(1, 1, 1, 0.09f); }
    static QColor quiet() { return QColor::fromRgbF(0.62f, 0.66f, 0.64f, 1); }
    static QColor lime() { return QColor::fromRgbF(0.77f, 0.98f, 0.47f, 1); }
    static constexpr qreal wordmarkBand() { return 33; }

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    int hoverDuration() const { return m_reduceMotion ? 0 : 150; }
    QVariantList easeOut() const;

    // The typography rule for the two faces, and the system font where a view names it.
    Q_INVOKABLE QFont bodyFont(qreal size) const;
    Q_INVOKABLE QFont headingFont(qreal size) const;
    Q_INVOKABLE QFont faceFont(const QString &face, qreal size) const;
    Q_INVOKABLE QFont systemFont(qreal size, int weight = QFont::Normal) const;
    Q_INVOKABLE QFont monospacedFont(qreal size, int weight = QFont::Normal) const;
    Q_INVOKABLE bool hasFace(const QString &face) const;

    QQuickItem *glassBackdrop() const { return m_glassBackdrop; }
    QObject *episodeBadges() const;
    void setGlassBackdrop(QQuickItem *item);

    // Whether a symbol points along the reading direction (and so flips right to left).
    Q_INVOKABLE bool isDirectional(const QString &symbol) const;

    Q_INVOKABLE QString asciiDigits(const QString &text) const;
    Q_INVOKABLE QString timeLabel(double seconds) const;
    // U+2068 … U+2069 around a Latin run inside Persian text.
    Q_INVOKABLE QString isolate(const QString &text) const;
    // Whether an item is the ancestor given or lies anywhere under it (QML has no such call).
    Q_INVOKABLE bool within(QQuickItem *item, QQuickItem *ancestor) const
    {
        return item && ancestor && (item == ancestor || ancestor->isAncestorOf(item));
    }

    // The settings key of the reduce-motion flag.
    static constexpr char reduceMotionKey[] = "reduceMotion";

signals:
    void reduceMotionChanged();
    void glassBackdropChanged();

private:
    bool m_reduceMotion = false;
    QPointer<QQuickItem> m_glassBackdrop;
};

} // namespace mirvelta
