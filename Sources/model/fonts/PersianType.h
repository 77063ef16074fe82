#pragma once
// The application's two font faces, registered with QFontDatabase for this process on first use.
// A face whose file is missing or does not register is simply absent; views then fall back to the
// system font of the same size and weight.
#include <QString>
#include <QStringList>

namespace mirvelta::PersianType {

inline constexpr char vazirmatnRegular[] = "Vazirmatn-Regular"; // body text
inline constexpr char estedadSemiBold[] = "Estedad-SemiBold";   // headings, badges and buttons

// The faces in registration order.
const QStringList &faces();
// The one mapping from a face name to the family and weight it registers as ("Vazirmatn" 400,
// "Estedad" 600); an unknown face gives an empty family and weight 400.
QString family(const QString &face);
int weight(const QString &face); // QFont::Weight value

// The faces that registered, in registration order; built once (thread-safe) from
// resourceFolder() and never changed. Needs a QGuiApplication.
const QStringList &registered();
bool isRegistered(const QString &face);

// Where registered() looks for "<face>.ttf": ":/Fonts" (embedded) unless changed before first use.
QString resourceFolder();
void setResourceFolder(const QString &folder);

// One registration pass over `folder`, not cached: the faces whose file exists and registered as
// their family.
QStringList registerFaces(const QString &folder);

} // namespace mirvelta::PersianType
