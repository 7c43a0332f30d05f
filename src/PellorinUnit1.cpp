#include "PellorinUnit1.h"

#include "About.h"
#include "Controls.h"
#include "EscapeDecoder.h"
#include "SendQueue.h"
#include "SysUtils.h"

#include <QKeyEvent>

T_MAINFORM* _MAINFORM = nullptr;

namespace {

constexpr QChar CarriageReturn(13);

// "host:port" as the fields read at this moment, not as the socket saw them.
// An IPv6 address goes in brackets, so its last group does not read as the
// port.
QString EndpointLabel(const T_MAINFORM& form)
{
    QString host = form.EditHost->Text();
    if (host.contains(u':') && !(host.startsWith(u'[') && host.endsWith(u']')))
        host = u'[' + host + u']';
    return host + u':' + form.MaskEditPort->Text();
}

// Texts the window writes go to the log in the system's encoding, like any
// other bytes there.
QByteArray Bytes(const QString& text)
{
    return text.toUtf8();
}

} // namespace

T_MAINFORM::T_MAINFORM(QWidget* owner) : TForm(owner)
{
    setupUi(this);
    Loaded();
    // Reads land in the log's own memory, and the log decides when the next
    // may go: while it has no room the bytes wait in the socket, where TCP
    // holds the server back; a line that drips in is read with the next
    // few, but a reply to what the user sent is read at once.
    ClientSocket1->Socket()->SetReceiveBuffers(MemoServer->ReadRoom());
    // The data field holds no more than one send can take.
    EditClientData->SetMaxTextBytes(SendQueue::HighWaterMark);
}

// The Connect command.
void T_MAINFORM::Connect1Click(QObject* /*Sender*/)
{
    SetControlEnabled(EditHost, false);
    SetControlEnabled(MaskEditPort, false);
    StatusBar1->SetPanelText(QStringLiteral("Attempting to connect - ") + EndpointLabel(*this));
    try {
        ClientSocket1->SetHost(EditHost->Text());
        ClientSocket1->SetPort(StrToInt(MaskEditPort->Text()));
        ClientSocket1->Open();
    } catch (...) {
        // A port that does not convert, or a socket that cannot be made,
        // ends the command before any socket event could give the fields
        // back; without this the window would stay disabled for good. The
        // error still goes on to the error display.
        SetControlEnabled(EditHost, true);
        SetControlEnabled(MaskEditPort, true);
        if (!ClientSocket1->Socket()->Connected())
            StatusBar1->SetPanelText(QStringLiteral("Disconnected"));
        throw;
    }
}

void T_MAINFORM::ClientSocket1Connect(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/)
{
    const QString connected = QStringLiteral("Connected to ") + EndpointLabel(*this);
    StatusBar1->SetPanelText(connected);
    MemoServer->Clear();
    MemoServer->AddLine(Bytes(connected));
    Connect1->setEnabled(false);
    SetControlEnabled(ButtonConnect, false);
    SetControlVisible(ButtonConnect, false);
    SetControlEnabled(ButtonDisconnect, true);
    SetControlVisible(ButtonDisconnect, true);
    Disconnect1->setEnabled(true);
    SetControlEnabled(ButtonSend, true);
    SetControlEnabled(EditClientData, true);
    EditClientData->setText(QString());
    _MAINFORM->SetActiveControl(EditClientData);
}

// A read the log had no room for adds nothing; the read event comes again
// once it has.
void T_MAINFORM::ClientSocket1Read(QObject* /*Sender*/, TCustomWinSocket* Socket)
{
    MemoServer->AddLine(Socket->ReceiveText());
}

void T_MAINFORM::ClientSocket1Disconnect(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/)
{
    Connect1->setEnabled(true);
    Disconnect1->setEnabled(false);
    SetControlEnabled(ButtonSend, false);
    SetControlEnabled(EditClientData, false);
    StatusBar1->SetPanelText(QStringLiteral("Disconnected"));
    MemoServer->AddLine(Bytes(QStringLiteral("Disconnected from ") + EndpointLabel(*this)));
    SetControlEnabled(EditHost, true);
    SetControlEnabled(MaskEditPort, true);
    SetControlEnabled(ButtonDisconnect, false);
    SetControlVisible(ButtonDisconnect, false);
    SetControlVisible(ButtonConnect, true);
    SetControlEnabled(ButtonConnect, true);
}

// The Send command: the field's text (its escapes decoded when that option
// is on), a line feed when the option is on (CR LF with Send CR LF).
void T_MAINFORM::ButtonSendClick(QObject* /*Sender*/)
{
    // A malformed escape raises here: nothing is sent, the field stays.
    QByteArray text =
        SendEscapes1->isChecked() ? EscapeDecoder::Decode(EditClientData->Text()) : EditClientData->TextBytes();
    if (SendNewLine1->isChecked())
        text += SendCRLF1->isChecked() ? "\r\n" : "\n";
    // A server that has stopped reading makes this raise, before the field
    // is cleared: the text stays there to be sent again.
    ClientSocket1->Socket()->SendText(text);
    if (ClientSocket1->Socket()->Connected()) // a send that failed has closed it
        MemoServer->AddSent(text);
    EditClientData->RememberText();
    EditClientData->setText(QString());
    _MAINFORM->SetActiveControl(EditClientData);
}

void T_MAINFORM::ButtonConnectClick(QObject* Sender)
{
    Connect1Click(Sender);
}

// The Disconnect command; the window follows through OnDisconnect.
void T_MAINFORM::Disconnect1Click(QObject* /*Sender*/)
{
    ClientSocket1->Socket()->Close();
}

void T_MAINFORM::Exit1Click(QObject* Sender)
{
    if (ClientSocket1->Socket()->Connected())
        Disconnect1Click(Sender);
    close();
}

void T_MAINFORM::EditClientDataKeyPress(QObject* Sender, QChar& Key)
{
    if (Key == CarriageReturn) {
        Key = QChar();
        ButtonSendClick(Sender);
    }
}

void T_MAINFORM::ButtonDisconnectClick(QObject* Sender)
{
    Disconnect1Click(Sender);
}

// Every socket failure ends here as lines in the log; the three common
// failures of an attempt read in plain words, everything else by number.
void T_MAINFORM::ClientSocket1Error(QObject* /*Sender*/, TCustomWinSocket* Socket, TErrorEvent /*ErrorEvent*/,
                                    int& ErrorCode)
{
    const auto unableToConnect = [this](const char* reason) {
        MemoServer->AddLine(Bytes(QStringLiteral("Unable to connect - ") + EndpointLabel(*this)));
        MemoServer->AddLine(reason);
    };
    switch (ErrorCode) {
    case 10061:
        unableToConnect("Host or Port not active.");
        break;
    case 10060:
        unableToConnect("Timed out.");
        break;
    case 10051:
        unableToConnect("Network unreachable.");
        break;
    default:
        MemoServer->AddLine("Socket Error - " + QByteArray::number(ErrorCode));
        if (Socket->Connected())
            Socket->Close();
        break;
    }
    SetControlEnabled(EditHost, true);
    SetControlEnabled(MaskEditPort, true);
    ErrorCode = 0;
    if (!Socket->Connected())
        StatusBar1->SetPanelText(QStringLiteral("Disconnected"));
}

// Bytes sent on a connection that has ended could not all be delivered: the
// server reset it, or read nothing for too long. Said once, in plain words,
// whatever the window shows now.
void T_MAINFORM::ClientSocket1SendDropped(QObject* /*Sender*/, int Bytes)
{
    const QByteArray count = Bytes == 1 ? QByteArray("1 byte was") : QByteArray::number(Bytes) + " bytes were";
    MemoServer->AddLine(count + " not sent: the server did not take them before the connection ended.");
}

void T_MAINFORM::SendNewLine1Click(QObject* /*Sender*/)
{
    SendNewLine1->setChecked(!SendNewLine1->isChecked());
}

// The data field's own options, in its context menu.
void T_MAINFORM::SendCRLF1Click(QObject* /*Sender*/)
{
    SendCRLF1->setChecked(!SendCRLF1->isChecked());
}

void T_MAINFORM::SendEscapes1Click(QObject* /*Sender*/)
{
    SendEscapes1->setChecked(!SendEscapes1->isChecked());
}

void T_MAINFORM::EditHostKeyPress(QObject* Sender, QChar& Key)
{
    if (Key == CarriageReturn) {
        Key = QChar();
        ButtonConnectClick(Sender);
    }
}

void T_MAINFORM::MaskEditPortKeyPress(QObject* Sender, QChar& Key)
{
    if (Key == CarriageReturn) {
        Key = QChar();
        ButtonConnectClick(Sender);
    }
}

// A fresh About window for each showing, owned by this window and destroyed
// as soon as it closes.
void T_MAINFORM::About1Click(QObject* /*Sender*/)
{
    _ABOUTFORM = new T_ABOUTFORM(this);
    _ABOUTFORM->ShowModal();
    delete _ABOUTFORM;
}

// Escape while an attempt runs gives it up: a lookup is abandoned (one that
// cannot be stopped finishes unheard), a connect closed. The window follows
// through OnDisconnect, back to idle.
void T_MAINFORM::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        ClientSocket1->Socket()->Attempting()) {
        HandlerBoundary::run([this] { Disconnect1Click(this); });
        return;
    }
    TForm::keyPressEvent(event);
}
