#pragma once

// The real main window, made as the program makes it, for tests that drive
// it with keys and clicks against servers on loopback.
#include "Application.h"
#include "PellorinUnit1.h"
#include "SocketSystem.h"
#include "support/LoopbackServer.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

// Runs the event loop until `condition` holds; unlike QTRY_* it returns as
// soon as it does, which long loops of connections need. It sleeps in the
// event loop: a short timer wakes it for conditions that change on another
// thread, which send no event.
template <class Condition> bool WaitUntil(Condition condition, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.start(5);
    QEventLoop loop;
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

enum class Way { EnterInHost, EnterInPort, Button, Menu, AltKey, ServerClose, Exit };

// Says which check failed, for the helpers that return whether all held
// (a QVERIFY inside a helper would not stop the test that called it).
inline bool Holds(bool ok, const QString& what)
{
    if (!ok)
        qWarning("Not so: %s", qPrintable(what));
    return ok;
}

// The real main window, made as the program makes it, with an error display
// that records instead of showing a box: the one fixture of every test of
// the main window. A test checks shown() first.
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
    }
    ~Session() { SocketSystem::SetDefault(nullptr); }

    // Whether the window came up and has the keyboard.
    [[nodiscard]] bool shown() { return Holds(QTest::qWaitForWindowActive(w), "the main window is active"); }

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

    [[nodiscard]] bool connectBy(Way way)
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
            return Holds(false, "a way to connect");
        }
        return true;
    }

    QByteArray log() const { return w->MemoServer->Text(); }
    QString status() const { return w->StatusBar1->PanelText(); }

    [[nodiscard]] bool checkIdle()
    {
        return Holds(w->EditHost->isEnabled(), "host field enabled") &&
               Holds(w->MaskEditPort->isEnabled(), "port field enabled") &&
               Holds(w->ButtonConnect->isVisibleTo(w) && w->ButtonConnect->isEnabled(), "Connect shown and enabled") &&
               Holds(!w->ButtonDisconnect->isVisibleTo(w), "Disconnect hidden") &&
               Holds(w->Connect1->isEnabled(), "menu Connect enabled") &&
               Holds(!w->Disconnect1->isEnabled(), "menu Disconnect disabled") &&
               Holds(!w->EditClientData->isEnabled(), "data field disabled") &&
               Holds(!w->ButtonSend->isEnabled(), "Send disabled") &&
               Holds(status() == QStringLiteral("Disconnected"), "status 'Disconnected', not '" + status() + "'");
    }
    [[nodiscard]] bool checkConnected(const QString& label)
    {
        return Holds(!w->EditHost->isEnabled(), "host field disabled") &&
               Holds(!w->MaskEditPort->isEnabled(), "port field disabled") &&
               Holds(!w->ButtonConnect->isVisibleTo(w) && !w->ButtonConnect->isEnabled(), "Connect hidden") &&
               Holds(w->ButtonDisconnect->isVisibleTo(w) && w->ButtonDisconnect->isEnabled(), "Disconnect shown") &&
               Holds(!w->Connect1->isEnabled(), "menu Connect disabled") &&
               Holds(w->Disconnect1->isEnabled(), "menu Disconnect enabled") &&
               Holds(w->EditClientData->isEnabled(), "data field enabled") &&
               Holds(w->ButtonSend->isEnabled(), "Send enabled") &&
               Holds(status() == "Connected to " + label,
                     "status 'Connected to " + label + "', not '" + status() + "'") &&
               Holds(QApplication::focusWidget() == w->EditClientData, "the data field has the focus");
    }

    // Connects to `server` by Enter in the host field and waits for it.
    [[nodiscard]] bool connectTo(LoopbackServer& server)
    {
        typePort(server.port());
        return connectBy(Way::EnterInHost) &&
               Holds(QTest::qWaitFor([&] { return w->ButtonDisconnect->isVisibleTo(w); }), "Disconnect shown") &&
               Holds(QTest::qWaitFor([&] { return server.connected(); }), "the server has the connection");
    }
};

inline QByteArray line(const QByteArray& text)
{
    return text + "\r\n";
}

Q_DECLARE_METATYPE(Way)
