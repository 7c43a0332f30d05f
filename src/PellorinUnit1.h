#pragma once

#include "Form.h"
#include "ui_T_MAINFORM.h"

// The main window: host and port fields, the Connect and Disconnect
// buttons, the data field with its Send button, the log and the status bar.
// Its controls and their initial values come from its window description,
// which also binds each control's events to the handlers below by name. The
// window keeps no state besides its controls and the socket component.
class T_MAINFORM : public TForm, public Ui::T_MAINFORM {
    Q_OBJECT

public:
    explicit T_MAINFORM(QWidget* owner = nullptr);

public slots:
    void Connect1Click(QObject* Sender);
    void ClientSocket1Connect(QObject* Sender, TCustomWinSocket* Socket);
    void ClientSocket1Read(QObject* Sender, TCustomWinSocket* Socket);
    void ClientSocket1Disconnect(QObject* Sender, TCustomWinSocket* Socket);
    void ButtonSendClick(QObject* Sender);
    void ButtonConnectClick(QObject* Sender);
    void Disconnect1Click(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void EditClientDataKeyPress(QObject* Sender, QChar& Key);
    void ButtonDisconnectClick(QObject* Sender);
    void ClientSocket1Error(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
    void SendNewLine1Click(QObject* Sender);
    void EditHostKeyPress(QObject* Sender, QChar& Key);
    void MaskEditPortKeyPress(QObject* Sender, QChar& Key);
    void About1Click(QObject* Sender);
    void ClientSocket1SendDropped(QObject* Sender, int Bytes);
    void SendCRLF1Click(QObject* Sender);
    void SendEscapes1Click(QObject* Sender);

protected:
    // Escape that no control took cancels an attempt to connect.
    void keyPressEvent(QKeyEvent* event) override;
};

// The main window, as handlers reach it.
extern T_MAINFORM* _MAINFORM;
