// The main window at work against real servers on loopback: connecting,
// disconnecting, failures in the log, sending and receiving.
#include "support/MainWindowSession.h"
#include "support/PendingEvents.h"

#include <QClipboard>
#include <QTest>

#include <netdb.h>

namespace {

// Fakes for failures loopback cannot produce.
struct ConnectFails : SocketSystem {
    explicit ConnectFails(int error) : error(error) {}
    // Fails the way the system call does, with -1 and the reason in errno, so the caller's own
    // error handling runs. Creating the socket and looking up the name stay real.
    int Connect(int, const sockaddr*, socklen_t) override
    {
        errno = error;
        return -1;
    }
    int error;
};
struct NoSockets : SocketSystem {
    int Socket(int domain, int type, int protocol) override
    {
        // While the switch is off, calls go to the real system, so one session can first fail and
        // then connect.
        if (!failing)
            return SocketSystem::Socket(domain, type, protocol);
        errno = EMFILE;
        return -1;
    }
    // Atomic because the test changes it while a session holds the object; a read from another
    // thread would then be no data race.
    std::atomic<bool> failing = false;
};
struct NoSuchName : SocketSystem {
    SocketLookupResult Lookup(const QByteArray& host) override
    {
        // One name fails without asking a name server, so the result doesn't depend on the
        // machine's network. Other names get the real lookup.
        if (host == "nowhere.test")
            return SocketLookupResult::Failure(EAI_NONAME);
        return SocketSystem::Lookup(host);
    }
};

} // namespace

// Each test builds its own server and window, acts through keys, clicks or menu actions, and
// compares the log, status text and received bytes. Network results arrive through the event loop,
// so they are awaited with QTRY_ macros; a plain QCOMPARE marks what must already hold at that
// moment. Most log checks compare the whole text, so an extra or misplaced line fails too.
class TestMainWindowSession : public QObject {
    Q_OBJECT

private slots:
    void connects_data();
    void connects();
    void disconnects_data();
    void disconnects();
    void closingWindowWhileConnectedWritesNothing();
    void failedAttempts_data();
    void failedAttempts();
    void resetConnectionIsReportedAndClosed();
    void portAboveRangeUsesLow16Bits();
    void ipv6AddressesShowInBrackets_data();
    void ipv6AddressesShowInBrackets();
    void sends_data();
    void sends();
    void enterSendsAndKeepsFocus();
    void optionToggledBetweenTypingAndSending();
    void sendLargerThanSocketBuffer();
    void receives_data();
    void receives();
    void lineSplitOverTwoChunksShowsAsTwoLines();
    void lastWordsBeforeServerCloseAreShown();
    void markupInFieldsAndDataStaysText();
    void connectFailingBeforeOpenGivesWindowBack_data();
    void connectFailingBeforeOpenGivesWindowBack();
    void clickOnConnectWithInvalidPortIsRefused();
};

void TestMainWindowSession::connects_data()
{
    QTest::addColumn<Way>("way");
    // Enter starts the attempt from a field which the attempt then disables, leaving no control
    // focused. False means the focus isn't checked, not that some control must have it.
    QTest::addColumn<bool>("noFocusWhileAttempting");
    QTest::newRow("Enter in host field") << Way::EnterInHost << true;
    QTest::newRow("Enter in port field") << Way::EnterInPort << true;
    QTest::newRow("Connect button") << Way::Button << false;
    QTest::newRow("menu item") << Way::Menu << false;
    QTest::newRow("Alt+C") << Way::AltKey << false;
}

void TestMainWindowSession::connects()
{
    QFETCH(Way, way);
    QFETCH(bool, noFocusWhileAttempting);
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    const QString label = "localhost:" + QString::number(server.port());
    s.typePort(server.port());
    QVERIFY(s.connectBy(way));

    // Attempting: only the fields and the status text have changed. (An
    // accelerator clicks its button a moment later, like a mouse would.)
    if (way != Way::AltKey) {
        // Read straight after the command, without waiting: a QTRY_ macro would run the event loop
        // and could let the attempt finish first.
        QCOMPARE(s.status(), "Attempting to connect - " + label);
        QVERIFY(!s.w->EditHost->isEnabled() && !s.w->MaskEditPort->isEnabled());
        QVERIFY(s.w->ButtonConnect->isEnabled() && s.w->Connect1->isEnabled());
        QVERIFY(s.log().isEmpty());
    }
    if (noFocusWhileAttempting)
        QCOMPARE(QApplication::focusWidget(), nullptr);

    // The visible Disconnect button marks the end of the attempt. The checks after it need that
    // state.
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    QVERIFY(s.checkConnected(label));
    QCOMPARE(s.log(), line("Connected to " + label.toUtf8()));
    // The field starts out holding "Data to Send", as the layout test shows; connecting must empty
    // it so that the text isn't sent by mistake.
    QVERIFY(s.w->EditClientData->Text().isEmpty());
    // The client can be connected before the server has handled its side, so this needs a wait of
    // its own.
    QTRY_VERIFY(server.connected());
    QVERIFY(s.errors.isEmpty());
}

void TestMainWindowSession::disconnects_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("Disconnect button") << Way::Button;
    QTest::newRow("menu item") << Way::Menu;
    QTest::newRow("Alt+D") << Way::AltKey;
    QTest::newRow("server closes") << Way::ServerClose;
    QTest::newRow("Exit") << Way::Exit;
}

void TestMainWindowSession::disconnects()
{
    QFETCH(Way, way);
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    s.w->MemoServer->AddLine("from before"); // cleared by the connection
    QVERIFY(s.connectTo(server));
    const QByteArray label = "localhost:" + QByteArray::number(server.port());
    server.send("hello");
    // The line must be in the log before the disconnect starts, or the two could race and the
    // exact comparison below would fail now and then.
    QTRY_VERIFY(s.log().contains("hello"));

    switch (way) {
    case Way::Button:
        QTest::mouseClick(s.w->ButtonDisconnect, Qt::LeftButton);
        break;
    case Way::Menu:
        s.w->Disconnect1->trigger();
        break;
    case Way::AltKey:
        QTest::keyClick(s.w->EditClientData, Qt::Key_D, Qt::AltModifier);
        break;
    case Way::ServerClose:
        server.close();
        break;
    case Way::Exit:
        s.w->Exit1->trigger();
        break;
    default:
        // Way also has values for starting a connection. A row using one of those fails here
        // instead of waiting in vain for the last log line.
        QFAIL("not a way to disconnect");
    }
    QTRY_VERIFY(s.log().endsWith(line("Disconnected from " + label)));
    // Comparing the whole log also proves that "from before" is gone and that no way of
    // disconnecting adds a line of its own.
    QCOMPARE(s.log(), line("Connected to " + label) + line("hello") + line("Disconnected from " + label));
    QVERIFY(s.checkIdle());
    // A server that closes first doesn't see its peer do so, hence the exception for that row.
    QTRY_VERIFY(server.closedByPeer || way == Way::ServerClose);
    QTRY_VERIFY(!server.connected());
    if (way == Way::Exit)
        QVERIFY(!s.w->isVisible());
    // Checked for the button alone: after the click no control has the focus. The other rows leave
    // the focus open.
    if (way == Way::Button)
        QCOMPARE(QApplication::focusWidget(), nullptr);
    QVERIFY(s.errors.isEmpty());
}

void TestMainWindowSession::closingWindowWhileConnectedWritesNothing()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    const QByteArray before = s.log();
    s.w->close();
    // Gives a disconnect that was merely queued the chance to write its line, so the comparison
    // below would catch it. Exit, by contrast, does log the disconnect.
    QCoreApplication::processEvents();
    QCOMPARE(s.log(), before);
    // Destroying the windows closes the connection without any event.
    s.app.reset();
    // The windows are gone, so s.w must not be used from here on; the server's side is what still
    // shows the closing.
    QTRY_VERIFY(server.closedByPeer);
    QVERIFY(s.errors.isEmpty());
}

void TestMainWindowSession::failedAttempts_data()
{
    // An empty pointer means the row uses no fake: a refused connection and an empty host can be
    // had for real.
    QTest::addColumn<std::shared_ptr<SocketSystem>>("system");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArrayList>("lines");

    // PORT stands in for the number, which isn't known until the test picks a port. With port
    // 40001 the line becomes "Unable to connect - localhost:40001".
    const QByteArray unable = "Unable to connect - localhost:PORT";
    QTest::newRow("refused") << std::shared_ptr<SocketSystem>() << "localhost"
                             << QByteArrayList{unable, "Host or Port not active."};
    // The fake reports the timeout at once, so the row doesn't wait for a real one.
    QTest::newRow("timed out") << std::shared_ptr<SocketSystem>(std::make_shared<ConnectFails>(ETIMEDOUT))
                               << "localhost" << QByteArrayList{unable, "Timed out."};
    QTest::newRow("network unreachable") << std::shared_ptr<SocketSystem>(std::make_shared<ConnectFails>(ENETUNREACH))
                                         << "localhost" << QByteArrayList{unable, "Network unreachable."};
    // This error has no text of its own, so one line with its number replaces the usual pair.
    QTest::newRow("host unreachable: by number")
        << std::shared_ptr<SocketSystem>(std::make_shared<ConnectFails>(EHOSTUNREACH)) << "localhost"
        << QByteArrayList{"Socket Error - 10065"};
    // A failure before connecting, here in the lookup, reports the number and then a "Disconnected
    // from" line, which the rows failing in Connect don't have.
    QTest::newRow("name not found") << std::shared_ptr<SocketSystem>(std::make_shared<NoSuchName>()) << "nowhere.test"
                                    << QByteArrayList{"Socket Error - 11001", "Disconnected from nowhere.test:PORT"};
    QTest::newRow("empty host") << std::shared_ptr<SocketSystem>() << ""
                                << QByteArrayList{"Socket Error - 1110", "Disconnected from :PORT"};
}

void TestMainWindowSession::failedAttempts()
{
    QFETCH(std::shared_ptr<SocketSystem>, system);
    QFETCH(QString, host);
    QFETCH(QByteArrayList, lines);
    Session s(system);
    QVERIFY(s.shown());
    const quint16 port = LoopbackServer::closedPort();
    // A failed attempt must add to the log and keep what was there, whereas a successful
    // connection clears it.
    s.w->MemoServer->AddLine("earlier line");
    s.typeInto(s.w->EditHost, host);
    s.typePort(port);
    QVERIFY(s.connectBy(Way::Button));

    QByteArray expected = line("earlier line");
    // Works on a copy of each text, since replace() changes the array it is called on and the rows
    // are const.
    for (const QByteArray& text : lines)
        expected += line(QByteArray(text).replace("PORT", QByteArray::number(port)));
    QTRY_COMPARE(s.log(), expected);
    DeliverPendingEvents(); // nothing more follows
    QCOMPARE(s.log(), expected);
    QVERIFY(s.checkIdle());
    QVERIFY(s.errors.isEmpty());
}

void TestMainWindowSession::resetConnectionIsReportedAndClosed()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    const QByteArray label = "localhost:" + QByteArray::number(server.port());
    // Breaks the connection off instead of closing it in order, which is why an error line comes
    // before the disconnect line.
    server.reset();
    // Waits for the last of the three lines, so the full comparison doesn't run on a half-written
    // log.
    QTRY_VERIFY(s.log().contains("Disconnected from "));
    QCOMPARE(s.log(),
             line("Connected to " + label) + line("Socket Error - 10054") + line("Disconnected from " + label));
    QVERIFY(s.checkIdle());
    QVERIFY(s.errors.isEmpty());
    // The window can connect again at once.
    QVERIFY(s.connectBy(Way::Button));
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    // The count tells the second connection from the first; a check for being connected could not.
    QTRY_COMPARE(server.accepted, 2);
}

void TestMainWindowSession::portAboveRangeUsesLow16Bits()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    // For a server on port 40000 this types 105536, whose low 16 bits are 40000 again. The largest
    // possible sum, 131071, still fits the field's six places.
    const QString field = QString::number(server.port() + 65536);
    s.typeInto(s.w->MaskEditPort, field);
    QVERIFY(s.connectBy(Way::EnterInPort));
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    QTRY_VERIFY(server.connected());
    // Status and log show the number as typed, not the reduced one that was used to connect.
    QCOMPARE(s.status(), "Connected to localhost:" + field);
    QCOMPARE(s.log(), line("Connected to localhost:" + field.toUtf8()));
}

void TestMainWindowSession::ipv6AddressesShowInBrackets_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("shown");
    QTest::newRow("bare") << "::1"
                          << "[::1]";
    // Brackets typed by the user are neither doubled nor passed on as part of the address, or the
    // connection would fail.
    QTest::newRow("in brackets") << "[::1]"
                                 << "[::1]";
    // The address is shown as typed; it isn't shortened to ::1.
    QTest::newRow("long form") << "0:0:0:0:0:0:0:1"
                               << "[0:0:0:0:0:0:0:1]";
}

void TestMainWindowSession::ipv6AddressesShowInBrackets()
{
    QFETCH(QString, host);
    QFETCH(QString, shown);
    LoopbackServer server(AF_INET6);
    Session s;
    QVERIFY(s.shown());
    s.typeInto(s.w->EditHost, host);
    s.typePort(server.port());
    QVERIFY(s.connectBy(Way::Button));
    QTRY_VERIFY(server.connected());
    const QString label = shown + ':' + QString::number(server.port());
    QTRY_COMPARE(s.status(), "Connected to " + label);
    QCOMPARE(s.log(), line("Connected to " + label.toUtf8()));
    QTest::mouseClick(s.w->ButtonDisconnect, Qt::LeftButton);
    QTRY_VERIFY(s.log().endsWith(line("Disconnected from " + label.toUtf8())));
}

void TestMainWindowSession::sends_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("newLine");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("with line feed") << "HELLO" << true << QByteArray("HELLO\n");
    QTest::newRow("without line feed") << "HELLO" << false << QByteArray("HELLO");
    QTest::newRow("empty with line feed") << "" << true << QByteArray("\n");
    // With nothing to send and no line feed, no byte may go out. The marker in the test is what
    // makes this provable.
    QTest::newRow("empty without: nothing") << "" << false << QByteArray();
    // The two letters outside ASCII take two bytes each, so five characters with the line feed
    // become seven bytes.
    QTest::newRow("non-ASCII in UTF-8") << QString::fromUtf16(u"gr\u00FC\u00DF") << true
                                        << QByteArray("gr\xc3\xbc\xc3\x9f\n");
}

void TestMainWindowSession::sends()
{
    QFETCH(QString, typed);
    QFETCH(bool, newLine);
    QFETCH(QByteArray, wire);
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    // The option starts switched on, so one trigger turns it off; the check below guards against
    // that start value changing.
    if (!newLine)
        s.w->SendNewLine1->trigger();
    QCOMPARE(s.w->SendNewLine1->isChecked(), newLine);
    Session::typeText(s.w->EditClientData, typed);
    QTest::mouseClick(s.w->ButtonSend, Qt::LeftButton);
    QVERIFY(s.w->EditClientData->Text().isEmpty());
    // The click on Send must not keep the focus, or the user couldn't go on typing.
    QCOMPARE(QApplication::focusWidget(), s.w->EditClientData);
    // A marker sent after shows that nothing else went out before it.
    QTest::keyClicks(s.w->EditClientData, "#");
    QTest::mouseClick(s.w->ButtonSend, Qt::LeftButton);
    // The marker gets a line feed under the same option. For "HELLO" with line feeds the server
    // ends up with "HELLO\n#\n", without them with "HELLO#".
    QTRY_VERIFY(server.received.endsWith(newLine ? "#\n" : "#"));
    QCOMPARE(server.received, wire + (newLine ? "#\n" : "#"));
}

void TestMainWindowSession::enterSendsAndKeepsFocus()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    QTest::keyClicks(s.w->EditClientData, "GET /");
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
    QTest::keyClicks(s.w->EditClientData, "x");
    QTest::keyClick(s.w->EditClientData, Qt::Key_Enter);
    // TCP keeps no message borders, so both sends are compared as one stream. The first went out
    // by Return, the second by the keypad's Enter.
    QTRY_COMPARE(server.received, QByteArray("GET /\nx\n"));
    QVERIFY(s.w->EditClientData->Text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), s.w->EditClientData);
}

void TestMainWindowSession::optionToggledBetweenTypingAndSending()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    QTest::keyClicks(s.w->EditClientData, "HELLO");
    // Switched off after typing but before sending: the option counts at the moment of sending, so
    // HELLO goes out without a line feed and AGAIN, sent after switching back, with one.
    s.w->SendNewLine1->trigger();
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
    s.w->SendNewLine1->trigger();
    QTest::keyClicks(s.w->EditClientData, "AGAIN");
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
    QTRY_COMPARE(server.received, QByteArray("HELLOAGAIN\n"));
}

void TestMainWindowSession::sendLargerThanSocketBuffer()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    QByteArray big(8 * 1024 * 1024, '\0');
    // A repeating alphabet makes lost or swapped blocks visible: 26 doesn't divide a power of two,
    // so a missing 4096-byte block would shift the letters after it by 14.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    QApplication::clipboard()->setText(QString::fromLatin1(big));
    // Pasting puts the text in with one key press, where typing would take over eight million.
    QTest::keyClick(s.w->EditClientData, Qt::Key_V, Qt::ControlModifier);
    // A field that cuts long input would fail here and not be mistaken for a sending fault.
    QCOMPARE(s.w->EditClientData->Text().size(), big.size());
    QTest::mouseClick(s.w->ButtonSend, Qt::LeftButton);
    // One byte more than was pasted, for the line feed: 8388609 in all. The longer limit allows
    // for many partial writes.
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), big.size() + 1, 20000);
    QVERIFY(server.received == big + "\n");
}

void TestMainWindowSession::receives_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("shownAfterConnectLine");
    // The log ends each chunk with a line end of its own. After a chunk that already ends in one,
    // this shows as an empty line.
    QTest::newRow("CR LF lines, then an empty line") << QByteArray("a\r\nb\r\n") << "a\nb\n\n";
    QTest::newRow("LF lines, then an empty line") << QByteArray("a\nb\n") << "a\nb\n\n";
    // The length of 6 is needed because a plain string would stop at the NUL after x. Each control
    // byte shows as its Unicode control picture, NUL as U+2400.
    QTest::newRow("NUL and control bytes shown")
        << QByteArray("x\0y\x07z\x7f", 6) << QString::fromUtf16(u"x\u2400y\u2407z\u2421\n");
    // Each of the two invalid bytes gets its own replacement character, and the valid text after
    // them survives.
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe ok") << QString::fromUtf16(u"\uFFFD\uFFFD ok\n");
}

void TestMainWindowSession::receives()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QString, shownAfterConnectLine);
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    const QByteArray connected = s.log();
    server.send(chunk);
    // The log keeps the bytes exactly as received; replacing and tidying happen in the display
    // text alone.
    QTRY_COMPARE(s.log(), connected + line(chunk));
    const QString shown = s.w->MemoServer->DisplayText();
    // The connect line is one character shorter on display than in the log, because its line end
    // shows as a single line feed. Bytes can be counted as characters here since that line is
    // plain ASCII.
    QCOMPARE(shown.mid(connected.size() - 1), shownAfterConnectLine);
}

void TestMainWindowSession::lineSplitOverTwoChunksShowsAsTwoLines()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    const QByteArray connected = s.log();
    server.send("hel");
    // The first part has to be shown before the second is sent, or both could arrive in one read
    // and appear as one line.
    QTRY_COMPARE(s.log(), connected + line("hel"));
    server.send("lo");
    QTRY_COMPARE(s.log(), connected + line("hel") + line("lo"));
}

void TestMainWindowSession::lastWordsBeforeServerCloseAreShown()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    const QByteArray connected = s.log();
    const QByteArray label = "localhost:" + QByteArray::number(server.port());
    server.send("last words\n");
    // Closing right after sending lets data and end of connection arrive together. The client must
    // read what is left before it reports the disconnect.
    server.close();
    QTRY_VERIFY(s.log().contains("Disconnected from "));
    QCOMPARE(s.log(), connected + line("last words\n") + line("Disconnected from " + label));
}

void TestMainWindowSession::markupInFieldsAndDataStaysText()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    s.typeInto(s.w->EditHost, "<b>x</b>");
    s.typePort(server.port());
    QVERIFY(s.connectBy(Way::Button));
    QTRY_VERIFY(s.log().contains("Socket Error - ")); // not a host name
    QVERIFY(s.log().contains("<b>x</b>:"));
    // The failed attempt leaves the port in its field, so the host alone is typed again.
    s.typeInto(s.w->EditHost, "localhost");
    QVERIFY(s.connectBy(Way::Button));
    QTRY_VERIFY(server.connected());
    server.send("<i>html</i>");
    // A log that took its text as markup would drop the tags and show the bare word.
    QTRY_VERIFY(s.w->MemoServer->DisplayText().contains("<i>html</i>"));
}

void TestMainWindowSession::connectFailingBeforeOpenGivesWindowBack_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("emptyPort");
    QTest::addColumn<QStringList>("errors");
    // The command disables the field it was started from; the field's own
    // check cannot take the focus back, and the empty text cannot convert.
    const QStringList emptyPort{"Cannot focus a disabled or invisible window.", "'' is not a valid integer value."};
    // The three ways give the same two messages in the same order. A mouse click on Connect
    // behaves differently and has its own test below.
    QTest::newRow("empty port: Enter") << Way::EnterInPort << true << emptyPort;
    QTest::newRow("empty port: Alt+C") << Way::AltKey << true << emptyPort;
    QTest::newRow("empty port: menu item") << Way::Menu << true << emptyPort;
    QTest::newRow("no socket: Enter in host") << Way::EnterInHost << false << QStringList{"Can't create new socket."};
    QTest::newRow("no socket: button") << Way::Button << false << QStringList{"Can't create new socket."};
}

void TestMainWindowSession::connectFailingBeforeOpenGivesWindowBack()
{
    QFETCH(Way, way);
    QFETCH(bool, emptyPort);
    QFETCH(QStringList, errors);
    // Kept in a variable because the session shares this object: changing the switch later also
    // changes what the open window meets.
    auto system = std::make_shared<NoSockets>();
    // Sets up exactly one cause per row, either the empty port or the missing socket.
    system->failing = !emptyPort;
    LoopbackServer server;
    Session s(system);
    QVERIFY(s.shown());
    s.w->MemoServer->AddLine("earlier line");
    if (emptyPort)
        s.typeInto(s.w->MaskEditPort, "");
    else
        s.typePort(server.port());
    QVERIFY(s.connectBy(way));
    QTRY_COMPARE(s.errors, errors);
    QVERIFY(s.checkIdle());
    // Such failures go to the error display, so the log has to stay as it was.
    QCOMPARE(s.log(), line("earlier line"));

    // The same command goes through once its cause is gone.
    system->failing = false;
    // Empties the list so that the last check speaks for the second attempt alone.
    s.errors.clear();
    // Needed after an empty port; in the other rows it types the same number again.
    s.typePort(server.port());
    QVERIFY(s.connectBy(Way::Button));
    QTRY_VERIFY(server.connected());
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    QVERIFY(s.errors.isEmpty());
}

// A click moves the focus out of the port field, so the field's own check refuses the value before
// any attempt starts. That is why one message appears here, and not the two that Enter, Alt+C and
// the menu give.
void TestMainWindowSession::clickOnConnectWithInvalidPortIsRefused()
{
    Session s;
    QVERIFY(s.shown());
    s.typeInto(s.w->MaskEditPort, "");
    QTest::mouseClick(s.w->ButtonConnect, Qt::LeftButton);
    QCOMPARE(s.errors, QStringList{"Invalid input value.  Use escape key to abandon changes."});
    // The message is there as soon as the click returns, but the focus comes back later, through
    // the event loop.
    QTRY_COMPARE(QApplication::focusWidget(), s.w->MaskEditPort);
    QVERIFY(s.checkIdle());
}

QTEST_MAIN(TestMainWindowSession)
#include "test_main_window_session.moc"
