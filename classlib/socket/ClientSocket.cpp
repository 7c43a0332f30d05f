/*
 * Keeps the settings of a client connection and passes the work on to one connection object,
 * created with the component. Host, port and system are handed over at each Open, so later changes
 * leave a held socket alone.
 */
#include "ClientSocket.h"

#include "SocketSystem.h"

// ---------------------------------------------------------------------------
// TClientSocket

TClientSocket::TClientSocket(QObject* parent)
    : QObject(parent), m_system(SocketSystem::Default()), m_socket(new TCustomWinSocket(this))
{
}

TClientSocket::~TClientSocket()
{
    // Done here, while the events and other members still exist; the child object itself is
    // deleted later, by the QObject base, and then finds no socket held.
    m_socket->Discard();
}

void TClientSocket::SetHost(const QString& host)
{
    if (m_socket->Connected() && QString::compare(host, m_host, Qt::CaseInsensitive) != 0)
        throw ESocketError(QByteArray("Can't change value while socket is active"));
    m_host = host;
}

void TClientSocket::SetPort(int port)
{
    if (m_socket->Connected() && port != m_port)
        throw ESocketError(QByteArray("Can't change value while socket is active"));
    m_port = port;
}

bool TClientSocket::Active() const
{
    return m_socket->SocketHandle() >= 0;
}

void TClientSocket::SetActive(bool active)
{
    // After a failed connect the socket is still held, so true does nothing until a Close.
    if (!active)
        Close();
    else if (!Active())
        Open();
}

void TClientSocket::Open()
{
    m_socket->Open(m_host, m_port, m_system);
}

void TClientSocket::Close()
{
    m_socket->Close();
}

void TClientSocket::SetSystemForTesting(std::shared_ptr<SocketSystem> system)
{
    m_system = system ? std::move(system) : SocketSystem::Default();
}

TEventBase* TClientSocket::FindEvent(const QByteArray& name)
{
    if (name == "OnLookup")
        return &OnLookup;
    if (name == "OnConnecting")
        return &OnConnecting;
    if (name == "OnConnect")
        return &OnConnect;
    if (name == "OnDisconnect")
        return &OnDisconnect;
    if (name == "OnRead")
        return &OnRead;
    if (name == "OnWrite")
        return &OnWrite;
    if (name == "OnError")
        return &OnError;
    if (name == "OnSendDropped")
        return &OnSendDropped;
    // Names match exactly, case included; others give null.
    return nullptr;
}
