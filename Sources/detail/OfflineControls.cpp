/*
 * Decides which offline control a version gets (play the stored copy, show its transfer, or start
 * a download) and supplies the texts, symbols and action for it. offlineControl() takes a snapshot
 * of the library's state, the OfflineControl methods turn that snapshot into display values, and
 * OfflineControls::activate() later acts on the same snapshot. OfflineControls holds the library
 * and title, and raises its revision whenever either changes or the library reports offline or
 * queue changes, so that views know to ask for fresh controls.
 */
#include "OfflineControls.h"

#include "DetailState.h"
#include "DetailTexts.h"

namespace mirvelta {

using namespace DetailTexts;

namespace {

struct StateRow {
    DownloadState state;
    QString heading;
    QString row;
    QString symbol;
    QString tint;
};

// One line per state, in the queue's order: the heading's text, the row's text (shown without a
// fraction), the row's symbol and the colour.
const QList<StateRow> &stateRows()
{
    // Built on the first call and shared afterwards, so rowFor can return references into it. The
    // failed row must stay last, because rowFor falls back to it.
    static const QList<StateRow> rows{
        {DownloadState::queued, QStringLiteral("در صف دانلود"), QStringLiteral("در صف"), QStringLiteral("clock"),
         QStringLiteral("paused")},
        {DownloadState::probing, QStringLiteral("آماده‌سازی…"), QStringLiteral("…"), QStringLiteral("clock"),
         QStringLiteral("paused")},
        {DownloadState::downloading, QStringLiteral("در حال دانلود"), QStringLiteral("0%"), QStringLiteral("arrow.down"),
         QStringLiteral("active")},
        {DownloadState::paused, QStringLiteral("متوقف‌شده"), QStringLiteral("توقف"), QStringLiteral("pause.fill"),
         QStringLiteral("paused")},
        {DownloadState::waitingNetwork, QStringLiteral("در انتظار اتصال"), QStringLiteral("منتظر"),
         QStringLiteral("wifi.exclamationmark"), QStringLiteral("waiting")},
        {DownloadState::reconnecting, QStringLiteral("تلاش مجدد"), QStringLiteral("تلاش…"),
         QStringLiteral("wifi.exclamationmark"), QStringLiteral("waiting")},
        {DownloadState::completed, QStringLiteral("تکمیل‌شده"), QStringLiteral("آفلاین"), QStringLiteral("checkmark"),
         QStringLiteral("active")},
        {DownloadState::failed, QStringLiteral("خطای دانلود"), QStringLiteral("خطا"),
         QStringLiteral("exclamationmark.triangle"), QStringLiteral("failed")},
    };
    return rows;
}

// A state without a row of its own gets the last one, so it shows as a failed download.
const StateRow &rowFor(DownloadState state)
{
    for (const auto &row : stateRows())
        if (row.state == state)
            return row;
    return stateRows().last();
}

} // namespace

// The match ignores case but is otherwise exact: "MKV" passes, while ".mkv" or an empty format
// does not.
bool OfflineControl::isDownloadable(const Variant &variant)
{
    static const QStringList formats{QStringLiteral("mkv"), QStringLiteral("mp4"), QStringLiteral("mov"),
                                     QStringLiteral("m4v"), QStringLiteral("webm")};
    return formats.contains(variant.format.toLower());
}

QString OfflineControl::variantTransferIcon(DownloadState state) { return rowFor(state).symbol; }
QString OfflineControl::transferTint(DownloadState state) { return rowFor(state).tint; }
QString OfflineControl::headingStateText(DownloadState state) { return rowFor(state).heading; }
QString OfflineControl::rowStateText(DownloadState state) { return rowFor(state).row; }

QString OfflineControl::kindText() const
{
    switch (kind) {
    case OfflineControlCase::offlineCopy:
        return QStringLiteral("offline");
    case OfflineControlCase::transfer:
        return QStringLiteral("transfer");
    case OfflineControlCase::download:
        break;
    }
    return QStringLiteral("download");
}

// The wording comes from downloadStateText, not from the table above. Without a transfer the
// result is empty.
QString OfflineControl::stateText() const { return transfer ? downloadStateText(transfer->record.state) : QString(); }
QString OfflineControl::tint() const { return transfer ? transferTint(transfer->record.state) : QString(); }
bool OfflineControl::hasFraction() const { return transfer && transfer->record.fraction().has_value(); }
// Zero stands both for no transfer and for a transfer whose fraction is unknown; hasFraction()
// tells these from a real zero.
double OfflineControl::fractionValue() const { return transfer ? transfer->record.fraction().value_or(0) : 0; }

// The transfer case dereferences transfer unchecked. That relies on offlineControl(), which sets
// this kind only after finding an item; code that sets kind by hand must fill transfer as well.
// rowText() and rowSymbol() depend on the same rule.
QString OfflineControl::headingText() const
{
    switch (kind) {
    case OfflineControlCase::offlineCopy:
        return kPlayOffline;
    case OfflineControlCase::transfer:
        return headingStateText(transfer->record.state);
    case OfflineControlCase::download:
        break;
    }
    return kDownloadOffline;
}

// A transfer has no symbol in the heading, whereas rowSymbol() gives it one that follows its
// state.
QString OfflineControl::headingSymbol() const
{
    switch (kind) {
    case OfflineControlCase::offlineCopy:
        return QStringLiteral("checkmark.circle.fill");
    case OfflineControlCase::transfer:
        return QString();
    case OfflineControlCase::download:
        break;
    }
    return QStringLiteral("arrow.down.to.line");
}

QString OfflineControl::headingHelp() const
{
    switch (kind) {
    case OfflineControlCase::offlineCopy:
        return kHeadingOfflineHelp;
    case OfflineControlCase::transfer:
        return kHeadingTransferHelp;
    case OfflineControlCase::download:
        break;
    }
    return kHeadingDownloadHelp;
}

// The download case returns no text, which leaves rowSymbol()'s arrow to stand for the action.
QString OfflineControl::rowText() const
{
    switch (kind) {
    case OfflineControlCase::offlineCopy:
        return kOfflineShort;
    case OfflineControlCase::transfer:
        return rowStateText(transfer->record.state);
    case OfflineControlCase::download:
        break;
    }
    return QString();
}

QString OfflineControl::rowSymbol() const
{
    switch (kind) {
    case OfflineControlCase::offlineCopy:
        return QStringLiteral("checkmark.circle.fill");
    case OfflineControlCase::transfer:
        return variantTransferIcon(transfer->record.state);
    case OfflineControlCase::download:
        break;
    }
    return QStringLiteral("arrow.down.to.line");
}

QString OfflineControl::rowHelp() const
{
    switch (kind) {
    case OfflineControlCase::offlineCopy:
        return kRowOfflineHelp;
    case OfflineControlCase::transfer:
        return kRowTransferHelp;
    case OfflineControlCase::download:
        break;
    }
    return kRowDownloadHelpPrefix + name;
}

// The name is isolated so that a Latin version name keeps its own direction after the Persian
// prefix.
QString OfflineControl::rowAccessibleLabel() const
{
    switch (kind) {
    case OfflineControlCase::offlineCopy:
        return kRowOfflineLabelPrefix + isolated(name);
    case OfflineControlCase::transfer:
        return kRowTransferLabelPrefix + isolated(name);
    case OfflineControlCase::download:
        break;
    }
    return kRowDownloadLabelPrefix + isolated(name);
}

// Both lookups use the title and the variant together. The result does not follow later changes,
// so it has to be built again after each revision.
OfflineControl offlineControl(const Library &library, const Title &title, const Variant &variant)
{
    OfflineControl control;
    control.variant = variant;
    control.name = DetailState::versionName(variant);
    control.downloadable = OfflineControl::isDownloadable(variant);
    // The assignments inside the conditions are intended: each stores its lookup and tests it. A
    // finished copy wins over a queue entry, so a version that has both is offered for playback,
    // and its transfer stays empty because the second lookup is skipped.
    if ((control.copy = library.completedOfflineFile(title, variant))) {
        control.kind = OfflineControlCase::offlineCopy;
    } else if (library.downloads() && (control.transfer = library.downloads()->item(title.id(), variant))) {
        control.kind = OfflineControlCase::transfer;
    } else {
        control.kind = OfflineControlCase::download;
    }
    return control;
}

OfflineControls::OfflineControls(QObject *parent) : QObject(parent) {}

// An object that is not a Library casts to null and clears the current one, after which control()
// returns an invalid value and activate() does nothing.
void OfflineControls::setLibraryObject(QObject *object)
{
    auto *library = qobject_cast<Library *>(object);
    if (library == m_library)
        return;
    // The old library and its download manager may outlive this change; left connected, they would
    // keep raising the revision for a page that no longer shows them.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_library = library;
    if (library) {
        m_connections.append(connect(library, &Library::offlineChanged, this, &OfflineControls::bump));
        if (library->downloads())
            m_connections.append(
                connect(library->downloads(), &DownloadManager::itemsChanged, this, &OfflineControls::bump));
    }
    emit libraryChanged();
    bump();
}

// A value of another type is ignored and the current title stays. An equal title is ignored too,
// which spares the views a needless rebuild.
void OfflineControls::setTitleValue(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<Title>() || value.value<Title>() == m_title)
        return;
    m_title = value.value<Title>();
    emit titleChanged();
    bump();
}

// control() is a plain call that announces no changes itself, so this signal is what tells views
// that earlier controls may be stale. The number only has to differ from the last one.
void OfflineControls::bump()
{
    ++m_revision;
    emit revisionChanged();
}

// Each call looks the state up afresh and caches nothing. With no library or a value that is not a
// Variant, the result is an invalid QVariant.
QVariant OfflineControls::control(const QVariant &variant) const
{
    if (!m_library || variant.metaType() != QMetaType::fromType<Variant>())
        return QVariant();
    return QVariant::fromValue(offlineControl(*m_library, m_title, variant.value<Variant>()));
}

// Acts on the control as it was drawn, without looking the state up again. If a transfer began
// after a download control was drawn, a click on that control still goes to enqueue().
void OfflineControls::activate(const QVariant &value)
{
    if (!m_library || value.metaType() != QMetaType::fromType<OfflineControl>())
        return;
    const auto control = value.value<OfflineControl>();
    switch (control.kind) {
    case OfflineControlCase::offlineCopy:
        // The copy found when the control was drawn; the store reports a file that has gone.
        m_library->play(*control.copy);
        return;
    case OfflineControlCase::transfer:
        m_library->navigate(Destination::offline, false);
        return;
    // The format is tested only here: offlineControl() gives an "avi" version the download kind as
    // well, but with downloadable false, so activating it has no effect.
    case OfflineControlCase::download:
        if (control.downloadable && m_library->downloads())
            m_library->downloads()->enqueue(m_title, control.variant, m_library->offline());
        return;
    }
}

} // namespace mirvelta
