/*
 * Reduces Qt's reachability levels to one online flag and passes it to the callback given to
 * NetworkWatcher::start, which hands that callback on to its source.
 */
#include "NetworkWatcher.h"

#include <QNetworkInformation>
#include <QObject>

namespace mirvelta {

namespace {

class SystemNetworkSource final : public NetworkSource {
public:
    ~SystemNetworkSource() override { QObject::disconnect(m_connection); }

    void start(std::function<void(bool)> onChange) override
    {
        // instance() stays null until a backend has been loaded, so this call must come first.
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
        QNetworkInformation *info = QNetworkInformation::instance();
        if (!info) {
            onChange(true); // nothing to ask: assume the network is there
            return;
        }
        auto online = [](QNetworkInformation::Reachability r) {
            return r != QNetworkInformation::Reachability::Disconnected;
        };
        // Connected before the first report below, so a change in between is not lost; the same
        // state may therefore arrive twice.
        m_connection = QObject::connect(info, &QNetworkInformation::reachabilityChanged, info,
                                        [onChange, online](QNetworkInformation::Reachability r) { onChange(online(r)); });
        onChange(online(info->reachability()));
    }

private:
    QMetaObject::Connection m_connection;
};

} // namespace

std::unique_ptr<NetworkSource> systemNetworkSource() { return std::make_unique<SystemNetworkSource>(); }

NetworkWatcher::NetworkWatcher(std::unique_ptr<NetworkSource> source) : m_source(std::move(source)) {}

void NetworkWatcher::start(std::function<void(bool)> onChange)
{
    // With a null source the callback is dropped and gets no report, not even a first one.
    if (m_source)
        m_source->start(std::move(onChange));
}

} // namespace mirvelta
