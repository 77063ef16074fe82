#pragma once
// One playback, owned by the store while it is shown.
//
// This is the controller's interface with the least behind it: it keeps what it was built with
// and the sessions it was asked to start, but it plays nothing and never reports progress. The
// player subsystem fills it in place.
#include "Model.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

namespace mirvelta {

class Companion;

class Player final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasTitle READ hasTitle CONSTANT)
    Q_PROPERTY(QVariant title READ titleValue CONSTANT)
    Q_PROPERTY(QVariant variant READ variantValue CONSTANT)
    Q_PROPERTY(QVariant file READ fileValue CONSTANT)
    Q_PROPERTY(bool closed READ isClosed NOTIFY closedChanged)

public:
    using ProgressCallback = std::function<void(const Resume &)>;
    using EditionCallback = std::function<void(ReleaseAudio)>;

    // Either a version of a title (with the versions the title page offers) or an offline file.
    // Building it starts no playback.
    Player(Companion *api, std::optional<Title> title, std::optional<Variant> variant, QList<Variant> variants,
           std::optional<OfflineFile> file, ProgressCallback onProgress = {}, EditionCallback onEditionChange = {},
           QObject *parent = nullptr);

    // (Re)starts playback at `at` seconds on the title's time line. Returns at once; failures
    // show inside the player.
    void startSession(double at, bool autoplay, bool allowRecovery, bool announce, bool resetStallBudget);
    // Ends playback. Does not clear the store's `player`; the caller does.
    Q_INVOKABLE void close();

    struct Session {
        double at = 0;
        bool autoplay = false;
        bool allowRecovery = false;
        bool announce = false;
        bool resetStallBudget = false;
    };

    Companion *api() const { return m_api; }
    const std::optional<Title> &title() const { return m_title; }
    const std::optional<Variant> &variant() const { return m_variant; }
    const QList<Variant> &variants() const { return m_variants; }
    const std::optional<OfflineFile> &file() const { return m_file; }
    const ProgressCallback &onProgress() const { return m_onProgress; }
    const EditionCallback &onEditionChange() const { return m_onEditionChange; }
    // Every startSession call, in order.
    const QList<Session> &sessions() const { return m_sessions; }
    bool isClosed() const { return m_closed; }

    bool hasTitle() const { return m_title.has_value(); }
    QVariant titleValue() const;
    QVariant variantValue() const;
    QVariant fileValue() const;

signals:
    void closedChanged();

private:
    Companion *m_api;
    std::optional<Title> m_title;
    std::optional<Variant> m_variant;
    QList<Variant> m_variants;
    std::optional<OfflineFile> m_file;
    ProgressCallback m_onProgress;
    EditionCallback m_onEditionChange;
    QList<Session> m_sessions;
    bool m_closed = false;
};

} // namespace mirvelta
