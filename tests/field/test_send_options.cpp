// The data field's options and history through the real window: Send CR LF
// and Send Escapes in the field's context menu (off at start, reached from
// the keyboard), what goes on the wire with each, a malformed escape
// refused, Up/Down/Escape recalling sent texts, and a whole mail to an SMTP
// server that ends the body only at CR LF "." CR LF.
#include "support/MainWindowSession.h"
#include "support/PendingEvents.h"

#include <QAccessible>
#include <QMenu>

namespace {

// An SMTP server as strict as many are about the end of a mail: commands
// may end in LF alone, but the body ends only at CR LF "." CR LF.
class StrictSmtpServer : public QObject {
public:
    StrictSmtpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            m_inData = false;
            m_buffer.clear();
            connect(m_client, &QTcpSocket::readyRead, this, [this] { Read(); });
            Reply("220 localhost ESMTP strict");
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    QList<QByteArray> mails; // bodies taken, line ends as received
    QByteArray replies;      // everything sent to the client
    QByteArray received;

private:
    void Reply(const QByteArray& text)
    {
        replies += text + "\r\n";
        m_client->write(text + "\r\n");
    }
    void Read()
    {
        const QByteArray bytes = m_client->readAll();
        received += bytes;
        m_buffer += bytes;
        for (;;) {
            if (m_inData) {
                qsizetype end = m_buffer.startsWith(".\r\n") ? 0 : m_buffer.indexOf("\r\n.\r\n");
                if (end < 0)
                    return;
                const qsizetype bodyEnd = end == 0 ? 0 : end + 2;
                mails << m_buffer.left(bodyEnd);
                m_buffer.remove(0, bodyEnd + 3);
                m_inData = false;
                Reply("250 2.0.0 Ok: queued");
                continue;
            }
            const qsizetype eol = m_buffer.indexOf('\n');
            if (eol < 0)
                return;
            QByteArray command = m_buffer.left(eol).toUpper();
            m_buffer.remove(0, eol + 1);
            if (command.endsWith('\r'))
                command.chop(1);
            if (command.startsWith("HELO") || command.startsWith("EHLO") || command.startsWith("MAIL FROM:") ||
                command.startsWith("RCPT TO:"))
                Reply("250 Ok");
            else if (command == "DATA") {
                m_inData = true;
                Reply("354 End data with <CR><LF>.<CR><LF>");
            } else if (command == "QUIT") {
                Reply("221 Bye");
                m_client->disconnectFromHost();
                return;
            } else
                Reply("502 Command not implemented");
        }
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_buffer;
    bool m_inData = false;
};

// Opens the data field's context menu from the keyboard and picks the item
// whose mnemonic is `key`.
bool PickFromFieldMenu(Session& s, Qt::Key key)
{
    s.w->EditClientData->setFocus();
    QTest::keyClick(s.w->EditClientData, Qt::Key_F10, Qt::ShiftModifier);
    if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }))
        return Holds(false, "the field's context menu opened");
    QTest::keyClick(QApplication::activePopupWidget(), key);
    return Holds(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }), "the menu closed");
}

void Send(Session& s, const QString& text)
{
    Session::typeText(s.w->EditClientData, text);
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
}

} // namespace

class TestSendOptions : public QObject {
    Q_OBJECT

private slots:
    void optionsOffAtStart();
    void lineEnds_data();
    void lineEnds();
    void escapes();
    void malformedEscapeIsRefused();
    void historyRecallsSentTexts();
    void mailToStrictSmtpServer();
};

void TestSendOptions::optionsOffAtStart()
{
    Session s;
    QVERIFY(s.shown());
    QVERIFY(!s.w->SendCRLF1->isChecked());
    QVERIFY(!s.w->SendEscapes1->isChecked());
    LoopbackServer server;
    QVERIFY(s.connectTo(server));
    std::unique_ptr<QMenu> menu(s.w->EditClientData->CreateContextMenu());
    const QList<QAction*> items = menu->actions();
    QCOMPARE(items.mid(items.size() - 2), (QList<QAction*>{s.w->SendCRLF1, s.w->SendEscapes1}));
    QVERIFY(items[items.size() - 3]->isSeparator());
    // Their names, as screen readers hear them.
    QCOMPARE(QAccessible::queryAccessibleInterface(menu.get())->child(items.size() - 2)->text(QAccessible::Name),
             QStringLiteral("Send CR LF"));
    QCOMPARE(QAccessible::queryAccessibleInterface(menu.get())->child(items.size() - 1)->text(QAccessible::Name),
             QStringLiteral("Send Escapes"));
}

void TestSendOptions::lineEnds_data()
{
    QTest::addColumn<bool>("newLine");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("NewLine alone") << true << false << QByteArray("HELLO\n");
    QTest::newRow("NewLine and CR LF") << true << true << QByteArray("HELLO\r\n");
    QTest::newRow("CR LF alone adds nothing") << false << true << QByteArray("HELLO");
    QTest::newRow("neither") << false << false << QByteArray("HELLO");
}

void TestSendOptions::lineEnds()
{
    QFETCH(bool, newLine);
    QFETCH(bool, crlf);
    QFETCH(QByteArray, wire);
    Session s;
    QVERIFY(s.shown());
    LoopbackServer server;
    QVERIFY(s.connectTo(server));
    if (!newLine)
        s.w->SendNewLine1->trigger();
    if (crlf)
        QVERIFY(PickFromFieldMenu(s, Qt::Key_L));
    QCOMPARE(s.w->SendCRLF1->isChecked(), crlf);
    Send(s, "HELLO");
    QTRY_COMPARE(server.received, wire);
    // An empty field: the line end alone.
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
    QTRY_COMPARE(server.received, wire + wire.mid(5));
    QVERIFY(s.errors.isEmpty());
}

void TestSendOptions::escapes()
{
    Session s;
    QVERIFY(s.shown());
    LoopbackServer server;
    QVERIFY(s.connectTo(server));
    const QString typed = QStringLiteral("a\\tb\\\\\\x00\\xFF\\r\\n");
    Send(s, typed); // off: sent as typed
    QTRY_COMPARE(server.received, typed.toUtf8() + '\n');
    server.received.clear();
    QVERIFY(PickFromFieldMenu(s, Qt::Key_E));
    QVERIFY(s.w->SendEscapes1->isChecked());
    Send(s, typed);
    QTRY_COMPARE(server.received, QByteArray("a\tb\\\0\xff\r\n\n", 9));
    // What is recalled is the text as typed.
    QTest::keyClick(s.w->EditClientData, Qt::Key_Up);
    QCOMPARE(s.w->EditClientData->Text(), typed);
    QVERIFY(s.errors.isEmpty());
}

void TestSendOptions::malformedEscapeIsRefused()
{
    Session s;
    QVERIFY(s.shown());
    LoopbackServer server;
    QVERIFY(s.connectTo(server));
    s.w->SendEscapes1->trigger();
    Send(s, QStringLiteral("GET \\q"));
    QCOMPARE(s.errors, QStringList{"Malformed escape \\q at character 5 of the text: nothing was sent."});
    QCOMPARE(s.w->EditClientData->Text(), QStringLiteral("GET \\q"));
    DeliverPendingEvents();
    QCOMPARE(server.received, QByteArray());
    // Nothing sent is nothing recalled.
    s.w->EditClientData->setText(QString());
    QTest::keyClick(s.w->EditClientData, Qt::Key_Up);
    QCOMPARE(s.w->EditClientData->Text(), QString());
}

void TestSendOptions::historyRecallsSentTexts()
{
    Session s;
    QVERIFY(s.shown());
    LoopbackServer server;
    QVERIFY(s.connectTo(server));
    Send(s, "one");
    Send(s, "two");
    Session::typeText(s.w->EditClientData, "thr");
    QTest::keyClick(s.w->EditClientData, Qt::Key_Up);
    QCOMPARE(s.w->EditClientData->Text(), QStringLiteral("two"));
    QTest::keyClick(s.w->EditClientData, Qt::Key_Up);
    QCOMPARE(s.w->EditClientData->Text(), QStringLiteral("one"));
    QTest::keyClick(s.w->EditClientData, Qt::Key_Escape);
    QCOMPARE(s.w->EditClientData->Text(), QStringLiteral("thr"));
    QTest::keyClick(s.w->EditClientData, Qt::Key_Up);
    QTest::keyClick(s.w->EditClientData, Qt::Key_Up);
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return); // "one" again
    QTRY_COMPARE(server.received, QByteArray("one\ntwo\none\n"));
    QCOMPARE(s.w->EditClientData->Text(), QString());
    // The history lasts for the window's life, across connections.
    QTest::mouseClick(s.w->ButtonDisconnect, Qt::LeftButton);
    QVERIFY(s.connectTo(server));
    QTest::keyClick(s.w->EditClientData, Qt::Key_Up);
    QCOMPARE(s.w->EditClientData->Text(), QStringLiteral("one"));
    QTest::keyClick(s.w->EditClientData, Qt::Key_Up);
    QCOMPARE(s.w->EditClientData->Text(), QStringLiteral("two"));
    QVERIFY(s.errors.isEmpty());
}

void TestSendOptions::mailToStrictSmtpServer()
{
    Session s;
    QVERIFY(s.shown());
    StrictSmtpServer smtp;
    const QStringList session{"HELO localhost",
                              "MAIL FROM:<a@example.org>",
                              "RCPT TO:<b@example.org>",
                              "DATA",
                              "Subject: test",
                              "",
                              "Hello.",
                              "."};
    const auto typeSession = [&] {
        for (const QString& text : session)
            Send(s, text);
    };
    const auto connectTo = [&] {
        s.typeInto(s.w->EditHost, QStringLiteral("127.0.0.1"));
        s.typeInto(s.w->MaskEditPort, QString::number(smtp.port()));
        return s.connectBy(Way::EnterInHost) &&
               QTest::qWaitFor([&] { return s.w->ButtonDisconnect->isVisibleTo(s.w); }) &&
               QTest::qWaitFor([&] { return smtp.replies.contains("220"); });
    };

    // With a lone LF after each line, the body never ends.
    QVERIFY(connectTo());
    typeSession();
    QTRY_VERIFY(smtp.received.endsWith("\n.\n"));
    DeliverPendingEvents();
    QVERIFY(smtp.replies.contains("354"));
    QVERIFY(smtp.mails.isEmpty());
    QVERIFY(!smtp.replies.contains("queued"));
    QTest::mouseClick(s.w->ButtonDisconnect, Qt::LeftButton);

    // With Send CR LF, checked from the keyboard, the mail goes. (The field,
    // and so its menu, is there while connected.)
    smtp.replies.clear();
    QVERIFY(connectTo());
    QVERIFY(PickFromFieldMenu(s, Qt::Key_L));
    typeSession();
    Send(s, "QUIT");
    QTRY_VERIFY(smtp.replies.contains("221 Bye"));
    QCOMPARE(smtp.mails, QList<QByteArray>{"Subject: test\r\n\r\nHello.\r\n"});
    QTRY_VERIFY(s.log().contains("250 2.0.0 Ok: queued"));
    QVERIFY(s.errors.isEmpty());
}

QTEST_MAIN(TestSendOptions)
#include "test_send_options.moc"
