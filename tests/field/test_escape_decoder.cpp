// The escapes "Send Escapes" decodes, and the malformed ones it refuses
// (naming them), one table row each.
#include "EscapeDecoder.h"
#include "Exceptions.h"

#include <QTest>

// Feeds typed text to EscapeDecoder::Decode and checks the exact bytes that come back, or the
// message of the EConvertError that a malformed escape raises. The methods ending in _data fill
// tables, and Qt Test runs the method of the same name once for each row. One more test decodes
// some four million characters, first with no escape and then with one at the very end.
class TestEscapeDecoder : public QObject {
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void refuses_data();
    void refuses();
    void longTextWithoutEscapes();
};

void TestEscapeDecoder::decodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("no escape") << "HELLO" << QByteArray("HELLO");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("\\r") << "a\\rb" << QByteArray("a\rb");
    QTest::newRow("\\n") << "a\\nb" << QByteArray("a\nb");
    QTest::newRow("\\t") << "a\\tb" << QByteArray("a\tb");
    QTest::newRow("\\\\") << "a\\\\b" << QByteArray("a\\b");
    QTest::newRow("\\\\ before n is a backslash and n") << "\\\\n" << QByteArray("\\n");
    QTest::newRow("\\x41") << "\\x41" << QByteArray("A");
    // The length is given because QByteArray would otherwise stop at the NUL and hold just "a".
    QTest::newRow("\\x00: a NUL byte") << "a\\x00b" << QByteArray("a\0b", 3);
    QTest::newRow("\\xff lower case") << "\\xff" << QByteArray("\xff");
    QTest::newRow("\\xFF upper case") << "\\xFF" << QByteArray("\xff");
    QTest::newRow("\\x4A mixed") << "\\x4a\\x4A" << QByteArray("JJ");
    // An escape takes two digits and no more: 41 gives "A", and the second 4 stays ordinary text.
    QTest::newRow("\\x followed by more digits") << "\\x414" << QByteArray("A4");
    QTest::newRow("CR LF dot CR LF") << "\\r\\n.\\r\\n" << QByteArray("\r\n.\r\n");
    QTest::newRow("at both ends") << "\\tmiddle\\t" << QByteArray("\tmiddle\t");
    QTest::newRow("UTF-8 around escapes") << QString::fromUtf8("é\\n€") << QByteArray("\xc3\xa9\n\xe2\x82\xac");
    // An escaped byte goes out as it is, not as the UTF-8 form of a character, so the result is
    // three bytes.
    QTest::newRow("a byte that is not UTF-8") << "\\xe9t\\xe9" << QByteArray("\xe9t\xe9");
}

void TestEscapeDecoder::decodes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(EscapeDecoder::Decode(text), bytes);
}

void TestEscapeDecoder::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named"); // the escape as the message names it
    QTest::addColumn<int>("at");        // its first character, counted from 1

    QTest::newRow("unknown letter") << "ab\\q"
                                    << "\\q" << 3;
    QTest::newRow("upper-case N") << "\\N"
                                  << "\\N" << 1;
    QTest::newRow("lone backslash at the end") << "abc\\"
                                               << "\\" << 4;
    QTest::newRow("\\x at the end") << "\\x"
                                    << "\\x" << 1;
    QTest::newRow("\\x with one digit at the end") << "x\\x4"
                                                   << "\\x4" << 2;
    // The name ends with the character that breaks the escape, so the 1 after the g is left out.
    QTest::newRow("\\x with a non-digit first") << "\\xg1"
                                                << "\\xg" << 1;
    QTest::newRow("\\x with a non-digit second") << "\\x4g"
                                                 << "\\x4g" << 1;
    QTest::newRow("a space after the backslash") << "a\\ b"
                                                 << "\\ " << 2;
    // The good \n takes characters 1 and 2, so \z stands at 3; \y is not reached.
    QTest::newRow("the first malformed one is named") << "\\n\\z\\y"
                                                      << "\\z" << 3;
    // The character is a surrogate pair, two QChars, and the message must carry both halves.
    QTest::newRow("a character outside the BMP") << QString::fromUtf8("\\😀") << QString::fromUtf8("\\😀") << 1;
}

void TestEscapeDecoder::refuses()
{
    QFETCH(QString, text);
    QFETCH(QString, named);
    QFETCH(int, at);
    try {
        EscapeDecoder::Decode(text);
        // Reached only if Decode returns, which for these rows is the failure.
        QFAIL("decoded");
    } catch (const EConvertError& e) {
        const QString message = QString::fromUtf8(e.Message());
        QCOMPARE(
            message,
            QStringLiteral("Malformed escape %1 at character %2 of the text: nothing was sent").arg(named).arg(at));
    }
}

void TestEscapeDecoder::longTextWithoutEscapes()
{
    const QString text(4 * 1024 * 1024, u'a');
    QCOMPARE(EscapeDecoder::Decode(text), QByteArray(4 * 1024 * 1024, 'a'));
    QCOMPARE(EscapeDecoder::Decode(text + "\\n"), QByteArray(4 * 1024 * 1024, 'a') + '\n');
}

// No application object is created, as the decoder is tested without widgets or an event loop.
QTEST_APPLESS_MAIN(TestEscapeDecoder)
#include "test_escape_decoder.moc"
