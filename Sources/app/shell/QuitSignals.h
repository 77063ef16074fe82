#pragma once
// SIGTERM, SIGINT and SIGHUP end the process through the event loop, so that `aboutToQuit` runs
// and whoever listens to it (the download engine writing its journal) gets its turn.
#include <QObject>

class QSocketNotifier;

namespace mirvelta {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; the last instance made owns them. Each signal received quits the
    // application's event loop once.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // Delivers a signal as if the process had received it: the quit keys take the same path.
    void raise(int signal);

signals:
    void received(int signal);

private:
    void drain();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace mirvelta
