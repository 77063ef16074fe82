#pragma once
// What the shell's views need from outside QML: the wordmark image, the website setting, and the
// add-file command's request for the import panel.
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

namespace mirvelta {

class Shell : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The wordmark's address, or an empty URL when its resource is missing or does not read as an image.
    Q_PROPERTY(QUrl wordmark READ wordmark CONSTANT)

public:
    explicit Shell(QObject *parent = nullptr);
    // Gives an engine the images behind the wordmark's address.
    static void provideImages(QQmlEngine *engine);

    static QUrl wordmark();

    // The address in MIRVELTA_WEBSITE when it is an https URL with a host; empty otherwise.
    Q_INVOKABLE static QUrl websiteUrl();
    // The same rule on a given text (exposed for the views' tests).
    static QUrl websiteUrl(const QString &value);
    // Opens an https address with the desktop's handler; anything else is refused.
    Q_INVOKABLE static bool openWebsite(const QUrl &url);

    // Where the importer opens: the user's Videos folder when there is one, else home.
    Q_INVOKABLE static QUrl importFolder();

    // Asks the main view to present its file importer.
    Q_INVOKABLE void requestImportMedia();

signals:
    void importMediaRequested();
};

} // namespace mirvelta
