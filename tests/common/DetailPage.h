#pragma once
// The title page in a window of its own over a store, as the tests of the page and of its parts
// open it: the page's state, its items by name and clicks on them.
#include "DetailState.h"
#include "Library.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace mirvelta::test {

// The item and every item under it, parents before children.
inline QList<QQuickItem *> itemsUnder(QQuickItem *root)
{
    QList<QQuickItem *> items{root};
    for (qsizetype i = 0; i < items.size(); ++i)
        items += items.at(i)->childItems();
    return items;
}

class DetailPage {
public:
    // Shows the page of `title` at `size` once the window is exposed; `mirrored` lays it out
    // right to left, as the application's window does.
    bool open(Library *library, const Title &title, QSize size, bool mirrored = false)
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        const QString mirroring =
            mirrored ? QStringLiteral("; LayoutMirroring.enabled: true; LayoutMirroring.childrenInherit: true") : QString();
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQuick\nimport Mirvelta.Detail\nDetailView { width: %1; height: %2%3 }\n")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(mirroring)
                              .toUtf8(),
                          QUrl());
        page.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{"library", QVariant::fromValue(static_cast<QObject *>(library))}, {"title", QVariant::fromValue(title)}})));
        if (!page) {
            qWarning() << component.errorString();
            return false;
        }
        page->setParentItem(window->contentItem());
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Waits for the versions to arrive.
    bool loaded() const
    {
        if (QTest::qWaitFor([&] { return state()->loaded(); }, 5000))
            return true;
        qWarning() << "page not loaded:" << state()->failureText();
        return false;
    }

    void close()
    {
        page.reset();
        window.reset();
    }

    DetailState *state() const { return qobject_cast<DetailState *>(page->property("detail").value<QObject *>()); }

    QQuickItem *find(const QString &name, QQuickItem *under = nullptr) const
    {
        for (QQuickItem *item : itemsUnder(under ? under : page.get()))
            if (item->objectName() == name)
                return item;
        return nullptr;
    }

    // A click at the middle of the item, which must show.
    void click(QQuickItem *item)
    {
        QVERIFY(item && item->isVisible());
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // Declared first, so that it outlives the page it made.
    mutable QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> page;
};

} // namespace mirvelta::test
