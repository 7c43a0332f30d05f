// The translation of system error values into the Winsock numbers handlers
// see, and the text the error display gives for them.

#include "WinsockErrors.h"

#include <QtTest>

#include <cerrno>
#include <climits>
#include <cstring>

#include <netdb.h>

// Table-driven checks of three pure conversions: errno to Winsock number, getaddrinfo result to
// Winsock number, and Winsock number back to text. Qt Test calls each slot once for every row its
// _data partner adds, so a new case is a new row and the slot bodies stay as they are. The rows
// share no state, and QFETCH finds a column by name and type, so both must match addColumn.
class TestWinsockErrors : public QObject {
    Q_OBJECT

private slots:
    void fromErrno_data();
    void fromErrno();
    void fromLookup_data();
    void fromLookup();
    void text_data();
    void text();
};

void TestWinsockErrors::fromErrno_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("winsock");
    QTest::newRow("refused") << ECONNREFUSED << 10061;
    QTest::newRow("timed out") << ETIMEDOUT << 10060;
    QTest::newRow("host unreachable") << EHOSTUNREACH << 10065;
    QTest::newRow("reset") << ECONNRESET << 10054;
    QTest::newRow("broken pipe") << EPIPE << 10058;
    QTest::newRow("shut down") << ESHUTDOWN << 10058;
    QTest::newRow("would block") << EAGAIN << 10035;
    QTest::newRow("too many files") << EMFILE << 10024;
    QTest::newRow("no error") << 0 << 0;
    // One rule for whatever is not listed, never an arithmetic on the value.
    QTest::newRow("unlisted") << EDOM << 10107;
    // With EDOM above, these rows cover both ends of the int range: -5 and INT_MAX must give the
    // same 10107 as an ordinary unlisted errno.
    QTest::newRow("negative") << -5 << 10107;
    QTest::newRow("huge") << INT_MAX << 10107;
}

void TestWinsockErrors::fromErrno()
{
    QFETCH(int, error);
    QFETCH(int, winsock);
    QCOMPARE(WinsockErrors::FromErrno(error), winsock);
}

void TestWinsockErrors::fromLookup_data()
{
    QTest::addColumn<int>("gaiError");
    QTest::addColumn<int>("systemErrno");
    QTest::addColumn<int>("winsock");
    QTest::newRow("no such name") << EAI_NONAME << 0 << 11001;
    QTest::newRow("try again") << EAI_AGAIN << 0 << 11002;
    QTest::newRow("no recovery") << EAI_FAIL << 0 << 11003;
    QTest::newRow("no data") << EAI_NODATA << 0 << 11004;
    QTest::newRow("memory") << EAI_MEMORY << 0 << 8;
    QTest::newRow("family") << EAI_FAMILY << 0 << 10047;
    // Only EAI_SYSTEM rows carry an errno; ECONNREFUSED gives 10061 here, just as FromErrno does.
    QTest::newRow("system error uses errno") << EAI_SYSTEM << ECONNREFUSED << 10061;
    // FromErrno(0) is 0, so passing errno straight through would turn this failed lookup into
    // success; 10107 keeps it an error.
    QTest::newRow("system error without errno") << EAI_SYSTEM << 0 << 10107;
    QTest::newRow("unlisted") << EAI_OVERFLOW << 0 << 10107;
    QTest::newRow("success") << 0 << 0 << 0;
}

void TestWinsockErrors::fromLookup()
{
    QFETCH(int, gaiError);
    QFETCH(int, systemErrno);
    QFETCH(int, winsock);
    QCOMPARE(WinsockErrors::FromLookup(gaiError, systemErrno), winsock);
}

void TestWinsockErrors::text_data()
{
    QTest::addColumn<int>("winsock");
    QTest::addColumn<QByteArray>("text");
    // Expected texts come from the C library at run time, so its wording can differ between
    // systems. QByteArray copies them, as strerror may reuse its buffer.
    QTest::newRow("errno number") << 10061 << QByteArray(std::strerror(ECONNREFUSED));
    // EPIPE and ESHUTDOWN both map to 10058, so the way back is ambiguous and EPIPE's text must
    // win.
    QTest::newRow("shared number takes the first") << 10058 << QByteArray(std::strerror(EPIPE));
    QTest::newRow("lookup number") << 11001 << QByteArray(gai_strerror(EAI_NONAME));
    QTest::newRow("empty host") << 1110 << QByteArray(gai_strerror(EAI_NONAME));
    QTest::newRow("not a number the table gives") << 42 << QByteArray("Unknown error");
}

void TestWinsockErrors::text()
{
    QFETCH(int, winsock);
    QFETCH(QByteArray, text);
    QCOMPARE(WinsockErrors::Text(winsock), text);
}

QTEST_APPLESS_MAIN(TestWinsockErrors)
#include "tst_winsockerrors.moc"
