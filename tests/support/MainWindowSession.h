#pragma once

// The real main window, made as the program makes it, for tests that drive
// it with keys and clicks against servers on loopback.
#include "Application.h"
#include "PellorinUnit1.h"
#include "SocketSystem.h"
#include "support/LoopbackServer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

// Runs the event loop until `condition` holds; unlike QTRY_* it returns as
// soon as it does, which long loops of connections need.
template <class Condition> bool WaitUntil(Condition condition, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(50);
    }
    return true;
}

enum class Way { EnterInHost, EnterInPort, Button, Menu, AltKey, ServerClose, Exit };

// The real main window, made as the program makes it, with an error display
// that records instead of showing a box.
struct Session {
    std::unique_ptr<TApplication> app = std::make_unique<TApplication>();
    QStringList errors;
    T_MAINFORM* w = nullptr;

    explicit Session(std::shared_ptr<SocketSystem> system = nullptr)
    {
        SocketSystem::SetDefault(std::move(system));
        app->SetTitle("Pellorin");
        app->SetErrorSink([this](const QString&, const QString& text) { errors << text; });
        app->CreateForm(_MAINFORM);
        w = _MAINFORM;
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
    }
    ~Session() { SocketSystem::SetDefault(nullptr); }

    void typeInto(QWidget* field, const QString& text)
    {
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Delete);
        else
            typeText(field, text);
    }
    // Types like a keyboard would, also characters QTest has no key for.
    static void typeText(QWidget* field, const QString& text)
    {
        for (QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClicks(field, QString(c));
            else
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    void typePort(quint16 port) { typeInto(w->MaskEditPort, QString::number(port)); }

    void connectBy(Way way)
    {
        switch (way) {
        case Way::EnterInHost:
            w->EditHost->setFocus();
            QTest::keyClick(w->EditHost, Qt::Key_Return);
            break;
        case Way::EnterInPort:
            w->MaskEditPort->setFocus();
            QTest::keyClick(w->MaskEditPort, Qt::Key_Return);
            break;
        case Way::Button:
            QTest::mouseClick(w->ButtonConnect, Qt::LeftButton);
            break;
        case Way::Menu:
            w->Connect1->trigger();
            break;
        case Way::AltKey:
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(w),
                            Qt::Key_C, Qt::AltModifier);
            break;
        default:
            QFAIL("not a way to connect");
        }
    }

    QByteArray log() const { return w->MemoServer->Text(); }
    QString status() const { return w->StatusBar1->PanelText(); }

    void checkIdle()
    {
        QVERIFY(w->EditHost->isEnabled());
        QVERIFY(w->MaskEditPort->isEnabled());
        QVERIFY(w->ButtonConnect->isVisibleTo(w) && w->ButtonConnect->isEnabled());
        QVERIFY(!w->ButtonDisconnect->isVisibleTo(w));
        QVERIFY(w->Connect1->isEnabled());
        QVERIFY(!w->Disconnect1->isEnabled());
        QVERIFY(!w->EditClientData->isEnabled());
        QVERIFY(!w->ButtonSend->isEnabled());
        QCOMPARE(status(), QStringLiteral("Disconnected"));
    }
    void checkConnected(const QString& label)
    {
        QVERIFY(!w->EditHost->isEnabled());
        QVERIFY(!w->MaskEditPort->isEnabled());
        QVERIFY(!w->ButtonConnect->isVisibleTo(w) && !w->ButtonConnect->isEnabled());
        QVERIFY(w->ButtonDisconnect->isVisibleTo(w) && w->ButtonDisconnect->isEnabled());
        QVERIFY(!w->Connect1->isEnabled());
        QVERIFY(w->Disconnect1->isEnabled());
        QVERIFY(w->EditClientData->isEnabled());
        QVERIFY(w->ButtonSend->isEnabled());
        QCOMPARE(status(), "Connected to " + label);
        QCOMPARE(QApplication::focusWidget(), w->EditClientData);
    }

    // Connects to `server` by Enter in the host field and waits for it.
    void connectTo(LoopbackServer& server)
    {
        typePort(server.port());
        connectBy(Way::EnterInHost);
        QTRY_VERIFY(w->ButtonDisconnect->isVisibleTo(w));
        QTRY_VERIFY(server.connected());
    }
};

inline QByteArray line(const QByteArray& text)
{
    return text + "\r\n";
}

Q_DECLARE_METATYPE(Way)
