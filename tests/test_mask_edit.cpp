// The masked port field: typing into places, refused keys, blanking, the
// text it reports, validation when the focus leaves it, and Escape.
#include "Application.h"
#include "Controls.h"
#include "controls/Edit.h"
#include "controls/MaskEdit.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A window with a field before and after the masked one, so the focus has
// somewhere to go, and an application object whose error display records.
struct Fixture {
    // Members are destroyed in reverse order: the window with its fields goes first, while the
    // error list and the application object still exist for a late error report.
    TApplication app;
    QStringList errors;
    QWidget window;
    // The window owns the three fields as their parent and deletes them, so the fixture must not.
    // They are created in tab order.
    TEdit* before = new TEdit(&window);
    TMaskEdit* port = new TMaskEdit(&window);
    TEdit* after = new TEdit(&window);

    Fixture()
    {
        app.SetTitle("Pellorin");
        app.SetErrorSink([this](const QString&, const QString& text) { errors << text; });
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(port);
        layout->addWidget(after);
        port->setMaxLength(6);
        // The mask comes before the text, so that "3456" is laid out in the six places and padded
        // with blanks to "3456  ".
        port->SetEditMask("099999;0; ");
        port->SetText("3456");
        window.show();
        window.activateWindow();
    }

    // Whether the window came up and has the keyboard. A test checks this
    // first: a QVERIFY in the constructor would not stop it.
    [[nodiscard]] bool shown() { return QTest::qWaitForWindowActive(&window); }

    // Whether the masked field took the focus.
    [[nodiscard]] bool focusPort()
    {
        port->setFocus(Qt::OtherFocusReason);
        // Focus arrives by an event and needs an active window, hence the wait; call shown()
        // first.
        return QTest::qWaitFor([this] { return port->hasFocus(); });
    }

    // Plays a key script: '<' Backspace, '>' Delete, '*' select all,
    // '[' Home, ']' End, anything else is typed as it stands.
    void play(const QString& script)
    {
        // Keys go straight to the masked field, wherever the focus is. The five script signs can't
        // be typed as characters themselves.
        for (QChar c : script) {
            switch (c.unicode()) {
            case u'<':
                QTest::keyClick(port, Qt::Key_Backspace);
                break;
            case u'>':
                QTest::keyClick(port, Qt::Key_Delete);
                break;
            case u'*':
                QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
                break;
            case u'[':
                QTest::keyClick(port, Qt::Key_Home);
                break;
            case u']':
                QTest::keyClick(port, Qt::Key_End);
                break;
            default:
                QTest::keyClicks(port, QString(c));
                break;
            }
        }
    }
};

// Built before main() runs, so ErrorDisplayText has to work without an application object.
const QString InvalidInput = TApplication::ErrorDisplayText(TMaskEdit::InvalidInputMessage);

} // namespace

// Each test makes a fresh Fixture, waits for the window and the focus, and then plays keys into
// the field. Text() gives the value without trailing blanks, text() all six places as shown, and
// several tests depend on that difference. Validation runs when the focus leaves, not while
// typing, so the typing rows may end in values that leaving would refuse.
class TestMaskEdit : public QObject {
    Q_OBJECT

private slots:
    void typing_data();
    void typing();
    void leavingValidates_data();
    void leavingValidates();
    void escapeRestoresValueOnEntry();
    void disablingInvalidFocusedFieldCannotTakeFocusBack();
};

void TestMaskEdit::typing_data()
{
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // Typing replaces and doesn't insert: 8 takes the place of 3 and the digits after it stay put.
    QTest::newRow("overwrites the place under the cursor") << 0 << "8"
                                                           << "8456"
                                                           << "8456  ";
    QTest::newRow("fills the optional places") << 4 << "78"
                                               << "345678"
                                               << "345678";
    QTest::newRow("seventh digit refused") << 4 << "789"
                                           << "345678"
                                           << "345678";
    // Signs and the space bar are refused along with the letter, so a space doesn't blank the
    // place under the cursor.
    QTest::newRow("letter refused") << 1 << "a-+ "
                                    << "3456"
                                    << "3456  ";
    // From position 2, Backspace empties the place before it, the 4, without pulling 56 to the
    // left. The gap is part of the value.
    QTest::newRow("backspace blanks, inner blank stays") << 2 << "<"
                                                         << "3 56"
                                                         << "3 56  ";
    QTest::newRow("delete blanks, leading blank stays") << 0 << ">"
                                                        << " 456"
                                                        << " 456  ";
    // Deleting the 6 at position 3 leaves the end blank, so the value gets shorter, unlike with a
    // gap further in.
    QTest::newRow("trailing blanks are not text") << 3 << ">"
                                                  << "345"
                                                  << "345   ";
    QTest::newRow("erased completely") << 0 << "*>"
                                       << ""
                                       << "      ";
    // The first key clears the whole selection before it is placed; otherwise 56 would remain
    // behind the new digits.
    QTest::newRow("typing over a selection") << 0 << "*80"
                                             << "80"
                                             << "80    ";
    QTest::newRow("zero accepted") << 0 << "*0"
                                   << "0"
                                   << "0     ";
    // The mask limits the number of places, not the value. Larger numbers are dealt with on
    // connecting.
    QTest::newRow("above 65535 accepted") << 0 << "*99999"
                                          << "99999"
                                          << "99999 ";
    QTest::newRow("backspace at start does nothing") << 0 << "<"
                                                     << "3456"
                                                     << "3456  ";
}

void TestMaskEdit::typing()
{
    QFETCH(int, cursor);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    Fixture f;
    QVERIFY(f.shown());
    QVERIFY(f.focusPort());
    // Set after the field has the focus, since gaining focus may move the cursor or select the
    // text.
    f.port->setCursorPosition(cursor);
    f.play(keys);
    QCOMPARE(f.port->Text(), text);
    QCOMPARE(f.port->text(), shown);
    QVERIFY(f.errors.isEmpty());
}

void TestMaskEdit::leavingValidates_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("refused");

    QTest::newRow("unchanged") << "" << false;
    // Emptying a place at the end keeps the first one filled, which is enough to pass.
    QTest::newRow("changed, still valid") << "]<" << false;
    // One blank in front is refused even though three digits follow it.
    QTest::newRow("first place blanked") << "[>" << true;
    QTest::newRow("erased") << "*>" << true;
}

void TestMaskEdit::leavingValidates()
{
    QFETCH(QString, keys);
    QFETCH(bool, refused);
    Fixture f;
    QVERIFY(f.shown());
    QVERIFY(f.focusPort());
    f.play(keys);
    // Sent to the window, which moves the focus on from the field that has it, so the field's
    // validation runs as it would for a user.
    QTest::keyClick(&f.window, Qt::Key_Tab);
    if (refused) {
        QCOMPARE(f.errors, QStringList{InvalidInput});
        // The error is recorded during the key press, but the focus returns afterwards, so this
        // one has to wait.
        QTRY_VERIFY(f.port->hasFocus());
    } else {
        QVERIFY(f.errors.isEmpty());
        QTRY_VERIFY(f.after->hasFocus());
    }
}

void TestMaskEdit::escapeRestoresValueOnEntry()
{
    Fixture f;
    QVERIFY(f.shown());
    QVERIFY(f.focusPort());
    f.play("*>");
    // The failed validation takes the focus back; Escape then restores the
    // value from when the user first entered, and leaving is quiet again.
    QTest::keyClick(&f.window, Qt::Key_Tab);
    // The forced return counts as no new entry: if it did, the value to restore would now be the
    // erased one.
    QTRY_VERIFY(f.port->hasFocus());
    QTest::keyClick(f.port, Qt::Key_Escape);
    QCOMPARE(f.port->Text(), QStringLiteral("3456"));
    // Drops the message from the first, refused attempt, so the check below covers the second one.
    f.errors.clear();
    QTest::keyClick(&f.window, Qt::Key_Tab);
    QVERIFY(f.errors.isEmpty());
    QTRY_VERIFY(f.after->hasFocus());
}

void TestMaskEdit::disablingInvalidFocusedFieldCannotTakeFocusBack()
{
    Fixture f;
    QVERIFY(f.shown());
    QVERIFY(f.focusPort());
    f.play("*>");
    // Disabling takes the focus away, which starts validation. The field then can't take the focus
    // back, and that error is reported in place of the one about the invalid value.
    SetControlEnabled(f.port, false);
    QCOMPARE(f.errors, QStringList{TApplication::ErrorDisplayText("Cannot focus a disabled or invisible window")});
    // The window keeps the focus, with no control focused.
    QCOMPARE(f.window.focusWidget(), nullptr);
    QVERIFY(f.window.isActiveWindow());
}

QTEST_MAIN(TestMaskEdit)
#include "test_mask_edit.moc"
