#include "Player.h"

#include <QVariant>

namespace mirvelta {

Player::Player(Companion *api, std::optional<Title> title, std::optional<Variant> variant, QList<Variant> variants,
               std::optional<OfflineFile> file, ProgressCallback onProgress, EditionCallback onEditionChange,
               QObject *parent)
    : QObject(parent), m_api(api), m_title(std::move(title)), m_variant(std::move(variant)),
      m_variants(std::move(variants)), m_file(std::move(file)),
      m_onProgress(onProgress ? std::move(onProgress) : ProgressCallback([](const Resume &) {})),
      m_onEditionChange(onEditionChange ? std::move(onEditionChange) : EditionCallback([](ReleaseAudio) {}))
{
}

void Player::startSession(double at, bool autoplay, bool allowRecovery, bool announce, bool resetStallBudget)
{
    m_sessions.append(Session{at, autoplay, allowRecovery, announce, resetStallBudget});
}

void Player::close()
{
    if (m_closed)
        return;
    m_closed = true;
    emit closedChanged();
}

QVariant Player::titleValue() const { return m_title ? QVariant::fromValue(*m_title) : QVariant(); }
QVariant Player::variantValue() const { return m_variant ? QVariant::fromValue(*m_variant) : QVariant(); }
QVariant Player::fileValue() const { return m_file ? QVariant::fromValue(*m_file) : QVariant(); }

} // namespace mirvelta
