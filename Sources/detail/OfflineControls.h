#pragma once
// The offline control of each version on the title page: play the version's offline copy, follow
// its download, or start one. Which of the three a control shows is chosen afresh from the store's
// offline files and the download queue every time either changes; nothing is remembered.
//
// GUI-free: the view draws what `control()` describes and hands it back to `activate()`.
#include "DownloadRecord.h"
#include "Library.h"
#include "Model.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <optional>

namespace mirvelta {

enum class OfflineControlCase { offlineCopy, transfer, download };

// One version's control as it is drawn now.
struct OfflineControl {
    Q_GADGET
    // "offline", "transfer" or "download".
    Q_PROPERTY(QString kind READ kindText)
    Q_PROPERTY(mirvelta::Variant variant MEMBER variant)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool downloadable MEMBER downloadable)
    Q_PROPERTY(bool enabled READ enabled)
    // The transfer's stored state text ("queued", …), empty outside the transfer case.
    Q_PROPERTY(QString state READ stateText)
    // Which transfer colour: "active", "paused", "waiting" or "failed"; empty outside a transfer.
    Q_PROPERTY(QString tint READ tint)
    Q_PROPERTY(bool hasFraction READ hasFraction)
    Q_PROPERTY(double fraction READ fractionValue)
    Q_PROPERTY(QString headingText READ headingText)
    Q_PROPERTY(QString headingSymbol READ headingSymbol)
    Q_PROPERTY(QString headingHelp READ headingHelp)
    // The row's text when it shows no percentage.
    Q_PROPERTY(QString rowText READ rowText)
    Q_PROPERTY(QString rowSymbol READ rowSymbol)
    Q_PROPERTY(QString rowHelp READ rowHelp)
    Q_PROPERTY(QString rowAccessibleLabel READ rowAccessibleLabel)

public:
    OfflineControlCase kind = OfflineControlCase::download;
    Variant variant;
    std::optional<OfflineFile> copy;
    std::optional<DownloadItemSnapshot> transfer;
    bool downloadable = false;
    QString name;

    QString kindText() const;
    bool enabled() const { return kind != OfflineControlCase::download || downloadable; }
    QString stateText() const;
    QString tint() const;
    bool hasFraction() const;
    double fractionValue() const;
    QString headingText() const;
    QString headingSymbol() const;
    QString headingHelp() const;
    QString rowText() const;
    QString rowSymbol() const;
    QString rowHelp() const;
    QString rowAccessibleLabel() const;

    // The formats the download queue takes, compared in lower case.
    static bool isDownloadable(const Variant &variant);
    // The row's symbol for a transfer in this state.
    static QString variantTransferIcon(DownloadState state);
    static QString transferTint(DownloadState state);
    static QString headingStateText(DownloadState state);
    static QString rowStateText(DownloadState state);
};

// Chooses the case for one version of the page's title: the offline copy, else a download of it
// in any state, else a new download.
OfflineControl offlineControl(const Library &library, const Title &title, const Variant &variant);

// What the version panel and its rows read: `revision` moves whenever the offline files or the
// download queue change, so bindings that read it draw their controls again.
class OfflineControls : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *library READ libraryObject WRITE setLibraryObject NOTIFY libraryChanged)
    Q_PROPERTY(QVariant title READ titleValue WRITE setTitleValue NOTIFY titleChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    explicit OfflineControls(QObject *parent = nullptr);

    QObject *libraryObject() const { return m_library; }
    void setLibraryObject(QObject *library);
    QVariant titleValue() const { return QVariant::fromValue(m_title); }
    void setTitleValue(const QVariant &value);
    int revision() const { return m_revision; }

    // An OfflineControl for a Variant (null without a store).
    Q_INVOKABLE QVariant control(const QVariant &variant) const;
    // A click on a control as it was drawn: plays the copy it found, opens the downloads page, or
    // queues the version with the offline files the store holds now.
    Q_INVOKABLE void activate(const QVariant &control);

signals:
    void libraryChanged();
    void titleChanged();
    void revisionChanged();

private:
    void bump();

    QPointer<Library> m_library;
    QList<QMetaObject::Connection> m_connections;
    Title m_title;
    int m_revision = 0;
};

} // namespace mirvelta
