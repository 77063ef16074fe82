/*
 * Holds the state behind the downloads page: the chosen filter, what the page shows under it, the
 * sizes of offline files, and the items awaiting a confirmation. Transfers come from the manager's
 * two models and files from the offline model; changes in either raise contentChanged, and the
 * answers are computed afresh from the live counts. File sizes are the exception: startSizeTask()
 * reads them on a pool thread and runSizeTask() stores the outcome in m_sizes and m_total.
 * Cancelling goes through requestCancel(), which either acts at once or parks the item for
 * confirmCancel().
 */
#include "DownloadsPage.h"

#include "DownloadFormat.h"
#include "Persian.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace mirvelta {

namespace DownloadFilter {

QString rawValue(Filter filter)
{
    switch (filter) {
    case all: return QStringLiteral("all");
    case active: return QStringLiteral("active");
    case completed: return QStringLiteral("completed");
    case stopped: return QStringLiteral("stopped");
    }
    return QStringLiteral("all");
}

std::optional<Filter> fromRawValue(const QString &text)
{
    // Searches through rawValue(), so the two directions cannot drift apart; a new filter needs an
    // entry in allFilters and a case there. The match is exact, including letter case.
    for (Filter f : allFilters)
        if (rawValue(f) == text)
            return f;
    return std::nullopt;
}

QString title(Filter filter)
{
    switch (filter) {
    case all: return QStringLiteral("همه");
    case active: return QStringLiteral("در حال دانلود");
    case completed: return QStringLiteral("تکمیل‌شده");
    case stopped: return QStringLiteral("متوقف");
    }
    return {};
}

QString emptyText(Filter filter)
{
    switch (filter) {
    case all: return QStringLiteral("موردی وجود ندارد.");
    case active: return QStringLiteral("در حال حاضر دانلود فعالی وجود ندارد.");
    case completed: return QStringLiteral("هنوز فایل تکمیل‌شده‌ای وجود ندارد.");
    case stopped: return QStringLiteral("دانلود متوقف یا ناموفقی وجود ندارد.");
    }
    return {};
}

} // namespace DownloadFilter

namespace {

QString isolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

// The one text form of an id here, used both in the size task's key and as the keys of the map
// given to QML.
QString idText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toLower(); }

struct SizeResult {
    QHash<QUuid, qint64> sizes;
    qint64 total = 0;
};

// Reads the sizes on a pool thread; the copy of the list is all it shares.
QFuture<SizeResult> readSizes(QList<OfflineFile> files, QString folder)
{
    // Shared because the pool stores the job as a std::function, which must be copyable, while
    // QPromise can only be moved.
    auto promise = std::make_shared<QPromise<SizeResult>>();
    QFuture<SizeResult> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, files = std::move(files), folder = std::move(folder)] {
        SizeResult result;
        for (const OfflineFile &file : files) {
            // A file whose size can't be found, or is below 1, gets no entry, so resolvedSize()
            // reports it as unknown instead of zero.
            const std::optional<qint64> size = file.resolvedFileSize(folder);
            if (!size || *size < 1)
                continue;
            result.sizes.insert(file.id, *size);
            result.total += *size;
        }
        promise->addResult(result);
        promise->finish();
    });
    return future;
}

} // namespace

DownloadsPageState::DownloadsPageState(QObject *parent) : QObject(parent), m_folder(offlineFolderPath()) {}

DownloadsPageState::~DownloadsPageState() { m_sizeTask.cancel(); }

void DownloadsPageState::componentComplete()
{
    // Until this is set startSizeTask() returns at once, so setting the model and folder
    // beforehand starts no reads. The call below then makes one read for whatever they were left
    // at.
    m_complete = true;
    startSizeTask();
}

void DownloadsPageState::setManager(DownloadManager *manager)
{
    if (m_manager == manager)
        return;
    // The old manager's models must be let go first, or their changes would go on raising
    // contentChanged for a page that no longer shows them.
    for (const auto &link : std::as_const(m_managerLinks))
        disconnect(link);
    m_managerLinks.clear();
    m_manager = manager;
    if (manager) {
        // Count changes are enough for content() and storageSummary(), which take nothing but
        // counts from these two models.
        for (DownloadListModel *model : {manager->activeModel(), manager->stoppedModel()})
            m_managerLinks << connect(model, &DownloadListModel::countChanged, this, &DownloadsPageState::contentChanged);
    }
    emit managerChanged();
    emit contentChanged();
}

void DownloadsPageState::setOffline(QAbstractItemModel *offline)
{
    if (m_offline == offline)
        return;
    for (const auto &link : std::as_const(m_offlineLinks))
        disconnect(link);
    m_offlineLinks.clear();
    m_offline = offline;
    // Must follow the assignment above, since it connects to whatever m_offline now holds.
    watchOfflineRows();
    emit offlineChanged();
    emit contentChanged();
    startSizeTask();
}

void DownloadsPageState::setOfflineFolder(const QString &folder)
{
    if (m_folder == folder)
        return;
    m_folder = folder;
    emit offlineFolderChanged();
    // The same ids in another folder are other files.
    m_sizeTask.cancel();
    // The run's key is made of file ids alone and would be the same for the new folder. That is
    // why the old run is cancelled before this asks again.
    startSizeTask();
}

void DownloadsPageState::watchOfflineRows()
{
    if (!m_offline)
        return;
    // Any change of rows may change the list of ids (added, removed, moved, replaced); the key
    // decides whether the sizes are read again.
    const auto changed = [this] {
        emit contentChanged();
        startSizeTask();
    };
    m_offlineLinks << connect(m_offline, &QAbstractItemModel::rowsInserted, this, changed)
                   << connect(m_offline, &QAbstractItemModel::rowsRemoved, this, changed)
                   << connect(m_offline, &QAbstractItemModel::rowsMoved, this, changed)
                   << connect(m_offline, &QAbstractItemModel::modelReset, this, changed)
                   << connect(m_offline, &QAbstractItemModel::dataChanged, this, changed);
}

void DownloadsPageState::setFilter(DownloadFilter::Filter filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    emit filterChanged();
    emit contentChanged();
}

int DownloadsPageState::activeCount() const { return m_manager ? m_manager->activeModel()->count() : 0; }

int DownloadsPageState::stoppedCount() const { return m_manager ? m_manager->stoppedModel()->count() : 0; }

int DownloadsPageState::offlineCount() const { return m_offline ? m_offline->rowCount() : 0; }

bool DownloadsPageState::hasAnyContent() const { return activeCount() > 0 || stoppedCount() > 0 || offlineCount() > 0; }

bool DownloadsPageState::showsActive() const
{
    return m_filter == DownloadFilter::all || m_filter == DownloadFilter::active;
}

bool DownloadsPageState::showsStopped() const
{
    return m_filter == DownloadFilter::all || m_filter == DownloadFilter::stopped;
}

bool DownloadsPageState::showsFiles() const
{
    return m_filter == DownloadFilter::all || m_filter == DownloadFilter::completed;
}

// "firstUse" means nothing exists at all, whatever the filter; "empty" means something exists but
// the filter hides it. With 2 active transfers and nothing else, the stopped filter gives "empty",
// while all and active give "list".
QString DownloadsPageState::content() const
{
    if (!hasAnyContent())
        return QStringLiteral("firstUse");
    const int transfers = (showsActive() ? activeCount() : 0) + (showsStopped() ? stoppedCount() : 0);
    if (transfers == 0 && !(showsFiles() && offlineCount() > 0))
        return QStringLiteral("empty");
    return QStringLiteral("list");
}

bool DownloadsPageState::showsSectionLine() const
{
    // The line separates transfers from files, so it needs both kinds present and the one filter
    // that shows both.
    return m_filter == DownloadFilter::all && activeCount() + stoppedCount() > 0 && offlineCount() > 0;
}

// Describes the whole store, not the filtered view. Stopped transfers aren't mentioned, so a page
// holding nothing else gets the text for no offline files. The byte total is that of the last
// applied size run and can trail the file count until the next one ends.
QString DownloadsPageState::storageSummary() const
{
    QStringList parts;
    if (activeCount() > 0)
        parts << QString::number(activeCount()) + QStringLiteral(" در حال دانلود");
    if (offlineCount() > 0)
        parts << QString::number(offlineCount()) + QStringLiteral(" ویدیو");
    if (m_total > 0)
        parts << isolated(DownloadFormat::bytes(m_total));
    return parts.isEmpty() ? QStringLiteral("بدون فایل آفلاین") : parts.join(QStringLiteral(" · "));
}

QList<DownloadItemSnapshot> DownloadsPageState::visibleTransfers() const
{
    QList<DownloadItemSnapshot> out;
    if (!m_manager)
        return out;
    // Active transfers come before stopped ones, each group in the manager's own order.
    if (showsActive())
        out << m_manager->activeItems();
    if (showsStopped())
        out << m_manager->stoppedItems();
    return out;
}

QList<OfflineFile> DownloadsPageState::offlineFiles() const
{
    QList<OfflineFile> files;
    if (!m_offline)
        return files;
    // The role is looked up by its name, so the model can be any item model that publishes a
    // "file" role, whatever number it gives it.
    const int role = m_offline->roleNames().key(QByteArrayLiteral("file"), -1);
    for (int row = 0; row < m_offline->rowCount(); ++row)
        files << m_offline->data(m_offline->index(row, 0), role).value<OfflineFile>();
    return files;
}

QVariantMap DownloadsPageState::resolvedFileSizesValue() const
{
    QVariantMap map;
    for (auto it = m_sizes.cbegin(); it != m_sizes.cend(); ++it)
        map.insert(idText(it.key()), it.value());
    return map;
}

void DownloadsPageState::startSizeTask()
{
    if (!m_complete)
        return;
    const QList<OfflineFile> files = offlineFiles();
    QStringList ids;
    for (const OfflineFile &file : files)
        ids << idText(file.id);
    // The key joins the ids in row order, so adding, removing or moving a file changes it, while
    // an edit that keeps the ids does not. The lambda carries copies of the list and folder plus a
    // guarded pointer, so the run doesn't depend on the page staying alive.
    m_sizeTask.start(ids.join(QLatin1Char(',')), [self = QPointer<DownloadsPageState>(this), files, folder = m_folder](
                                                     CancelToken token) { return runSizeTask(self, files, folder, token); });
}

// Static and fed by value for the same reason as the lambda that starts it: the page may go while
// the read is under way, so self is tested before its first use.
QCoro::Task<void> DownloadsPageState::runSizeTask(QPointer<DownloadsPageState> self, QList<OfflineFile> files,
                                                  QString folder, CancelToken token)
{
    const SizeResult result = co_await readSizes(std::move(files), std::move(folder));
    // The read itself runs to its end; a run that a newer list replaced applies nothing.
    if (token.isCancelled() || !self)
        co_return;
    // Counts runs that ended uncancelled, including those that found nothing new, so it is raised
    // before the comparison.
    ++self->m_sizeRuns;
    if (self->m_sizes == result.sizes && self->m_total == result.total)
        co_return;
    // Sizes and total are replaced together before either signal, so a listener never sees one
    // without the other.
    self->m_sizes = result.sizes;
    self->m_total = result.total;
    emit self->sizesChanged();
    emit self->contentChanged();
}

void DownloadsPageState::setPendingCancelItem(const QVariant &item)
{
    // A value that is not a snapshot clears the pending item. Clearing when nothing is pending
    // stays silent, but setting an item signals even if it equals the one already held.
    const QVariant next = item.canConvert<DownloadItemSnapshot>() ? item : QVariant();
    if (!next.isValid() && !m_pendingCancel.isValid())
        return;
    m_pendingCancel = next;
    emit pendingCancelItemChanged();
}

void DownloadsPageState::setPendingDeleteFile(const QVariant &file)
{
    // Follows the same rule as the pending cancel: a value that is not an offline file clears it,
    // and clearing twice signals once.
    const QVariant next = file.canConvert<OfflineFile>() ? file : QVariant();
    if (!next.isValid() && !m_pendingDelete.isValid())
        return;
    m_pendingDelete = next;
    emit pendingDeleteFileChanged();
}

QString DownloadsPageState::cancelMessage() const
{
    if (!m_pendingCancel.isValid())
        return {};
    // The reference to the member keeps the temporary snapshot alive to the end of the function.
    // The byte count is the one captured when the item was parked, so it does not grow while the
    // question is open.
    const DownloadRecord &record = m_pendingCancel.value<DownloadItemSnapshot>().record;
    return QStringLiteral("تا این لحظه ") + isolated(DownloadFormat::bytes(record.receivedBytes())) + QStringLiteral(" از «")
           + Persian::asciiDigits(record.title) + QStringLiteral("» ذخیره شده است.");
}

QString DownloadsPageState::deleteMessage() const
{
    if (!m_pendingDelete.isValid())
        return {};
    return QStringLiteral("فایل «") + Persian::asciiDigits(m_pendingDelete.value<OfflineFile>().displayTitle())
           + QStringLiteral("» از این رایانه حذف خواهد شد.");
}

bool DownloadsPageState::cancelNeedsConfirmation(const DownloadRecord &record)
{
    // Both conditions must hold, and the limit itself is still below the mark: exactly
    // confirmCancelAbove bytes are cancelled without asking.
    return !record.segments.isEmpty() && record.receivedBytes() > confirmCancelAbove;
}

std::optional<qint64> DownloadsPageState::resolvedSize(const OfflineFile &file) const
{
    // A size stored with the file wins, even a zero; the sizes read from the folder fill in just
    // for files without one.
    if (file.fileSize)
        return file.fileSize;
    const auto it = m_sizes.constFind(file.id);
    if (it != m_sizes.cend())
        return *it;
    return std::nullopt;
}

int DownloadsPageState::filterCount(int filter) const
{
    switch (DownloadFilter::Filter(filter)) {
    // The all filter reports 0 rather than a sum, the same answer a number outside the enum gets.
    case DownloadFilter::all: return 0;
    case DownloadFilter::active: return activeCount();
    case DownloadFilter::completed: return offlineCount();
    case DownloadFilter::stopped: return stoppedCount();
    }
    return 0;
}

QString DownloadsPageState::filterTitle(int filter) const { return DownloadFilter::title(DownloadFilter::Filter(filter)); }

QString DownloadsPageState::filterEmptyText(int filter) const
{
    return DownloadFilter::emptyText(DownloadFilter::Filter(filter));
}

QVariant DownloadsPageState::resolvedSizeFor(const QVariant &file) const
{
    if (!file.canConvert<OfflineFile>())
        return {};
    const std::optional<qint64> size = resolvedSize(file.value<OfflineFile>());
    // An unknown size becomes an invalid variant, the form CardTexts::metadataLine() takes as no
    // size.
    return size ? QVariant::fromValue(*size) : QVariant();
}

void DownloadsPageState::requestCancel(const QVariant &item)
{
    if (!m_manager || !item.canConvert<DownloadItemSnapshot>())
        return;
    const DownloadItemSnapshot snapshot = item.value<DownloadItemSnapshot>();
    // Small or unstarted transfers go straight to the manager; the rest wait in m_pendingCancel
    // until confirmCancel() runs or the item is cleared.
    if (cancelNeedsConfirmation(snapshot.record))
        setPendingCancelItem(item);
    else
        m_manager->cancel(snapshot.id());
}

void DownloadsPageState::confirmCancel()
{
    // The manager gets just the id, so an outdated snapshot does no harm. The pending item is
    // cleared below even when there is no manager to pass it to.
    if (m_pendingCancel.isValid() && m_manager)
        m_manager->cancel(m_pendingCancel.value<DownloadItemSnapshot>().id());
    setPendingCancelItem(QVariant());
}

void DownloadsPageState::pause(const QVariant &item)
{
    if (m_manager && item.canConvert<DownloadItemSnapshot>())
        m_manager->pause(item.value<DownloadItemSnapshot>().id());
}

void DownloadsPageState::resume(const QVariant &item)
{
    if (m_manager && item.canConvert<DownloadItemSnapshot>())
        m_manager->resume(item.value<DownloadItemSnapshot>().id());
}

} // namespace mirvelta
