#pragma once
// One offscreen window with one QML scene, laid out right to left like the application's window,
// for the tests of the design kit and of the shell's pages. The scene's root item gets the given
// properties; each test may write what it drew as a PNG in the build folder (MIRVELTA_SCREENS_DIR).
#include "Design.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

namespace mirvelta::test {

class OffscreenScene {
public:
    explicit OffscreenScene(QSize size)
    {
        m_window.resize(size);
        m_window.setColor(Design::ink());
    }
    ~OffscreenScene() { delete m_root; }
    OffscreenScene(const OffscreenScene &) = delete;
    OffscreenScene &operator=(const OffscreenScene &) = delete;

    // `body` goes inside a root Item (mirrored when `rightToLeft`) after the `imports`; each of
    // `properties` not declared in `declarations` becomes a `property var` with that initial value.
    QQuickItem *load(const QByteArray &imports, const QByteArray &body, const QVariantMap &properties = {},
                     bool rightToLeft = true, const QByteArray &declarations = {})
    {
        QByteArray declared = declarations;
        for (auto it = properties.begin(); it != properties.end(); ++it)
            if (!declarations.contains(" " + it.key().toUtf8() + "\n"))
                declared += "    property var " + it.key().toUtf8() + "\n";
        const QByteArray mirrored = rightToLeft ? "true" : "false";
        const QByteArray qml = imports + "Item {\n    id: root\n    anchors.fill: parent\n"
                               "    LayoutMirroring.enabled: " + mirrored + "\n"
                               "    LayoutMirroring.childrenInherit: true\n" + declared + body + "\n}\n";
        // The application's text direction too, so that text without a strong direction of its own
        // (a star and a number) orders as it does in the application's window.
        QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        QQmlComponent component(&m_engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/scene.qml")));
        // In the window before its bindings complete, so that `parent` is the window's content.
        QObject *object = component.beginCreate(m_engine.rootContext());
        if (!object) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        m_root = qobject_cast<QQuickItem *>(object);
        m_root->setParentItem(m_window.contentItem());
        component.setInitialProperties(object, properties);
        component.completeCreate();
        if (!component.errors().isEmpty())
            qWarning().noquote() << component.errorString();
        m_window.show();
        if (!QTest::qWaitForWindowExposed(&m_window))
            qWarning() << "the window was not exposed";
        return m_root;
    }

    // Searched through the visual tree as well as the object tree: the delegates of a repeater or
    // a view have an item parent but no object parent.
    template <class T = QQuickItem> T *find(const QString &name) const
    {
        for (QObject *object : everything())
            if (object->objectName() == name)
                if (T *t = qobject_cast<T *>(object))
                    return t;
        return nullptr;
    }

    // Every item of that name (the delegates of a repeater or grid), in tree order.
    QList<QQuickItem *> findAll(const QString &name) const
    {
        QList<QQuickItem *> items;
        for (QObject *object : everything())
            if (object->objectName() == name)
                if (auto *item = qobject_cast<QQuickItem *>(object))
                    items.append(item);
        return items;
    }

    // A click at the middle of the item, as the pointer would make it.
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(&m_window, button, Qt::NoModifier, centre(item).toPoint());
        QCoreApplication::processEvents();
    }
    void clickAt(QPoint point)
    {
        QTest::mouseClick(&m_window, Qt::LeftButton, Qt::NoModifier, point);
        QCoreApplication::processEvents();
    }
    // The pointer enters the item from outside it: a move to where the pointer already is (the
    // last test left it there) is no move at all.
    void hover(QQuickItem *item)
    {
        const QRectF area = inWindow(item);
        QTest::mouseMove(&m_window, QPoint(int(area.right()) + 2, int(area.bottom()) + 2));
        QTest::mouseMove(&m_window, area.center().toPoint());
    }
    void key(Qt::Key key)
    {
        QTest::keyClick(&m_window, key);
        QCoreApplication::processEvents();
    }

    static QRectF inWindow(const QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    static QPointF centre(const QQuickItem *item) { return inWindow(item).center(); }

    // Whether the item and all its ancestors are visible and it is not fully transparent.
    static bool shows(const QQuickItem *item)
    {
        for (const QQuickItem *i = item; i; i = i->parentItem())
            if (!i->isVisible() || i->opacity() <= 0)
                return false;
        return item != nullptr;
    }

    QImage grab()
    {
        QCoreApplication::processEvents();
        return m_window.grabWindow();
    }

    // Writes the window's picture for people to look at and returns it for the test to read;
    // `settleMs` lets animations that just started finish first.
    QImage save(const QString &name, int settleMs = 0)
    {
        if (settleMs > 0)
            QTest::qWait(settleMs);
        const QImage image = grab();
        QDir().mkpath(QStringLiteral(MIRVELTA_SCREENS_DIR));
        if (!image.save(QStringLiteral(MIRVELTA_SCREENS_DIR "/%1.png").arg(name)))
            qWarning() << "the picture was not written:" << name;
        return image;
    }

    // How many pixels of `image` inside an item's rectangle satisfy `test`.
    template <class Test> static int pixelsIn(const QImage &image, const QQuickItem *item, Test test)
    {
        const qreal scale = image.devicePixelRatio();
        const QRect area = QRectF(inWindow(item).topLeft() * scale, inWindow(item).size() * scale).toAlignedRect()
                               .intersected(image.rect());
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += test(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    }

    QQuickWindow &window() { return m_window; }
    QQmlEngine &engine() { return m_engine; }
    QQuickItem *root() const { return m_root; }

private:
    // The root and everything under it, each once, parents before children.
    QList<QObject *> everything() const
    {
        QList<QObject *> out;
        if (!m_root)
            return out;
        QSet<QObject *> seen;
        QList<QObject *> queue{m_root};
        while (!queue.isEmpty()) {
            QObject *object = queue.takeFirst();
            if (seen.contains(object))
                continue;
            seen.insert(object);
            out.append(object);
            queue.append(object->children());
            if (auto *item = qobject_cast<QQuickItem *>(object))
                for (QQuickItem *child : item->childItems())
                    queue.append(child);
        }
        return out;
    }

    QQmlEngine m_engine;
    QQuickWindow m_window;
    QQuickItem *m_root = nullptr;
};

// The item's `Accessible` attached object (parented to the item); null when none was made.
inline QObject *accessibleOf(const QQuickItem *item)
{
    for (QObject *child : item->findChildren<QObject *>(Qt::FindDirectChildrenOnly))
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    return nullptr;
}

} // namespace mirvelta::test
