#pragma once
// The machine's network state for the download queue. Offline means exactly that the system
// reports no reachability at all: no backend, an unknown state, or a local or site-only network
// all count as online (a loopback peer is reachable without the internet).
#include <functional>
#include <memory>

namespace mirvelta {

// Where reports come from; tests drive one of their own.
class NetworkSource {
public:
    virtual ~NetworkSource() = default;
    // Starts reporting: the current state at once, then every change. `onChange` may be called
    // from any thread.
    virtual void start(std::function<void(bool online)> onChange) = 0;
};

// The system's reachability through QNetworkInformation.
std::unique_ptr<NetworkSource> systemNetworkSource();

class NetworkWatcher final {
public:
    explicit NetworkWatcher(std::unique_ptr<NetworkSource> source = systemNetworkSource());
    void start(std::function<void(bool online)> onChange);

private:
    std::unique_ptr<NetworkSource> m_source;
};

} // namespace mirvelta
