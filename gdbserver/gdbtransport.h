#pragma once

#include "gdbserver/session.h"

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace korvalin {

// avr-gdb's connection: a TCP server on 127.0.0.1 in the event loop, one client at a time.
// A second client is told that the chip is taken and closed; the first keeps its session.
// While the chip runs for the debugger it is polled every millisecond, so that a breakpoint
// is reported soon after the chip reaches it.
class GdbServer : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultPort = 1234;
    static constexpr int PollMs = 1;

    GdbServer(gdb::Target& target, QObject* parent = nullptr);
    ~GdbServer() override;

    // Listens on `port` (0: any free one); false with a German message when it cannot.
    bool start(int port, QString* error = nullptr);
    // Ends a session (the chip runs on) and stops listening.
    void stop();
    bool listening() const;
    int port() const;
    bool clientConnected() const { return client_ != nullptr; }
    gdb::Session& session() { return session_; }

Q_SIGNALS:
    // A client came or went, or the chip halted or ran on.
    void stateChanged();

private:
    void accept();
    void readClient();
    void clientGone();
    void updatePolling();

    gdb::Target& target_;
    gdb::Session session_;
    QTcpServer* server_;
    QTcpSocket* client_ = nullptr;
    QTimer* poll_;
};

} // namespace korvalin
