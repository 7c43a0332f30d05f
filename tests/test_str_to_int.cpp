// Text-to-integer conversion as the port field's text is read.
#include "Exceptions.h"
#include "SysUtils.h"

#include <QTest>

// Runs StrToInt over two tables of texts: converts() compares the returned int, and refuses()
// expects an EConvertError with an exact message. Qt Test runs each slot once per row of its _data
// partner, and QFETCH finds columns by name and type, so the two must agree.
class TestStrToInt : public QObject {
    Q_OBJECT

private slots:
    void converts_data();
    void converts();
    void refuses_data();
    void refuses();
};

void TestStrToInt::converts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "3456" << 3456;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading blank") << " 456" << 456;
    // Port limits are not StrToInt's concern: 999999 converts like any other int.
    QTest::newRow("above port range") << "999999" << 999999;
    QTest::newRow("plus sign") << "+12" << 12;
    QTest::newRow("minus sign") << "-12" << -12;
    QTest::newRow("int max") << "2147483647" << 2147483647;
    // 2147483648 does not fit in an int, so the minimum is reached by subtraction.
    QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("leading zeros") << "000080" << 80;
}

void TestStrToInt::converts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(text), value);
}

void TestStrToInt::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("inner blank") << "3 56";
    // Blanks are accepted only in front: " 456" converts, "80 " does not.
    QTest::newRow("trailing blank") << "80 ";
    QTest::newRow("sign only") << "-";
    QTest::newRow("letters") << "12a";
    QTest::newRow("overflow") << "2147483648";
    QTest::newRow("underflow") << "-2147483649";
    QTest::newRow("hex") << "0x10";
}

void TestStrToInt::refuses()
{
    QFETCH(QString, text);
    try {
        StrToInt(text);
        QFAIL("no exception");
    } catch (const EConvertError& e) {
        // The message quotes the text unchanged, blanks included: '80 ' for the trailing blank
        // row.
        QCOMPARE(e.Message(), "'" + text.toUtf8() + "' is not a valid integer value");
    }
}

QTEST_APPLESS_MAIN(TestStrToInt)
#include "test_str_to_int.moc"
