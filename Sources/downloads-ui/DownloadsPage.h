#pragma once
// The downloads page's own state over the download queue and the offline library: the selected
// filter and what it shows, the summary line, the two pending confirmations and their messages,
// and the sizes of the offline files, worked out off the main thread by a task keyed by the list of
// their ids (drawing and the queue's ticks never read the disk).
#include "DownloadManager.h"
#include "Progress.h"

#include "Async.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace mirvelta {

namespace DownloadFilter {
Q_NAMESPACE
QML_ELEMENT
// In the order of the filter bar, the first on the leading side.
enum Filter { all, active, completed, stopped };
Q_ENUM_NS(Filter)

inline constexpr Filter allFilters[] = {all, active, completed, stopped};
// "all", "active", "completed", "stopped".
QString rawValue(Filter filter);
// Exactly one of the raw values, else absent.
std::optional<Filter> fromRawValue(const QString &text);
QString title(Filter filter);
// What the filter's empty block says.
QString emptyText(Filter filter);
} // namespace DownloadFilter

class DownloadsPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(mirvelta::DownloadManager *manager READ manager WRITE setManager NOTIFY managerChanged)
    // The offline library's list model: rows with an OfflineFile under the role "file".
    Q_PROPERTY(QAbstractItemModel *offline READ offline WRITE setOffline NOTIFY offlineChanged)
    Q_PROPERTY(QString offlineFolder READ offlineFolder WRITE setOfflineFolder NOTIFY offlineFolderChanged)
    Q_PROPERTY(mirvelta::DownloadFilter::Filter filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY contentChanged)
    Q_PROPERTY(int stoppedCount READ stoppedCount NOTIFY contentChanged)
    Q_PROPERTY(int offlineCount READ offlineCount NOTIFY contentChanged)
    Q_PROPERTY(bool hasAnyContent READ hasAnyContent NOTIFY contentChanged)
    // "firstUse", "empty" or "list": which block the content shows.
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(bool showsActive READ showsActive NOTIFY contentChanged)
    Q_PROPERTY(bool showsStopped READ showsStopped NOTIFY contentChanged)
    Q_PROPERTY(bool showsFiles READ showsFiles NOTIFY contentChanged)
    Q_PROPERTY(bool showsSectionLine READ showsSectionLine NOTIFY contentChanged)
    Q_PROPERTY(QString storageSummary READ storageSummary NOTIFY contentChanged)
    Q_PROPERTY(qint64 completedBytesTotal READ completedBytesTotal NOTIFY sizesChanged)
    // File id (lower case, without braces) to size in bytes.
    Q_PROPERTY(QVariantMap resolvedFileSizes READ resolvedFileSizesValue NOTIFY sizesChanged)
    Q_PROPERTY(QVariant pendingCancelItem READ pendingCancelItem WRITE setPendingCancelItem NOTIFY pendingCancelItemChanged)
    Q_PROPERTY(QVariant pendingDeleteFile READ pendingDeleteFile WRITE setPendingDeleteFile NOTIFY pendingDeleteFileChanged)
    Q_PROPERTY(QString cancelMessage READ cancelMessage NOTIFY pendingCancelItemChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY pendingDeleteFileChanged)

public:
    // Above this many received bytes a cancellation asks first.
    static constexpr qint64 confirmCancelAbove = 10'485'760;

    explicit DownloadsPageState(QObject *parent = nullptr);
    ~DownloadsPageState() override;

    DownloadManager *manager() const { return m_manager; }
    void setManager(DownloadManager *manager);
    QAbstractItemModel *offline() const { return m_offline; }
    void setOffline(QAbstractItemModel *offline);
    QString offlineFolder() const { return m_folder; }
    void setOfflineFolder(const QString &folder);
    DownloadFilter::Filter filter() const { return m_filter; }
    void setFilter(DownloadFilter::Filter filter);

    int activeCount() const;
    int stoppedCount() const;
    int offlineCount() const;
    bool hasAnyContent() const;
    QString content() const;
    bool showsActive() const;
    bool showsStopped() const;
    bool showsFiles() const;
    bool showsSectionLine() const;
    QString storageSummary() const;
    // Every active download, then every stopped one, as far as the filter shows them.
    QList<DownloadItemSnapshot> visibleTransfers() const;
    QList<OfflineFile> offlineFiles() const;

    qint64 completedBytesTotal() const { return m_total; }
    const QHash<QUuid, qint64> &resolvedFileSizes() const { return m_sizes; }
    QVariantMap resolvedFileSizesValue() const;
    // Runs of the size task that applied their result.
    int sizeRunsApplied() const { return m_sizeRuns; }

    QVariant pendingCancelItem() const { return m_pendingCancel; }
    void setPendingCancelItem(const QVariant &item);
    QVariant pendingDeleteFile() const { return m_pendingDelete; }
    void setPendingDeleteFile(const QVariant &file);
    QString cancelMessage() const;
    QString deleteMessage() const;

    static bool cancelNeedsConfirmation(const DownloadRecord &record);
    // The size a completed card is given: the entry's own size whatever its value, else the one
    // the size task found, else none.
    std::optional<qint64> resolvedSize(const OfflineFile &file) const;

    void classBegin() override { m_complete = false; }
    void componentComplete() override;

    // For QML.
    // The count badge of a filter, 0 for none.
    Q_INVOKABLE int filterCount(int filter) const;
    Q_INVOKABLE QString filterTitle(int filter) const;
    Q_INVOKABLE QString filterEmptyText(int filter) const;
    // Null when the card shows no size.
    Q_INVOKABLE QVariant resolvedSizeFor(const QVariant &file) const;
    // A transfer card's cancel: at once, or through the confirmation when much is already received.
    Q_INVOKABLE void requestCancel(const QVariant &item);
    // The confirmation's destructive button: cancels the stored download and closes.
    Q_INVOKABLE void confirmCancel();
    Q_INVOKABLE void pause(const QVariant &item);
    Q_INVOKABLE void resume(const QVariant &item);

signals:
    void managerChanged();
    void offlineChanged();
    void offlineFolderChanged();
    void filterChanged();
    void contentChanged();
    void sizesChanged();
    void pendingCancelItemChanged();
    void pendingDeleteFileChanged();

private:
    void watchOfflineRows();
    void startSizeTask();
    static QCoro::Task<void> runSizeTask(QPointer<DownloadsPageState> self, QList<OfflineFile> files, QString folder,
                                         CancelToken token);

    QPointer<DownloadManager> m_manager;
    QPointer<QAbstractItemModel> m_offline;
    QList<QMetaObject::Connection> m_managerLinks;
    QList<QMetaObject::Connection> m_offlineLinks;
    QString m_folder;
    DownloadFilter::Filter m_filter = DownloadFilter::all;
    qint64 m_total = 0;
    QHash<QUuid, qint64> m_sizes;
    int m_sizeRuns = 0;
    QVariant m_pendingCancel;
    QVariant m_pendingDelete;
    bool m_complete = true; // false while QML is still setting the properties
    KeyedTask m_sizeTask;
};

} // namespace mirvelta
