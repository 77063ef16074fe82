/*
 * Supplies QML with fonts, motion settings and small text helpers. Typography decides whether a
 * named face is registered and otherwise falls back to the platform's general font, and the Design
 * font methods are thin wrappers around it. The set of faces can be overridden for the whole
 * process, which changes the answers of both font and hasFace.
 */
#include "Design.h"

#include "EpisodeBadgeStore.h"
#include "Persian.h"
#include "SymbolIcon.h"
#include "PersianType.h"

#include <QFontDatabase>
#include <QSettings>

namespace mirvelta {

namespace {
// An absent value means the real registrations are used; an empty set is a valid override that
// makes every face missing. The static is created on first use and is not locked.
std::optional<QSet<QString>> &facesOverride()
{
    static std::optional<QSet<QString>> faces;
    return faces;
}
} // namespace

QSet<QString> Typography::registeredFaces()
{
    if (facesOverride())
        return *facesOverride();
    const QStringList &faces = PersianType::registered();
    return QSet<QString>(faces.begin(), faces.end());
}

void Typography::overrideRegisteredFaces(std::optional<QSet<QString>> faces) { facesOverride() = std::move(faces); }

QFont Typography::systemFont(qreal pixelSize, int weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // QFont does not accept a pixel size of zero or below, hence the lower bound: 13.6 becomes 14
    // and 0.3 becomes 1.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont Typography::font(const QString &face, qreal pixelSize, std::optional<int> fallbackWeight)
{
    // A registered face brings its own weight, so fallbackWeight has no effect on this path.
    if (registeredFaces().contains(face)) {
        QFont f(PersianType::family(face));
        f.setWeight(QFont::Weight(PersianType::weight(face)));
        f.setPixelSize(qMax(1, qRound(pixelSize)));
        return f;
    }
    // Without an explicit weight, a missing heading face still stands out as demi-bold, and other
    // faces become normal.
    const int weight = fallbackWeight.value_or(face == QLatin1String(headingFace) ? QFont::DemiBold : QFont::Normal);
    return systemFont(pixelSize, weight);
}

Design::Design(QObject *parent) : QObject(parent)
{
    // The stored preference is read once, at construction; the setter changes only the value in
    // memory.
    m_reduceMotion = QSettings().value(QLatin1String(reduceMotionKey), false).toBool();
}

void Design::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    emit reduceMotionChanged();
}

// A cubic Bézier as x, y pairs: control points (0, 0) and (0.58, 1), then the end point (1, 1). It
// starts fast and slows down.
QVariantList Design::easeOut() const { return {0.0, 0.0, 0.58, 1.0, 1.0, 1.0}; }

QFont Design::bodyFont(qreal size) const { return Typography::font(QLatin1String(Typography::bodyFace), size); }
QFont Design::headingFont(qreal size) const { return Typography::font(QLatin1String(Typography::headingFace), size); }
QFont Design::faceFont(const QString &face, qreal size) const { return Typography::font(face, size); }
QFont Design::systemFont(qreal size, int weight) const { return Typography::systemFont(size, weight); }

QFont Design::monospacedFont(qreal size, int weight) const
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

void Design::setGlassBackdrop(QQuickItem *item)
{
    if (m_glassBackdrop == item)
        return;
    m_glassBackdrop = item;
    emit glassBackdropChanged();
}

QObject *Design::episodeBadges() const
{
    EpisodeBadgeStore *store = &EpisodeBadgeStore::shared();
    // The one process-wide set: no engine may take it over.
    QQmlEngine::setObjectOwnership(store, QQmlEngine::CppOwnership);
    return store;
}

bool Design::isDirectional(const QString &symbol) const { return SymbolIcon::isDirectional(symbol); }

bool Design::hasFace(const QString &face) const { return Typography::registeredFaces().contains(face); }
QString Design::asciiDigits(const QString &text) const { return Persian::asciiDigits(text); }
QString Design::timeLabel(double seconds) const { return mirvelta::timeLabel(seconds); }
// Wraps the text in the Unicode first-strong isolate and its terminator, so that mixed
// right-to-left and left-to-right text does not reorder its surroundings.
QString Design::isolate(const QString &text) const { return QChar(0x2068) + text + QChar(0x2069); }

} // namespace mirvelta
