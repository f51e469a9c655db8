#pragma once

#include "gdbserver/session.h"

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace korvalin {

// avr-gdb's connection: a TCP server on 127.0.0.1 in the event loop, one client at a time.
// A connection counts from its first bytes: a debugger's become the session, anything else
// is closed. A second debugger's requests are answered with the reason it cannot have the
// chip; the first keeps its session. While the chip runs for the debugger it is polled every
// millisecond, so that a breakpoint is reported soon after the chip reaches it.
class GdbServer : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultPort = 1234;
    static constexpr int PollMs = 1;
    // Replies not yet taken by the client beyond which its requests are left unread.
    static constexpr qint64 MaxQueuedReplies = 64 * 1024;
    // Connections waiting for their first bytes or being refused, at most, and how long a
    // refused one is kept at most.
    static constexpr int MaxOthers = 8;
    static constexpr int RefusalMs = 10000;

    GdbServer(gdb::Target& target, QObject* parent = nullptr);
    ~GdbServer() override;

    // Listens on `port` (0: any free one); false with a German message when it cannot.
    bool start(int port, QString* error = nullptr);
    // Ends a session (the chip runs on) and stops listening.
    void stop();
    bool listening() const;
    int port() const;
    bool clientConnected() const { return client_ != nullptr; }
    // Reply bytes the client has not taken yet.
    qint64 queuedReplyBytes() const;
    gdb::Session& session() { return session_; }

Q_SIGNALS:
    // A client came or went, or the chip halted or ran on.
    void stateChanged();

private:
    void accept();
    void admit(QTcpSocket* socket);
    void refuse(QTcpSocket* socket);
    void readClient();
    void clientGone();
    void updatePolling();

    // What the client sent is handed to the session in pieces this large: a few requests,
    // so that the replies overshoot the bound by little.
    static constexpr qint64 ReadPiece = 64;

    gdb::Target& target_;
    gdb::Session session_;
    QTcpServer* server_;
    QTcpSocket* client_ = nullptr;
    int others_ = 0; // connections that are not the client
    bool reading_ = false; // a reply's write may report progress while the session works
    QTimer* poll_;
};

} // namespace korvalin
