// The log's context menu: its items in order, what is greyed when, and the
// keys that reach it while the log has the focus.
#include "controls/Memo.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace {

// The menu the log opened last, if it is open.
QMenu* OpenMenu(const TMemo& memo)
{
    // Matches by object name and then by visibility, because a closed menu can remain a child of
    // the memo until it is deleted.
    for (QMenu* menu : memo.findChildren<QMenu*>(QStringLiteral("LogContextMenu")))
        if (menu->isVisible())
            return menu;
    return nullptr;
}

// Separators become "-", and action texts keep their "&" mnemonics, so an expected list has to
// spell both out.
QStringList Items(const QMenu& menu)
{
    QStringList items;
    for (const QAction* action : menu.actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return items;
}

} // namespace

class TestLogMenu : public QObject {
    Q_OBJECT

private slots:
    void itemsInOrder();
    void greyedUntilUseful();
    void keysOpenTheMenu_data();
    void keysOpenTheMenu();
    void findAndSaveKeysActOnlyWhenEnabled_data();
    void findAndSaveKeysActOnlyWhenEnabled();
};

void TestLogMenu::itemsInOrder()
{
    TMemo memo;
    memo.ShowContextMenu(QPoint(0, 0));
    QMenu* menu = OpenMenu(memo);
    QVERIFY(menu);
    QCOMPARE(Items(*menu), (QStringList{"&Copy", "Select &All", "&Find\u2026", "&Save Log As\u2026", "-",
                                        "Show &Timestamps", "Show Se&nt Text", "Show as &Hex"}));
    for (QAction* view : {memo.TimestampsAction(), memo.SentTextAction(), memo.HexAction()}) {
        QVERIFY(view->isCheckable());
        QVERIFY2(!view->isChecked(), "every view is off at start");
    }
    QCOMPARE(memo.FindAction()->shortcut(), QKeySequence(QKeySequence::Find));
    QCOMPARE(memo.SaveAction()->shortcut(), QKeySequence(QKeySequence::Save));
    menu->close();
}

void TestLogMenu::greyedUntilUseful()
{
    TMemo memo;
    // Opens a new menu for each question, so the answer reflects the log's state at that moment,
    // and closes it so the next call cannot find this one. The index counts from the top: 0 is
    // Copy, 1 Select All, 2 Find, 3 Save. A menu that did not open counts as greyed.
    const auto enabled = [&](int index) {
        memo.ShowContextMenu(QPoint(0, 0));
        QMenu* menu = OpenMenu(memo);
        const bool result = menu && menu->actions().at(index)->isEnabled();
        if (menu)
            menu->close();
        return result;
    };
    QVERIFY2(!enabled(0) && !enabled(1), "nothing to copy or select in an empty log");
    memo.AddLine(QByteArray("hello"));
    QVERIFY(!enabled(0));
    QVERIFY(enabled(1));
    memo.SelectAll();
    QVERIFY(enabled(0));
    QVERIFY2(!enabled(2), "Find is greyed until connected");
    QVERIFY2(enabled(3), "Save Log As is connected");
}

void TestLogMenu::keysOpenTheMenu_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // The casts make each value's type match its column exactly, which QTest requires; a bare
    // Qt::ShiftModifier is the enum, not the flags type.
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Menu") << int(Qt::Key_Menu) << Qt::KeyboardModifiers();
}

void TestLogMenu::keysOpenTheMenu()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    TMemo memo;
    memo.resize(300, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key(key), modifiers);
    QTRY_VERIFY(OpenMenu(memo));
    // A menu's position is in global coordinates, so the viewport's rectangle is mapped to them
    // before the two are compared.
    const QRect log(memo.viewport()->mapToGlobal(QPoint(0, 0)), memo.viewport()->size());
    QVERIFY2(log.contains(OpenMenu(memo)->pos()), "opened by a key, the menu is at the log");
    OpenMenu(memo)->close();
}

void TestLogMenu::findAndSaveKeysActOnlyWhenEnabled_data()
{
    QTest::addColumn<QKeySequence::StandardKey>("key");
    QTest::newRow("Find") << QKeySequence::Find;
    QTest::newRow("Save") << QKeySequence::Save;
}

void TestLogMenu::findAndSaveKeysActOnlyWhenEnabled()
{
    QFETCH(QKeySequence::StandardKey, key);
    TMemo memo;
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QAction* action = key == QKeySequence::Find ? memo.FindAction() : memo.SaveAction();
    QSignalSpy triggered(action, &QAction::triggered);
    // Set explicitly so both rows start alike: by default Find is greyed while Save is enabled.
    action->setEnabled(false);
    // Takes the first combination the platform binds to the standard key, for example Ctrl+F for
    // Find.
    const QKeyCombination combination = QKeySequence(key)[0];
    QTest::keyClick(&memo, combination.key(), combination.keyboardModifiers());
    QCOMPARE(triggered.size(), 0);
    action->setEnabled(true);
    QTest::keyClick(&memo, combination.key(), combination.keyboardModifiers());
    // The spy counts from before the first press, so exactly 1 means the disabled press added
    // nothing and the enabled one fired once.
    QCOMPARE(triggered.size(), 1);
}

// Supplies a main with a QApplication, which the widgets here need.
QTEST_MAIN(TestLogMenu)
#include "test_log_menu.moc"
