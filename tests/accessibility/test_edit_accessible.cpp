// The host, port and data fields as a screen reader reads them: the text the
// program reads, a masked field without its blank places at the end, and a
// prompt never yet shown enabled as a description rather than as text.
#include "controls/Edit.h"
#include "controls/MaskEdit.h"

#include <QAccessible>
#include <QTest>

namespace {

// Qt creates the interface on first request and keeps it in its own cache, so callers use the
// pointer without deleting it.
QAccessibleInterface* Accessible(QWidget* field)
{
    return QAccessible::queryAccessibleInterface(field);
}

// Reads from offset 0 to the interface's own character count, so a count that disagrees with the
// text shows up as a wrong string. A field without a text interface yields a marker that matches
// no expected value.
QString TextOf(QWidget* field)
{
    QAccessibleTextInterface* text = Accessible(field)->textInterface();
    return text ? text->text(0, text->characterCount()) : QStringLiteral("<no text interface>");
}

} // namespace

class TestEditAccessible : public QObject {
    Q_OBJECT

private slots:
    void maskedFieldReadsWithoutItsBlanks_data();
    void maskedFieldReadsWithoutItsBlanks();
    void promptIsADescription();
    void editingThroughTheInterface();
};

void TestEditAccessible::maskedFieldReadsWithoutItsBlanks_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("read");
    QTest::newRow("four digits") << "3456"
                                 << "3456";
    QTest::newRow("six digits") << "123456"
                                << "123456";
    // Only blanks at the end are dropped: " 456" still reads as four characters, while "3456"
    // loses the two unfilled places after it.
    QTest::newRow("leading blank stays") << " 456"
                                         << " 456";
    QTest::newRow("inner blank stays") << "3 56"
                                       << "3 56";
    QTest::newRow("empty") << ""
                           << "";
}

void TestEditAccessible::maskedFieldReadsWithoutItsBlanks()
{
    QFETCH(QString, typed);
    QFETCH(QString, read);
    QWidget window;
    auto* port = new TMaskEdit(&window);
    // The mask gives six places with a space as the blank. It is set before the text, so that the
    // text is laid out in those places.
    port->SetEditMask(QStringLiteral("099999;0; "));
    port->SetText(typed);
    window.show();
    QCOMPARE(port->text().size(), 6); // the places as drawn
    QCOMPARE(TextOf(port), read);
    QCOMPARE(Accessible(port)->text(QAccessible::Value), read);
    QAccessibleTextInterface* text = Accessible(port)->textInterface();
    QCOMPARE(text->characterCount(), read.size());
    // Place 6 lies past the end of the shorter text: with "3456" the reported cursor may be at
    // most 4, or it would point outside what the reader was given.
    port->setCursorPosition(6);
    QVERIFY(text->cursorPosition() <= read.size());
    QVERIFY(Accessible(port)->state().editable);
}

void TestEditAccessible::promptIsADescription()
{
    QWidget window;
    auto* data = new TEdit(&window);
    data->setText(QStringLiteral("Data to Send"));
    // Widgets start enabled, so this has to come before the window is shown; otherwise the prompt
    // would count as content.
    data->setEnabled(false);
    auto* host = new TEdit(&window);
    host->setText(QStringLiteral("localhost"));
    window.show();

    QCOMPARE(TextOf(data), QString());
    QCOMPARE(Accessible(data)->text(QAccessible::Value), QString());
    QCOMPARE(Accessible(data)->text(QAccessible::Description), QStringLiteral("Data to Send"));
    QCOMPARE(TextOf(host), QStringLiteral("localhost"));
    QCOMPARE(Accessible(host)->text(QAccessible::Description), QString());

    // Once the field has been usable, whatever it holds is content, also
    // when it is disabled again.
    data->setEnabled(true);
    data->setText(QStringLiteral("typed"));
    data->setEnabled(false);
    QCOMPARE(TextOf(data), QStringLiteral("typed"));
    QCOMPARE(Accessible(data)->text(QAccessible::Description), QString());
}

void TestEditAccessible::editingThroughTheInterface()
{
    QWidget window;
    auto* host = new TEdit(&window);
    host->setText(QStringLiteral("localhost"));
    auto* port = new TMaskEdit(&window);
    port->SetEditMask(QStringLiteral("099999;0; "));
    port->SetText(QStringLiteral("3456"));
    window.show();

    // The end offset is exclusive: 0 to 5 covers "local", which leaves "host" after the new text.
    Accessible(host)->editableTextInterface()->replaceText(0, 5, QStringLiteral("remote"));
    QCOMPARE(host->text(), QStringLiteral("remotehost"));
    // Selection 0 from offset 2 up to, but not including, 4 in "remotehost" is "mo".
    Accessible(host)->textInterface()->setSelection(0, 2, 4);
    QCOMPARE(host->selectedText(), QStringLiteral("mo"));
    // The mask still decides what the places take.
    Accessible(port)->editableTextInterface()->insertText(4, QStringLiteral("78"));
    QCOMPARE(port->Text(), QStringLiteral("345678"));
    // By now all six places are filled and "x" is no digit. Only its absence is checked, not what
    // the digits become.
    Accessible(port)->editableTextInterface()->insertText(0, QStringLiteral("x"));
    QVERIFY(!port->Text().contains(u'x'));
}

QTEST_MAIN(TestEditAccessible)
#include "test_edit_accessible.moc"
