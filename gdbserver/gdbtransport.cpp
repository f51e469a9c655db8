#include "gdbserver/gdbtransport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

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

void GdbServer::accept()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (client_) {
            // The session already under way keeps the chip.
            const std::string refusal = gdb::Frame("E.Ein anderer Debugger ist schon mit dem Chip verbunden.");
            socket->write(refusal.data(), static_cast<qint64>(refusal.size()));
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        client_ = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &GdbServer::readClient);
        connect(socket, &QTcpSocket::disconnected, this, &GdbServer::clientGone);
        session_.connected();
        Q_EMIT stateChanged();
    }
}

void GdbServer::readClient()
{
    if (!client_)
        return;
    const QByteArray bytes = client_->readAll();
    const bool wasRunning = session_.running();
    session_.received(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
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
