#pragma once
// The scene of the tests of the navigation menu, the profile page and the pages of later
// subsystems: the shared offscreen scene with the store as `store` and any further objects as
// `property var`s.
#include "Library.h"
#include "OffscreenScene.h"

namespace mirvelta::test {

// The shell's scene: the store as `store`, and the modules of the window's pages imported.
class Scene : public OffscreenScene {
public:
    explicit Scene(QSize size = {1200, 800}) : OffscreenScene(size) {}

    QQuickItem *load(const QByteArray &body, QObject *store, const QVariantMap &properties = {})
    {
        QVariantMap initial = properties;
        initial.insert(QStringLiteral("store"), QVariant::fromValue(store));
        return OffscreenScene::load("import QtQuick\nimport Mirvelta.Design\nimport Mirvelta.App\nimport Mirvelta.Browse\n"
                                    "import Mirvelta.Detail\nimport Mirvelta.DownloadsUI\n",
                                    body, initial, true, "    property QtObject store\n");
    }

    // The palette's lime, allowing for antialiasing; white text on the dark surfaces.
    static bool isLime(const QColor &c) { return c.green() > 200 && c.red() > 140 && c.red() < 235 && c.blue() < 170; }
    static bool isWhite(const QColor &c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }
};

inline QString accessibleName(const QQuickItem *item)
{
    const QObject *attached = accessibleOf(item);
    return attached ? attached->property("name").toString() : QString();
}

// The rows of a picture test: drawn with the application's two faces, and with the system font
// alone (the test's cleanup puts the faces back).
inline void addFaceRows()
{
    QTest::addColumn<bool>("faces");
    QTest::newRow("faces") << true;
    QTest::newRow("system font") << false;
}
// Applies the row's faces; returns the ending of its pictures' names.
inline QString useRowFaces(bool faces)
{
    if (faces)
        return QString();
    Typography::overrideRegisteredFaces(QSet<QString>{});
    return QStringLiteral("-fallback");
}

} // namespace mirvelta::test
