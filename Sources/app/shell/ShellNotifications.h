#pragma once
// The in-process notifications of the shell. There is one: "Mirvelta.ImportMedia", posted by the
// add-file command and observed by the main view, which then presents its file importer.
#include <QObject>
#include <QString>

namespace mirvelta {

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter &defaultCenter();
    // Delivered at once to every observer; posted with no object and no user info.
    void post(const QString &name);

signals:
    void posted(const QString &name);
};

inline const QString &importMediaNotification()
{
    static const QString name = QStringLiteral("Mirvelta.ImportMedia");
    return name;
}

} // namespace mirvelta
