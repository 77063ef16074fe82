#pragma once
// Posters, backdrops and episode stills for the demo catalogue, drawn once and kept on disk.
#include "DemoCatalog.h"

#include <QImage>
#include <QMutex>
#include <QString>

namespace mirvelta::demo {

class DemoArt {
public:
    enum class Kind { poster, backdrop, still };

    explicit DemoArt(QString folder);

    static QSize sizeOf(Kind kind);
    static QImage render(const DemoTitle &title, Kind kind, int season = 0, int episode = 0);

    // The JPEG bytes of one picture, drawn on first use and cached under the folder. Empty for an
    // unknown name. Safe to call from any thread.
    QByteArray jpeg(const DemoCatalog &catalog, Kind kind, const QString &fileName);

private:
    QString m_folder;
    QMutex m_lock;
};

} // namespace mirvelta::demo
