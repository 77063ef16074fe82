#pragma once
// The poster file a download stored in the offline folder, as a small thumbnail: read and decoded
// off the main thread, held in one process-wide cache so that scrolling the page or rebuilding a
// card never reads the file again.
#include "Async.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>

#include <optional>

namespace mirvelta {

namespace LocalPosterCache {
inline constexpr int capacity = 120;
inline constexpr int thumbnailPixels = 240;
// Keyed by the file's path exactly as given (no normalisation); one entry counts one. Main thread.
QCache<QString, QImage> &images();
// Reads and decodes one poster file on a worker thread; absent for a missing, unreadable or
// undecodable file.
QCoro::Task<std::optional<QImage>> decodeFile(QString path);
} // namespace LocalPosterCache

// The thumbnail of one poster file for a view. A new path cancels the load under way; a load that
// ends after its view left or changed its file is neither cached nor shown, and a miss keeps the
// picture already shown.
class LocalPosterLoader : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // A file URL; anything else counts as no poster file.
    Q_PROPERTY(QUrl localUrl READ localUrl WRITE setLocalUrl NOTIFY localUrlChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    explicit LocalPosterLoader(QObject *parent = nullptr);
    ~LocalPosterLoader() override;

    QUrl localUrl() const { return m_url; }
    void setLocalUrl(const QUrl &url);
    QImage image() const { return m_image; }
    bool hasImage() const { return !m_image.isNull(); }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void localUrlChanged();
    void imageChanged();

private:
    void restart();
    void setImage(const QImage &image);
    static QCoro::Task<void> run(QPointer<LocalPosterLoader> self, QString path, CancelToken token);

    QUrl m_url;
    QImage m_image;
    bool m_complete = false;
    KeyedTask m_task;
};

} // namespace mirvelta
