// Show Sent Text through the real window: what the user sends to a server
// on loopback appears in the log exactly as it went, marked, and only
// while the view is on.
#include "controls/Memo.h"
#include "support/MainWindowSession.h"

#include <QAction>

namespace {

// Types by key events into the edit field and ends with Return, so the text takes the path a
// user's would; the line ending is added by the window, not here.
void Send(Session& s, const QString& text)
{
    Session::typeText(s.w->EditClientData, text);
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
}

// The bytes of the log's Sent entries, one after another.
QByteArray SentEntries(const TMemo& memo)
{
    // Entries are joined with nothing between them, so the result matches the wire however many
    // entries a send was logged as.
    QByteArray sent;
    const LogText& log = memo.Log();
    for (qint64 i = 0; i < log.EntryCount(); ++i) {
        const LogEntry entry = log.Entry(i);
        if (entry.kind == LogEntryKind::Sent)
            sent += log.Read(entry.begin, entry.end);
    }
    return sent;
}

} // namespace

class TestLogSent : public QObject {
    Q_OBJECT

private slots:
    void sentAsItWent_data();
    void sentAsItWent();
};

void TestLogSent::sentAsItWent_data()
{
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("escapes");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("a line") << false << false << "hello" << QByteArray("hello\n");
    QTest::newRow("CR LF") << true << false << "hello" << QByteArray("hello\r\n");
    // The backslashes are typed literally. Seven bytes go out: a, NUL, tab, b, CR, LF, then the LF
    // that ends the line. The length is spelled out because the NUL would otherwise cut the array
    // to one byte.
    QTest::newRow("escapes") << false << true << "a\\x00\\tb\\r\\n" << QByteArray("a\0\tb\r\n\n", 7);
    QTest::newRow("markup is text") << false << false << "<b>x</b>" << QByteArray("<b>x</b>\n");
}

void TestLogSent::sentAsItWent()
{
    QFETCH(bool, crlf);
    QFETCH(bool, escapes);
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);
    Session s;
    QVERIFY(s.shown());
    LoopbackServer server;
    QVERIFY(s.connectTo(server));
    s.w->SendCRLF1->setChecked(crlf);
    s.w->SendEscapes1->setChecked(escapes);
    TMemo& memo = *s.w->MemoServer;
    // Sent with the view still off; waiting for its arrival keeps it from overlapping the switch
    // below.
    Send(s, "unseen");
    QTRY_COMPARE(server.received, QByteArray("unseen") + (crlf ? "\r\n" : "\n"));
    server.received.clear();
    memo.SentTextAction()->setChecked(true);
    Send(s, typed);
    QTRY_COMPARE(server.received, wire);
    QCOMPARE(SentEntries(memo), wire);
    QVERIFY(!memo.Text().contains("unseen"));
    QVERIFY2(memo.DisplayText().contains(QString::fromUtf8(wire.left(1))), "the bytes are in the log");
    // The arrow is a decoration in front of the first sent byte, not log content, so the entries
    // can equal the wire exactly.
    const qint64 begin = memo.Text().indexOf(wire);
    QCOMPARE(memo.Decorations().Before(begin), QStringLiteral("\u2192 "));
    QVERIFY(s.errors.isEmpty());
}

QTEST_MAIN(TestLogSent)
#include "test_log_sent.moc"
