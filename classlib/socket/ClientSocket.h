#pragma once

#include "ConnectionState.h"
#include "Event.h"
#include "Exceptions.h"
#include "ReceivedText.h"
#include "SendQueue.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QSocketNotifier;
class ReceiveBuffers;
class SocketResolver;
class SocketSystem;
struct SocketFailure;
struct SocketLookupResult;
class TClientSocket;
class TCustomWinSocket;

// What failed, as OnError reports it.
enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

// Connections are always made without blocking the event loop; ctBlocking is
// stored for window descriptions that name it and otherwise ignored.
enum TClientType { ctNonBlocking, ctBlocking };

// Raised for socket failures; the message is the one the error display shows.
class ESocketError : public Exception {
public:
    using Exception::Exception;
};

template <> struct EventParamName<TCustomWinSocket*> {
    static constexpr const char* value = "TCustomWinSocket*";
};
template <> struct EventParamName<int> {
    static constexpr const char* value = "int";
};
template <> struct EventParamName<TErrorEvent> {
    static constexpr const char* value = "TErrorEvent";
};

// (Sender: the component, Socket: its connection object)
using TSocketNotifyEvent = TEvent<QObject*, TCustomWinSocket*>;
// (Sender, Socket, what failed, the Winsock error number). A handler that
// sets the number to 0 has dealt with the failure; a non-zero number left
// there is raised as ESocketError once the handler returns.
using TSocketErrorEvent = TEvent<QObject*, TCustomWinSocket*, TErrorEvent, int&>;
// (Sender, how many bytes were given up)
using TSocketDroppedEvent = TEvent<QObject*, int>;

// The connection: one per component, living as long as it. It holds at most
// one socket at a time (from Open until the socket is closed).
//
// It coordinates the parts that do the work, each in its own file: the
// attempt's state machine (ConnectionState), the name lookup
// (SocketResolver), the bytes waiting to be sent (SendQueue) and, once the
// connection has ended, the background end of a socket with bytes still
// queued (SendDrain). Here the events are fired, reads are offered and
// failures become exceptions.
//
// Every handler may close, re-open or destroy the component; after each
// event the connection object looks at its state afresh before going on.
class TCustomWinSocket : public QObject {
    Q_OBJECT

public:
    ~TCustomWinSocket() override;

    // True from just before OnConnect until the socket is closed (after
    // OnDisconnect has returned).
    bool Connected() const { return m_state.Connected(); }
    // True while an attempt runs: from Open until the outcome, while the name
    // is looked up or the connect is under way.
    bool Attempting() const
    {
        const ConnectionState::Phase phase = m_state.CurrentPhase();
        return phase == ConnectionState::Phase::LookingUp || phase == ConnectionState::Phase::Connecting;
    }

    // Drops a lookup still pending. If a socket is held: OnDisconnect (with
    // Connected() unchanged), then the socket is given up. Bytes still
    // waiting to be sent keep going out in the background (SendDrain); the
    // component's OnSendDropped tells later if some could not be sent.
    // Nothing more when no socket is held.
    void Close();

    // When connected: one send of all the bytes (zero bytes for an empty
    // text); returns how many the system took. Bytes it did not take are kept
    // and sent, in order, as the socket accepts them (OnWrite once all have
    // gone); while any wait, new text is queued behind them and 0 returned.
    // Text that would take the waiting bytes beyond SendQueue::HighWaterMark
    // is refused whole (also a single text larger than the bound and what
    // the system can take at once): ESocketError says the server is not
    // reading, and nothing of the text is sent.
    // Not connected: nothing is sent, 0 returned. A failure: OnError (eeSend),
    // then the connection is closed; a number the handler left non-zero is
    // raised to the caller.
    int SendText(const QByteArray& text);

    // The bytes waiting, up to 1 MiB, read with one receive (NUL bytes
    // included); what is left fires the next OnRead. The memory comes from
    // the ReceiveBuffers set, asked for the size the system reported, or
    // from the heap; the handle keeps it for as long as it lives. Empty when
    // nothing waits, the read would block or not connected. A failure:
    // OnError (eeReceive), then the connection is closed; a number the
    // handler left non-zero is raised to the caller.
    // When no buffer can be had, nothing is taken and nothing is raised: the
    // handle says IsNoBuffer(), the bytes stay with the system and reading
    // stops until the buffers say there is room again (then OnRead comes
    // again while bytes wait); with the heap, until the next ReceiveText.
    // OnRead is fired once for each notification; after one whose handler
    // did not call ReceiveText, the next waits until ReceiveText is called.
    TReceivedText ReceiveText();
    // Bytes waiting to be read; 0 when not connected or unknown.
    int ReceiveLength();

    // Reading starts with each connection, once OnConnect has returned.
    // StopReading holds OnRead back (the bytes wait with the system, which
    // holds the server back; the server's close is noticed once reading
    // goes on) until StartReading. ReceiveText still reads when called.
    void StartReading();
    void StopReading();
    bool ReadingStopped() const { return m_readStopped; }

    // The most one ReceiveText takes.
    static constexpr int MaxReadPerEvent = 1024 * 1024;

    // Where ReceiveText's memory comes from, and whether a read may go now
    // (not owned: it must outlive the socket, or be replaced before it
    // goes). It hears of every text sent (ReceiveBuffers::Sent). nullptr,
    // the default, is the plain heap, which always has room.
    void SetReceiveBuffers(ReceiveBuffers* buffers);

    // The socket's descriptor, or -1 when none is held.
    int SocketHandle() const { return m_fd; }
    // Bytes handed to SendText that the system has not taken yet.
    qsizetype PendingSendLength() const { return m_queue.Size(); }

private:
    friend class TClientSocket;
    using Phase = ConnectionState::Phase;

    explicit TCustomWinSocket(TClientSocket* owner);

    void Open(const QString& host, int port, std::shared_ptr<SocketSystem> system);
    // SendText's end for a text taken on: tells the buffers, returns `sent`.
    int Accepted(const QByteArray& text, int sent);
    // Gives up the socket and any attempt without an event.
    void Discard() noexcept;

    // Entered from the event loop.
    void LookupDone(quint64 generation, const SocketLookupResult& result);
    void ReadReady();
    void WriteReady();
    void ConnectTimedOut();

    void BeginConnect(const SocketLookupResult& result);
    void Established();
    void ConnectFailed(int error);
    void FailAndClose(TErrorEvent kind, const SocketFailure& failure);
    void FlushOutgoing();
    // About how many more bytes the system would take now (at least as many
    // as it really would).
    qsizetype SystemSendRoom() const;
    // Bytes of ours the server has not acknowledged: queued or in the system.
    qint64 BytesStillWaiting() const;
    // One recv; a failure other than "nothing there" closes the connection.
    ssize_t Receive(char* into, size_t size);
    // Arms the read notifier when reads are to be offered, disarms it when
    // not. Inside OnRead it only disarms: ReadReady decides after it.
    void UpdateReading();
    bool ReadWanted() const;
    void RoomAgain();

    void Adopt(int fd, int family, std::shared_ptr<SocketSystem> system);
    void Watch();
    void Unwatch();
    void ReleaseHandle() noexcept;
    void Fire(const TSocketNotifyEvent& event);
    // Whether the object still exists and `generation` is still its current
    // attempt, after a handler has run.
    static bool Still(const QPointer<TCustomWinSocket>& self, quint64 generation);

    TClientSocket* m_owner;
    std::shared_ptr<SocketSystem> m_system; // made the socket held; closes it
    int m_fd = -1;
    int m_family = 0;
    quint16 m_port = 0;
    ConnectionState m_state;
    // Set by ReceiveText. After an OnRead whose handler did not read, no
    // further OnRead comes until ReceiveText is called: unread data would
    // otherwise be announced on every turn of the event loop.
    bool m_readTaken = false;
    bool m_readSuspended = false;
    bool m_inReadEvent = false;    // an OnRead handler runs
    bool m_readsOffered = false;   // OnConnect has returned
    bool m_readStopped = false;    // StopReading, until StartReading
    bool m_waitingForRoom = false; // the buffers had none; they say when
    ReceiveBuffers* m_receiveBuffers = nullptr;
    SocketResolver* m_resolver;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    SendQueue m_queue;
};

// The client socket component. Set Host and Port, Open, and learn the outcome
// from the events, which reach their handlers one at a time on the UI thread
// from the event loop, through the handler boundary.
//
// Outcome of an Open (one of):
//   connected                  OnConnect
//   empty Host                 inside Open: OnError (eeLookup, 1110), OnDisconnect
//   name not resolved          OnError (eeLookup, resolver's number), OnDisconnect
//   connect refused, timed out (about 21 s), network or host unreachable
//                              OnError (eeConnect, number); the socket stays
//                              held until Close (which reports OnDisconnect)
//   socket cannot be created   Open raises "Can't create new socket"; no event
//   a call made at once fails  OnDisconnect, then ESocketError "Windows socket
//                              error: <text> (<number>), on API '<call>'"
// OnLookup fires before the lookup starts and OnConnecting before the connect
// call. Opening while an attempt runs abandons it without an event; opening
// while connected closes that connection first (OnDisconnect).
//
// The server closing the connection is reported, after every byte it sent has
// been offered through OnRead, by OnDisconnect, exactly like a Close.
// Destroying the component closes its socket without an event (bytes still
// queued keep going out in the background, unreported).
//
// A connection that ended with bytes still queued (by Close, the server's
// end of stream, a re-open or destruction) keeps sending them after
// OnDisconnect, for up to SocketSystem::DrainTimeout(); OnSendDropped comes
// later, only if some could finally not be sent.
//
// Tests replace the operating system through SocketSystem (SocketSystem.h).
class TClientSocket : public QObject, public TEventSource {
    Q_OBJECT
    Q_PROPERTY(QString Host READ Host WRITE SetHost)
    Q_PROPERTY(int Port READ Port WRITE SetPort)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)

public:
    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;

    // Host and Port apply to the next Open. While connected, a Host that
    // differs other than in letter case, or a different Port, raises
    // ESocketError "Can't change value while socket is active".
    QString Host() const { return m_host; }
    void SetHost(const QString& host);
    // Only the low 16 bits are used for connecting.
    int Port() const { return m_port; }
    void SetPort(int port);

    TClientType ClientType() const { return m_clientType; }
    void SetClientType(TClientType type) { m_clientType = type; }

    // True while the connection object holds a socket: from Open until the
    // socket is closed (also after a failed connect attempt, until Close).
    bool Active() const;
    // true: Open unless already active; false: Close.
    void SetActive(bool active);
    void Open();
    void Close();

    TCustomWinSocket* Socket() const { return m_socket; }

    // Replaces the operating system for this component from its next Open;
    // null returns to the process-wide default (SocketSystem::SetDefault).
    void SetSystemForTesting(std::shared_ptr<SocketSystem> system);

    TEventBase* FindEvent(const QByteArray& name) override;

    TSocketNotifyEvent OnLookup;
    TSocketNotifyEvent OnConnecting;
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketNotifyEvent OnRead;
    // All bytes that had to wait have now been sent.
    TSocketNotifyEvent OnWrite;
    TSocketErrorEvent OnError;
    // Bytes queued for a connection that has ended could not be sent: the
    // peer reset it, or did not read them in time. Comes after that
    // connection's OnDisconnect, possibly while a new one is open.
    TSocketDroppedEvent OnSendDropped;

private:
    QString m_host;
    int m_port = 0;
    TClientType m_clientType = ctNonBlocking;
    std::shared_ptr<SocketSystem> m_system;
    TCustomWinSocket* m_socket;
};
