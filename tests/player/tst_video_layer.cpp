// The video layer on Qt Quick's OpenGL scene graph (under Xvfb with Mesa): a real clip shows as a
// picture, and filling the frame changes the picture without making a new render context.
#include "PlaybackEngine.h"
#include "TestMedia.h"
#include "VideoLayer.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::test;

namespace {

// The share of pixels in a column band that are not black.
double litShare(const QImage &image, int fromX, int toX)
{
    int lit = 0;
    int all = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = fromX; x < toX; x += 2) {
            const QColor c = image.pixelColor(x, y);
            lit += (c.red() + c.green() + c.blue()) > 60;
            ++all;
        }
    return all ? double(lit) / all : 0;
}

} // namespace

class TestVideoLayer : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void picture()
    {
        if (!TestMedia::available())
            QSKIP("ffmpeg is not installed");
        ClipSpec spec;
        spec.seconds = 6;
        const QString clip = TestMedia::make(m_dir.path(), spec);
        QVERIFY(!clip.isEmpty());

        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setColor(Qt::black);
        view.resize(640, 270);
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\nimport Mirvelta.Player\n"
                          "Item { VideoLayer { objectName: \"layer\"; anchors.fill: parent } }",
                          QUrl());
        auto *root = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        view.setContent(QUrl(), &component, root);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *layer = root->findChild<VideoLayer *>(QStringLiteral("layer"));
        QVERIFY(layer);

        PlaybackEngine::Options options;
        options.video = true;
        options.audio = false;
        PlaybackEngine engine(options);
        engine.openFile(clip);
        // Nothing loads until the layer has given the core a render context.
        QTest::qWait(300);
        QCOMPARE(engine.status(), PlaybackEngine::ItemStatus::unknown);
        layer->setProperty("engine", QVariant::fromValue(&engine));
        QVERIFY(QTest::qWaitFor([&] { return engine.status() != PlaybackEngine::ItemStatus::unknown; }, 15000));
        QCOMPARE(engine.status(), PlaybackEngine::ItemStatus::ready);
        engine.play(1.0);
        QVERIFY(QTest::qWaitFor([&] { return layer->framesRendered() > 3; }, 15000));
        QCOMPARE(layer->contextsCreated(), 1);

        // The 4:3 picture fits a wide frame with black bands at the sides.
        engine.pause();
        QTest::qWait(300);
        const QImage fitted = view.grabWindow();
        fitted.save(m_dir.filePath(QStringLiteral("fitted.png")));
        QVERIFY(litShare(fitted, 200, 440) > 0.5);
        QVERIFY(litShare(fitted, 0, 60) < 0.05);

        layer->setFill(true);
        QVERIFY(engine.fill());
        QTest::qWait(500);
        const QImage filled = view.grabWindow();
        if (!qEnvironmentVariableIsEmpty("MIRVELTA_SHOTS"))
            filled.save(qEnvironmentVariable("MIRVELTA_SHOTS") + QStringLiteral("/video-layer-filled.png")),
                fitted.save(qEnvironmentVariable("MIRVELTA_SHOTS") + QStringLiteral("/video-layer-fitted.png"));
        QVERIFY(litShare(filled, 0, 60) > 0.5);
        QCOMPARE(layer->contextsCreated(), 1);
    }
};

QTEST_MAIN(TestVideoLayer)
#include "tst_video_layer.moc"
