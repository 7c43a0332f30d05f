// Forms built from a window description: handlers bound by name, the
// handler boundary, the error display, and focus when controls go away.
#include "Application.h"
#include "Controls.h"
#include "Exceptions.h"
#include "Form.h"
#include "ui_T_MISSPELTFORM.h"
#include "ui_T_TESTFORM.h"

#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

// Two small forms and the tests that drive them with simulated clicks, keys and menu triggers,
// checking how a form passes events to its handlers and what happens when a handler throws.
// T_TESTFORM's handlers note each sender and have switches that a test sets before it acts. Around
// each test, init() and cleanup() make and drop a fresh TApplication, whose error sink collects
// messages in a list instead of opening a box. The forms are mostly locals of a test, so they are
// gone before the application is.
class T_TESTFORM : public TForm, public Ui::T_TESTFORM {
    Q_OBJECT

public:
    T_TESTFORM()
    {
        // Creates the controls, so it has to come before Loaded() and before any test touches a
        // member such as Button1.
        setupUi(this);
        Loaded();
    }

    QList<QObject*> senders;
    QString typed;
    // When false, Item1Click only notes the sender, which shows whether a trigger alone alters the
    // check mark.
    bool toggleItem = true;
    bool throwStd = false;

public slots:
    void Button1Click(QObject* Sender) { senders << Sender; }
    void ButtonThrowClick(QObject* Sender)
    {
        senders << Sender; // done before the throw, so it must stay done
        if (throwStd)
            throw std::runtime_error("standard failure");
        throw Exception(QByteArray("Handler failed"));
    }
    // Key comes by reference, so what is assigned here decides what the field receives: a null
    // QChar drops the key, another character replaces it.
    void Edit1KeyPress(QObject* Sender, QChar& Key)
    {
        senders << Sender;
        // Recorded before the key is changed, so typed holds what was pressed and the field's text
        // holds what came of it.
        typed += Key;
        if (Key == QChar(13))
            Key = QChar(); // swallowed
        else if (Key == u'a')
            Key = u'b'; // changed
    }
    void Item1Click(QObject* Sender)
    {
        senders << Sender;
        if (toggleItem)
            Item1->setChecked(!Item1->isChecked());
    }
};

// Its only slot is spelt Button1Click, while the failure the test expects names Buton1Click;
// constructing this form is meant to throw.
class T_MISSPELTFORM : public TForm, public Ui::T_MISSPELTFORM {
    Q_OBJECT

public:
    T_MISSPELTFORM()
    {
        setupUi(this);
        Loaded();
    }

public slots:
    void Button1Click(QObject*) {}
};

class TestForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clickReachesHandlerWithSender();
    void keyPressHandlerSeesAndChangesKeys();
    void checkItemChangesOnlyThroughHandler_data();
    void checkItemChangesOnlyThroughHandler();
    void misspeltHandlerFailsConstruction();
    void handlerExceptionIsShownAndLoopGoesOn_data();
    void handlerExceptionIsShownAndLoopGoesOn();
    void errorDisplayText_data();
    void errorDisplayText();
    void errorBoxIsPlainTextStopBox();
    void hidingOrDisablingFocusedControlLeavesWindowFocused_data();
    void hidingOrDisablingFocusedControlLeavesWindowFocused();
    void fixedClientSize();

private:
    std::unique_ptr<TApplication> app;
    QStringList errors;
};

void TestForm::init()
{
    // One TestForm object serves all tests and data rows, so messages from the previous one would
    // otherwise still be here.
    errors.clear();
    app = std::make_unique<TApplication>();
    app->SetTitle("Pellorin");
    app->SetErrorSink([this](const QString& caption, const QString& text) {
        // A failed comparison leaves only this lambda, so a message with a wrong caption is also
        // missing from errors.
        QCOMPARE(caption, QStringLiteral("Pellorin"));
        errors << text;
    });
}

void TestForm::cleanup()
{
    app.reset();
}

void TestForm::clickReachesHandlerWithSender()
{
    T_TESTFORM form;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // Comparing the whole list also catches a handler that ran twice for one click.
    QCOMPARE(form.senders, QList<QObject*>{form.Button1});
}

void TestForm::keyPressHandlerSeesAndChangesKeys()
{
    T_TESTFORM form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Edit1->setFocus();
    QTest::keyClicks(form.Edit1, "xa");
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    QCOMPARE(form.typed, QString::fromUtf16(u"xa\r"));
    QCOMPARE(form.Edit1->text(), QStringLiteral("xb")); // 'a' became 'b', Enter swallowed
}

void TestForm::checkItemChangesOnlyThroughHandler_data()
{
    QTest::addColumn<bool>("handlerToggles");
    QTest::addColumn<bool>("checkedAfter");
    // Item1 starts out checked: if the handler leaves it alone it must still be checked after the
    // trigger, and if the handler flips it once it must end unchecked. A second flip by the action
    // itself would reverse both results.
    QTest::newRow("handler leaves it") << false << true;
    QTest::newRow("handler toggles it") << true << false;
}

void TestForm::checkItemChangesOnlyThroughHandler()
{
    QFETCH(bool, handlerToggles);
    QFETCH(bool, checkedAfter);
    T_TESTFORM form;
    form.toggleItem = handlerToggles;
    form.Item1->trigger();
    QCOMPARE(form.Item1->isChecked(), checkedAfter);
    QCOMPARE(form.senders, QList<QObject*>{form.Item1});
}

void TestForm::misspeltHandlerFailsConstruction()
{
    // Any non-null value will do, as the pointer is never dereferenced; it lets the last check
    // prove that CreateForm reset the reference after the constructor threw.
    T_MISSPELTFORM* ref = reinterpret_cast<T_MISSPELTFORM*>(this);
    try {
        app->CreateForm(ref);
        QFAIL("a misspelt handler name was accepted");
    } catch (const Exception& e) {
        QVERIFY2(e.Message().contains("Buton1Click"), e.what());
    }
    QCOMPARE(ref, nullptr);
}

void TestForm::handlerExceptionIsShownAndLoopGoesOn_data()
{
    QTest::addColumn<bool>("standard");
    QTest::addColumn<bool>("displayFails");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("class library exception") << false << false << QStringList{"Handler failed."};
    QTest::newRow("standard exception") << true << false << QStringList{"standard failure."};
    // No memory left for the box: said on standard error instead.
    QTest::newRow("the display itself fails") << false << true << QStringList{};
}

void TestForm::handlerExceptionIsShownAndLoopGoesOn()
{
    QFETCH(bool, standard);
    QFETCH(bool, displayFails);
    QFETCH(QStringList, shown);
    // Replaces the recording sink from init(), so errors stays empty in this row.
    if (displayFails)
        app->SetErrorSink([](const QString&, const QString&) { throw std::bad_alloc(); });
    T_TESTFORM form;
    form.throwStd = standard;
    // The click is delivered synchronously: the handler has thrown and the message has been shown
    // by the time this returns.
    QTest::mouseClick(form.ButtonThrow, Qt::LeftButton);
    QCOMPARE(errors, shown);
    QCOMPARE(form.senders.size(), 1); // what the handler did before the throw stays
    // The loop and the form go on working.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QTRY_COMPARE(form.senders.size(), 2);
}

void TestForm::errorDisplayText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("shown");
    // The last character decides: after a letter or digit a period is added, while a closing
    // quote, a parenthesis or a period is left as it is.
    QTest::newRow("letter gains a period") << QByteArray("Timed out") << "Timed out.";
    QTest::newRow("quote keeps as is") << QByteArray("'' is not a valid integer value'")
                                       << "'' is not a valid integer value'";
    QTest::newRow("conversion message gains one")
        << QByteArray("' 4' is not a valid integer value") << "' 4' is not a valid integer value.";
    QTest::newRow("closing parenthesis kept") << QByteArray("error (10061)") << "error (10061)";
    QTest::newRow("period kept") << QByteArray("Done.") << "Done.";
    QTest::newRow("digit gains one") << QByteArray("Asynchronous socket error 10053")
                                     << "Asynchronous socket error 10053.";
    QTest::newRow("empty stays empty") << QByteArray() << "";
}

void TestForm::errorDisplayText()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::ErrorDisplayText(message), shown);
}

void TestForm::errorBoxIsPlainTextStopBox()
{
    // With no sink set, ShowException opens the real message box.
    app->SetErrorSink(nullptr);
    bool seen = false;
    // Queued beforehand because ShowException blocks while the box is open; the timer fires inside
    // the box's own event loop, and the click on Ok ends it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        seen = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("Pellorin"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The tags must appear literally, and the closing '>' gains a period like a letter would.
        QCOMPARE(box->text(), QStringLiteral("<b>host</b>."));
        QCOMPARE(box->buttons().size(), 1);
        box->button(QMessageBox::Ok)->click();
    });
    app->ShowException(Exception(QByteArray("<b>host</b>")));
    // Fails if the timer never ran or found no box.
    QVERIFY(seen);
}

void TestForm::hidingOrDisablingFocusedControlLeavesWindowFocused_data()
{
    QTest::addColumn<bool>("hide");
    QTest::newRow("disabled") << false;
    QTest::newRow("hidden") << true;
}

void TestForm::hidingOrDisablingFocusedControlLeavesWindowFocused()
{
    QFETCH(bool, hide);
    T_TESTFORM form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Button1->setFocus();
    QTRY_VERIFY(form.Button1->hasFocus());
    if (hide)
        SetControlVisible(form.Button1, false);
    else
        SetControlEnabled(form.Button1, false);
    // Qt by itself would move the focus on to the next control; here no control may have it, while
    // the window stays active.
    QCOMPARE(form.focusWidget(), nullptr);
    QCOMPARE(QApplication::focusWidget(), nullptr);
    QVERIFY(form.isActiveWindow());
    // Making it the active control again is refused while it cannot take focus.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, form.SetActiveControl(form.Button1));
}

void TestForm::fixedClientSize()
{
    T_TESTFORM form;
    form.show();
    // Measured on the central widget, so the window frame does not count.
    QCOMPARE(form.centralWidget()->size(), QSize(200, 120));
    // Equal limits mean the user cannot resize the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
}

QTEST_MAIN(TestForm)
#include "test_form.moc"
