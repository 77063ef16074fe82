// The glass surface on the OpenGL scene graph (under Xvfb): with shaders it blurs what lies behind
// it, so a sharp edge in the backdrop shows softened through the glass and sharp beside it.
#include "OffscreenScene.h"

#include <QQuickWindow>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

class GlassGlTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL); }
    void blursTheBackdrop();
};

void GlassGlTest::blursTheBackdrop()
{
    OffscreenScene scene({400, 200});
    // Red on the left half, blue on the right, with the glass across the edge in the middle.
    QQuickItem *root = scene.load("import QtQuick\nimport Mirvelta.Design\n", R"(
    Row {
        id: backdrop
        Rectangle { width: 200; height: 200; color: "#ff0000" }
        Rectangle { width: 200; height: 200; color: "#0000ff" }
    }
    Glass { objectName: "glass"; x: 100; y: 60; width: 200; height: 80; radius: 40; backdrop: backdrop }
    )", {}, false);
    QVERIFY(root);
    auto *glass = scene.find("glass");
    QVERIFY(glass);
    QCOMPARE(scene.window().rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    QVERIFY(glass->property("blurs").toBool());

    QTest::qWait(200);
    const QImage image = scene.save(QStringLiteral("glass-gl"));
    const qreal scale = image.devicePixelRatio();
    const auto at = [&](int x, int y) { return image.pixelColor(int(x * scale), int(y * scale)); };
    // Beside the glass the edge stays sharp: pure red just left of it, pure blue just right.
    QVERIFY2(at(195, 20).blue() < 20 && at(195, 20).red() > 230, qPrintable(at(195, 20).name()));
    QVERIFY2(at(205, 20).red() < 20 && at(205, 20).blue() > 230, qPrintable(at(205, 20).name()));
    // Through the glass each side takes on the other's colour. The unblurred tint alone would
    // leave under 35 of the other channel.
    QVERIFY2(at(195, 100).blue() > 50, qPrintable(at(195, 100).name()));
    QVERIFY2(at(205, 100).red() > 50, qPrintable(at(205, 100).name()));
}

QTEST_MAIN(GlassGlTest)
#include "tst_glass_gl.moc"
