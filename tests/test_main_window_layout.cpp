// The main window as it starts: every control, the menu, sizes and focus.
#include "Controls.h"
#include "support/MainWindowSession.h"

#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

// Checks the main window's starting state by opening a fresh window through Session in each test
// but the last, which runs the built program as a separate process. The two table-driven tests
// look controls and actions up by object name and compare them with one row of expected values.
// The rest check the frame, the log and how the keyboard focus moves. Tests share no state, so
// their order doesn't matter. Within a test, shown() must succeed first, since visibility and
// focus mean nothing before the window is up.
class TestMainWindowLayout : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void menuItems_data();
    void menuItems();
    void window();
    void log();
    void focusStartsInHostAndTabSkipsLog();
    void f6MovesToLogAndBack();
    void commandLineArgumentsHaveNoEffect();
};

void TestMainWindowLayout::controls_data()
{
    // QFETCH finds a column by its name and checks its type, while the rows fill the columns by
    // position. Adding or moving a column therefore means changing each row below as well.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");

    QTest::newRow("Label1") << "Label1" << QRect(200, 8, 24, 13) << "Port" << true << true;
    QTest::newRow("Label2") << "Label2" << QRect(8, 8, 27, 13) << "Host" << true << true;
    QTest::newRow("Bevel1") << "Bevel1" << QRect(0, 0, 369, 2) << QString() << true << true;
    QTest::newRow("MemoServer") << "MemoServer" << QRect(8, 64, 353, 201) << QString() << true << true;
    QTest::newRow("EditHost") << "EditHost" << QRect(40, 4, 153, 21) << "localhost" << true << true;
    QTest::newRow("ButtonSend") << "ButtonSend" << QRect(320, 32, 41, 25) << "Send!" << false << true;
    QTest::newRow("EditClientData") << "EditClientData" << QRect(8, 32, 305, 21) << "Data to Send" << false << true;
    // Connect and Disconnect share one rectangle and both count as enabled; visibility alone
    // decides which of them the user gets.
    QTest::newRow("ButtonConnect") << "ButtonConnect" << QRect(288, 4, 75, 22) << "&Connect" << true << true;
    QTest::newRow("ButtonDisconnect") << "ButtonDisconnect" << QRect(288, 4, 75, 22) << "&Disconnect" << true << false;
    QTest::newRow("MaskEditPort") << "MaskEditPort" << QRect(232, 4, 49, 21) << "3456" << true << true;
}

void TestMainWindowLayout::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    Session f;
    QVERIFY(f.shown());
    // A control whose object name was changed comes back null here, so the check has to stand
    // before the first use of the pointer.
    auto* control = f.w->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->isEnabled(), enabled);
    QCOMPARE(control->isVisible(), visible);
    // The type picks the text check. A control that matches none of the four branches has its
    // geometry and state compared but not its text column.
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        QVERIFY(label->font().bold());
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
        // In a Qt dialog a default or auto-default button takes the Enter key. With both off,
        // Enter stays with the field that has the focus.
        QVERIFY(!button->isDefault() && !button->autoDefault());
    } else if (auto* mask = qobject_cast<TMaskEdit*>(control)) {
        QCOMPARE(mask->Text(), text);
        // The field in test_mask_edit.cpp gets the same mask, so the typing rules tested there
        // hold for this one as long as both strings agree.
        QCOMPARE(mask->EditMask(), QStringLiteral("099999;0; "));
    } else if (auto* edit = qobject_cast<TEdit*>(control)) {
        QCOMPARE(edit->Text(), text);
    }
}

void TestMainWindowLayout::menuItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checked");

    // The menu shows the disconnected state by enabling one of the pair, where the two buttons do
    // it by visibility.
    QTest::newRow("Connect1") << "Connect1"
                              << "&Connect" << true << false;
    QTest::newRow("Disconnect1") << "Disconnect1"
                                 << "&Disconnect" << false << false;
    QTest::newRow("Exit1") << "Exit1"
                           << "E&xit" << true << false;
    // On from the start: the sending tests rely on this and trigger the action once to turn line
    // feeds off.
    QTest::newRow("SendNewLine1") << "SendNewLine1"
                                  << "Send &NewLine" << true << true;
    // The data field's options, in its context menu: off at start.
    QTest::newRow("SendCRLF1") << "SendCRLF1"
                               << "Send CR &LF" << true << false;
    QTest::newRow("SendEscapes1") << "SendEscapes1"
                                  << "Send &Escapes" << true << false;
    QTest::newRow("About1") << "About1"
                            << "&About" << true << false;
}

void TestMainWindowLayout::menuItems()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, checked);
    Session f;
    QVERIFY(f.shown());
    auto* item = f.w->findChild<QAction*>(name);
    QVERIFY(item);
    QCOMPARE(item->text(), text);
    QCOMPARE(item->isEnabled(), enabled);
    QCOMPARE(item->isChecked(), checked);
    // Access by keyboard comes from the & letters in the texts, not from shortcuts.
    QVERIFY(item->shortcut().isEmpty());
}

void TestMainWindowLayout::window()
{
    Session f;
    QVERIFY(f.shown());
    T_MAINFORM& w = *f.w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Pellorin V01.01.00"));
    // Client area 370 x 287 below the menu bar: the controls' area and the status bar.
    QCOMPARE(w.centralWidget()->width(), 370);
    // The status bar counts as part of the 287, so a taller status bar must take its height from
    // the controls' area.
    QCOMPARE(w.centralWidget()->height() + w.StatusBar1->height(), 287);
    QCOMPARE(w.height(), w.Menu->height() + 287);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.StatusBar1->PanelText(), QStringLiteral("Disconnected"));
    // Menu bar: Menu, Options and the About command with no drop-down.
    const QList<QAction*> bar = w.Menu->actions();
    // A failed QCOMPARE leaves the test, so the indexes below can't run past the end of a shorter
    // list.
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar[0]->text(), QStringLiteral("&Menu"));
    QCOMPARE(bar[1]->text(), QStringLiteral("&Options"));
    QCOMPARE(bar[2], w.About1);
    QVERIFY(!w.About1->menu());
    const QList<QAction*> menu = w.Menu1->actions();
    QCOMPARE(menu.size(), 4);
    QVERIFY(menu[2]->isSeparator());
    // The data field's context menu ends with its two options.
    const QList<QAction*> fieldOptions{w.SendCRLF1, w.SendEscapes1};
    // Compares the action pointers in order, so an extra, missing or swapped entry fails.
    QCOMPARE(w.EditClientData->actions(), fieldOptions);
    QVERIFY(f.errors.isEmpty());
}

void TestMainWindowLayout::log()
{
    Session f;
    QVERIFY(f.shown());
    TMemo* memo = f.w->MemoServer;
    QVERIFY(memo->Text().isEmpty());
    // Click focus lets the mouse reach the log for selecting text while Tab passes it by.
    QCOMPARE(memo->focusPolicy(), Qt::ClickFocus);
    QVERIFY(!memo->HasScrollBars());
}

void TestMainWindowLayout::focusStartsInHostAndTabSkipsLog()
{
    Session f;
    QVERIFY(f.shown());
    T_MAINFORM& w = *f.w;
    QTRY_COMPARE(QApplication::focusWidget(), w.EditHost);
    // Starting in the host field, three presses come full circle and the fourth shows the round
    // repeating. The data field and Send are disabled and Disconnect is hidden, so Tab skips them.
    const QList<QWidget*> expected{w.MaskEditPort, w.ButtonConnect, w.EditHost, w.MaskEditPort};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QVERIFY(f.errors.isEmpty());
}

void TestMainWindowLayout::f6MovesToLogAndBack()
{
    Session f;
    QVERIFY(f.shown());
    T_MAINFORM& w = *f.w;
    QTRY_COMPARE(QApplication::focusWidget(), w.EditHost);
    // Leaves the host field first. Otherwise a return to the previous control would look the same
    // as the fallback to the first one, tested further down.
    QTest::keyClick(w.EditHost, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.MaskEditPort);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), w.MemoServer);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), w.MaskEditPort);
    // Shift+F6 does the same; the tab order is unchanged.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.MemoServer);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.MaskEditPort);
    QCOMPARE(w.MemoServer->focusPolicy(), Qt::ClickFocus);
    // Back from the log when the control it came from can no longer take
    // the focus: the first control in the tab order that can.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    // Disabled while the log has the focus, so the remembered control becomes unusable between the
    // two F6 presses.
    SetControlEnabled(w.MaskEditPort, false);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), w.EditHost);
    QVERIFY(f.errors.isEmpty());
}

void TestMainWindowLayout::commandLineArgumentsHaveNoEffect()
{
    // Options Qt would otherwise take (an unknown platform would abort) are ignored.
    QProcess program;
    program.start(QStringLiteral(PELLORIN_BINARY), {"-platform", "no-such-platform", "-style", "none", "--help"});
    QVERIFY(program.waitForStarted());
    // Passing means the wait runs out: a program that obeyed an option would have ended within the
    // 1.5 seconds this test takes.
    QVERIFY(!program.waitForFinished(1500));
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    // Waits for the killed process to end, because QProcess warns when it is destroyed while its
    // program still runs.
    program.waitForFinished();
}

QTEST_MAIN(TestMainWindowLayout)
#include "test_main_window_layout.moc"
