#include "gdbserver/gdbtransport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <utility>

namespace korvalin {

GdbServer::GdbServer(gdb::Target& target, QObject* parent)
    : QObject(parent)
    , target_(target)
    , session_(target)
    , server_(new QTcpServer(this))
    , poll_(new QTimer(this))
{
    poll_->setInterval(PollMs);
    poll_->setTimerType(Qt::PreciseTimer);
    connect(poll_, &QTimer::timeout, this, [this] {
        target_.poll();
        updatePolling();
    });
    connect(server_, &QTcpServer::newConnection, this, &GdbServer::accept);
    session_.send = [this](std::string_view bytes) {
        if (client_) {
            client_->write(bytes.data(), static_cast<qint64>(bytes.size()));
            client_->flush(); // now, not when the event loop comes round: a step is a round trip
        }
    };
    session_.onClose = [this] {
        if (client_)
            client_->disconnectFromHost();
    };
    target_.onStop = [this](const gdb::StopEvent& e) {
        session_.stopped(e);
        updatePolling();
    };
}

GdbServer::~GdbServer()
{
    stop();
    target_.onStop = nullptr;
}

bool GdbServer::start(int port, QString* error)
{
    stop();
    if (port < 0 || port > 65535 || !server_->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        if (error)
            *error = tr("Port %1 ist belegt oder nicht erlaubt: avr-gdb kann dort nicht verbinden (%2).")
                         .arg(port)
                         .arg(server_->errorString());
        return false;
    }
    Q_EMIT stateChanged();
    return true;
}

void GdbServer::stop()
{
    if (client_) {
        QTcpSocket* c = client_;
        client_ = nullptr;
        c->disconnect(this);
        c->abort();
        c->deleteLater();
        session_.disconnected();
    }
    server_->close();
    poll_->stop();
    Q_EMIT stateChanged();
}

bool GdbServer::listening() const
{
    return server_->isListening();
}

int GdbServer::port() const
{
    return server_->isListening() ? server_->serverPort() : 0;
}

qint64 GdbServer::queuedReplyBytes() const
{
    return client_ ? client_->bytesToWrite() : 0;
}

void GdbServer::accept()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (others_ >= MaxOthers) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Nothing is decided before the first bytes: by then a client that closed just before
        // this one connected has been seen to go, and a connection that is no debugger never
        // halts the chip.
        ++others_;
        connect(socket, &QObject::destroyed, this, [this] { --others_; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { admit(socket); });
        QTimer::singleShot(RefusalMs, socket, [this, socket] {
            if (socket != client_)
                socket->abort();
        });
    }
}

void GdbServer::admit(QTcpSocket* socket)
{
    char first = 0;
    if (socket->peek(&first, 1) != 1)
        return;
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    if (!gdb::Session::opensSession(first)) {
        socket->abort();
        return;
    }
    if (client_ && session_.closed())
        clientGone(); // it detached or killed: its connection is on its way out
    if (client_) {
        refuse(socket);
        return;
    }
    --others_;
    disconnect(socket, &QObject::destroyed, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    client_ = socket;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // What the client sends waits in the socket once the replies pile up; Qt stops taking
    // more from the system when this buffer is full.
    socket->setReadBufferSize(MaxQueuedReplies);
    connect(socket, &QTcpSocket::readyRead, this, &GdbServer::readClient);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (client_ && client_->bytesToWrite() < MaxQueuedReplies / 2 && client_->bytesAvailable())
            readClient();
    });
    connect(socket, &QTcpSocket::disconnected, this, &GdbServer::clientGone);
    session_.connected();
    Q_EMIT stateChanged();
    readClient();
}

void GdbServer::refuse(QTcpSocket* socket)
{
    // The session already under way keeps the chip; the newcomer hears why in the replies to
    // its requests, which gdb shows, and closes by itself.
    auto refusal = std::make_shared<gdb::Session>(target_);
    refusal->refuse("Ein anderer Debugger ist schon mit dem Chip verbunden.");
    refusal->send
        = [socket](std::string_view bytes) { socket->write(bytes.data(), static_cast<qint64>(bytes.size())); };
    refusal->onClose = [socket] { socket->disconnectFromHost(); };
    const auto take = [socket, refusal] {
        refusal->received(socket->readAll().toStdString());
        if (socket->bytesToWrite() > MaxQueuedReplies)
            socket->abort(); // it does not read what it is told
    };
    connect(socket, &QTcpSocket::readyRead, socket, take);
    refusal->connected();
    take();
}

void GdbServer::readClient()
{
    if (!client_ || reading_)
        return;
    reading_ = true;
    const bool wasRunning = session_.running();
    // A client that sends without reading what comes back gets no more replies queued than
    // the bound: its requests are taken in small pieces, and no more once the bound is
    // reached, until the replies have gone out.
    while (client_ && client_->bytesAvailable() > 0 && client_->bytesToWrite() < MaxQueuedReplies) {
        const QByteArray bytes = client_->read(ReadPiece);
        session_.received(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    reading_ = false;
    updatePolling();
    if (wasRunning != session_.running())
        Q_EMIT stateChanged();
}

void GdbServer::clientGone()
{
    if (!client_)
        return;
    QTcpSocket* c = std::exchange(client_, nullptr);
    c->deleteLater();
    session_.disconnected();
    updatePolling();
    Q_EMIT stateChanged();
}

void GdbServer::updatePolling()
{
    const bool run = client_ && session_.running();
    if (run && !poll_->isActive())
        poll_->start();
    else if (!run && poll_->isActive())
        poll_->stop();
}

} // namespace korvalin
