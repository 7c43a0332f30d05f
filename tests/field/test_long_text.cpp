// A field holding a text too long to lay out: pastes of any size show at
// once, shortened to their start and size, and are bounded; the long text
// is edited as one piece, with undo; the context menu is Qt's with the
// field's own actions, and opens from the keyboard.
#include "HandlerBoundary.h"
#include "controls/Edit.h"
#include "controls/LongText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMenu>
#include <QStringEncoder>
#include <QTest>

namespace {

// Drives a TEdit in a window with key presses and the clipboard, and checks the LongText helpers
// directly. Up to LongText::Threshold bytes the widget shows the text itself; beyond that the text
// is held aside, text() gives a short summary, and Text() and TextBytes() still give the whole.
// Each test gets a new window and field from init(), and cleanup() deletes them. Errors reach this
// list through HandlerBoundary and RecordError, and init() empties it so that each test counts
// from zero.
QStringList shown; // what the error display was given

// Stands in for the error display, so that a refusal becomes an entry the tests can count and
// compare.
void RecordError(const std::exception& e)
{
    shown << QString::fromUtf8(e.what());
}

// The alphabet over and over: Pattern(28) ends in "ab". All of it is ASCII, so bytes and
// characters are equal in number, and a lost or shifted piece shows up as it would not in a run of
// one letter.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

} // namespace

class TestLongText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void utf8Size_data();
    void utf8Size();
    void summary();
    void changesUndo_data();
    void changesUndo();

    void largePasteIsHeldAside();
    void pasteBeyondTheBoundIsRefused();
    void shortPasteIsQtsOwn();
    void editedAsOnePiece();
    void undoAndRedo();
    void copyAndCutTakeTheWhole();
    void setTextFromOutsideLetsItGo();
    void typedIntoLongTextAtTheThreshold();
    void historyRecallsLongTexts();
    void historyKeys();
    void contextMenu();
    void contextMenuFromKeyboard();

private:
    QMainWindow* m_window = nullptr;
    TEdit* m_edit = nullptr;
};

// Runs once, before the first test; the display stays set for all of them.
void TestLongText::initTestCase()
{
    HandlerBoundary::SetDisplay(RecordError);
}

void TestLongText::init()
{
    shown.clear();
    m_window = new QMainWindow;
    m_edit = new TEdit(m_window);
    m_edit->setFixedWidth(305); // as wide as the data field
    m_window->setCentralWidget(m_edit);
    m_window->show();
    // The field becomes the application's focus widget only in an active window, so this wait
    // comes before the one for the focus.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), m_edit);
}

void TestLongText::cleanup()
{
    // The window owns its central widget, so this deletes the field too.
    delete m_window;
    m_window = nullptr;
    m_edit = nullptr;
}

void TestLongText::utf8Size_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QStringLiteral("hello");
    QTest::newRow("two bytes") << QString::fromUtf8("é");
    QTest::newRow("three bytes") << QString::fromUtf8("€");
    QTest::newRow("a surrogate pair") << QString::fromUtf8("😀");
    // Half a pair has no UTF-8 form of its own. The encoder writes U+FFFD for it, three bytes,
    // against four for the whole pair above.
    QTest::newRow("a lone high surrogate") << QString(QChar(0xD83D));
    // The "x" shows that the character after a stray half is still counted and written.
    QTest::newRow("a lone low surrogate") << QString(QChar(0xDE00)) + "x";
    QTest::newRow("mixed") << QString::fromUtf8("a é € 😀 \x01");
}

void TestLongText::utf8Size()
{
    QFETCH(QString, text);
    // As Qt's own encoder writes it (QString::toUtf8() writes a lone
    // surrogate as '?', the encoder as U+FFFD).
    const QByteArray utf8 = QStringEncoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless).encode(text);
    QCOMPARE(LongText::Utf8Size(text), utf8.size());
    QCOMPARE(LongText::Utf8Join({text}), utf8);
    // Each piece is encoded on its own: a text ending in a lone high surrogate must still give its
    // replacement before the ">", with nothing carried over into the next piece.
    QCOMPARE(LongText::Utf8Join({u"<", text, u">"}), "<" + utf8 + ">");
}

void TestLongText::summary()
{
    QByteArray text = "GET /index.html HTTP/1.1\r\nHost: example\r\n" + Pattern(100000);
    // The 38 characters are 24 of the request line, two spaces where CR and LF stood, and 12 of
    // the header.
    QCOMPARE(LongText::Start(text, 38), QStringLiteral("GET /index.html HTTP/1.1  Host: exampl"));
    // The number is grouped as the system's locale does it, so the expected text is built the same
    // way.
    QCOMPARE(LongText::SizeNote(text.size()), " [" + QLocale::system().toString(qlonglong(text.size())) + " bytes]");
    // In the field: as much of the start as fits, then the size, both seen.
    m_edit->SetTextBytes(text);
    // This local hides the list of errors of the same name until the method ends.
    const QString shown = m_edit->text();
    QVERIFY2(shown.startsWith("GET /index.html"), qPrintable(shown));
    QVERIFY2(shown.endsWith(LongText::SizeNote(text.size())), qPrintable(shown));
    QVERIFY(QFontMetrics(m_edit->font()).horizontalAdvance(shown) < m_edit->contentsRect().width());
    // A cut never halves a character.
    const QByteArray euros = QString(20000, QChar(0x20AC)).toUtf8();
    QVERIFY(!LongText::Start(euros, 40).contains(QChar(0xFFFD)));
    QCOMPARE(LongText::LastCharacterSize(euros), 3);
    QCOMPARE(LongText::LastCharacterSize("ab"), 1);
    QCOMPARE(LongText::LastCharacterSize(QString::fromUtf8("a😀").toUtf8()), 4);
    QCOMPARE(LongText::LastCharacterSize({}), 0);
}

void TestLongText::changesUndo_data()
{
    QTest::addColumn<QByteArray>("before");
    // The kind travels as an int, which changesUndo() casts back. Replace and append rows carry
    // their data in "bytes", chop rows in "size".
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QByteArray>("after");

    using K = LongText::Change::Kind;
    QTest::newRow("replace") << QByteArray("old") << int(K::Replace) << QByteArray("new") << qsizetype(0)
                             << QByteArray("new");
    QTest::newRow("replace with nothing")
        << QByteArray("old") << int(K::Replace) << QByteArray() << qsizetype(0) << QByteArray();
    QTest::newRow("append") << QByteArray("abc") << int(K::Append) << QByteArray("de") << qsizetype(0)
                            << QByteArray("abcde");
    QTest::newRow("chop") << QByteArray("abcde") << int(K::Chop) << QByteArray() << qsizetype(2) << QByteArray("abc");
    // Chopping five bytes from two leaves nothing, and the undo must bring back just the two that
    // were there.
    QTest::newRow("chop more than there is")
        << QByteArray("ab") << int(K::Chop) << QByteArray() << qsizetype(5) << QByteArray();
}

// Apply() changes the text in place and returns the change that reverses it, so applying the undo
// yields the redo. For the chop row, "abcde" becomes "abc", then "abcde", then "abc" again.
void TestLongText::changesUndo()
{
    QFETCH(QByteArray, before);
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, size);
    QFETCH(QByteArray, after);
    const LongText::Change change{LongText::Change::Kind(kind), bytes, size};
    QByteArray text = before;
    const LongText::Change undo = change.Apply(text);
    QCOMPARE(text, after);
    const LongText::Change redo = undo.Apply(text);
    QCOMPARE(text, before);
    redo.Apply(text);
    QCOMPARE(text, after);
}

void TestLongText::largePasteIsHeldAside()
{
    const QByteArray text = Pattern(4 * 1024 * 1024);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier); // bench/paste_field times it
    QVERIFY(m_edit->HoldsLongText());
    QCOMPARE(m_edit->TextBytes(), text);
    QCOMPARE(m_edit->Text().size(), text.size());
    QVERIFY(m_edit->text().startsWith("abcdefghij"));
    // The widget itself holds only the summary, however large the paste was.
    QVERIFY(m_edit->text().size() < 80);
    QVERIFY(shown.isEmpty());
}

void TestLongText::pasteBeyondTheBoundIsRefused()
{
    m_edit->SetMaxTextBytes(1024 * 1024);
    m_edit->setText("typed");
    QGuiApplication::clipboard()->setText(QString::fromLatin1(Pattern(1024 * 1024)));
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(shown.size(), 1);
    // The five bytes of "typed" and the 1,048,576 pasted make 1,048,581, five over the bound. A
    // refused paste must leave the field as it was.
    QCOMPARE(shown[0], QStringLiteral("Too long: the text would be 1048581 bytes, and at most 1048576 can be sent at "
                                      "once; nothing was added to the field"));
    QCOMPARE(m_edit->Text(), QStringLiteral("typed"));
    QVERIFY(!m_edit->HoldsLongText());
    // With the text selected, the paste replaces it and fits.
    m_edit->selectAll();
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(shown.size(), 1);
    // Selected text that is about to be replaced does not count, and a text of exactly the bound
    // is accepted.
    QCOMPARE(m_edit->TextBytes().size(), 1024 * 1024);
    // Appending to a long text is bounded too; so is typing.
    QGuiApplication::clipboard()->setText("x");
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(m_edit, Qt::Key_Y);
    // The paste and the typed key each add one error to the first, and neither changes the text.
    QCOMPARE(shown.size(), 3);
    QCOMPARE(m_edit->TextBytes().size(), 1024 * 1024);
}

void TestLongText::shortPasteIsQtsOwn()
{
    QTest::keyClicks(m_edit, "abc");
    QGuiApplication::clipboard()->setText("XYZ");
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_edit->text(), QStringLiteral("abcXYZ"));
    QVERIFY(!m_edit->HoldsLongText());
    // The paste is an undo step of its own.
    QTest::keyClick(m_edit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_edit->text(), QStringLiteral("abc"));
}

void TestLongText::editedAsOnePiece()
{
    const QByteArray text = Pattern(100000);
    m_edit->SetTextBytes(text);
    QVERIFY(m_edit->HoldsLongText());
    QTest::keyClicks(m_edit, "XY"); // at the end
    QCOMPARE(m_edit->TextBytes(), text + "XY");
    // The summary follows each edit: 100,000 and the two typed letters, with or without a group
    // separator, depending on the locale.
    QVERIFY(m_edit->text().contains("100,002") || m_edit->text().contains("100002"));
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    QCOMPARE(m_edit->TextBytes(), text + "X");
    QTest::keyClick(m_edit, Qt::Key_Delete); // nothing after the cursor
    QCOMPARE(m_edit->TextBytes(), text + "X");
    QTest::keyClick(m_edit, Qt::Key_Home); // moving about the summary changes nothing
    QTest::keyClick(m_edit, Qt::Key_Left);
    QCOMPARE(m_edit->TextBytes(), text + "X");
    m_edit->selectAll();
    QTest::keyClick(m_edit, Qt::Key_Q); // replaces all of it
    // Without Shift, keyClick() types the lower-case letter.
    QCOMPARE(m_edit->Text(), QStringLiteral("q"));
    QVERIFY(!m_edit->HoldsLongText());

    m_edit->SetTextBytes(text);
    QTest::keyClick(m_edit, Qt::Key_A, Qt::ControlModifier);
    // With everything selected Delete empties the field, while above, with no selection, it
    // changed nothing.
    QTest::keyClick(m_edit, Qt::Key_Delete);
    QCOMPARE(m_edit->Text(), QString());
    // A long text that Backspace brings under the threshold is laid out again.
    m_edit->SetTextBytes(Pattern(LongText::Threshold + 1));
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    QVERIFY(!m_edit->HoldsLongText());
    QCOMPARE(m_edit->text().size(), LongText::Threshold);
}

void TestLongText::undoAndRedo()
{
    m_edit->setText("short");
    QGuiApplication::clipboard()->setText(QString::fromLatin1(Pattern(1024 * 1024)));
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(m_edit->HoldsLongText());
    QTest::keyClick(m_edit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_edit->Text(), QStringLiteral("short"));
    QTest::keyClick(m_edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    // Redo restores the joined text, not the pasted part alone.
    QCOMPARE(m_edit->TextBytes(), "short" + Pattern(1024 * 1024));
    // Clearing all of it can be taken back, also after typing more.
    QTest::keyClick(m_edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    QCOMPARE(m_edit->Text(), QString());
    // The field is short again here, so these letters go into Qt's own undo history. Ctrl+Z uses
    // that up first, both letters in one step, and only then reaches the clearing of the long
    // text.
    QTest::keyClicks(m_edit, "ab");
    QTest::keyClick(m_edit, Qt::Key_Z, Qt::ControlModifier); // Qt's own step: the typing
    QCOMPARE(m_edit->Text(), QString());
    QTest::keyClick(m_edit, Qt::Key_Z, Qt::ControlModifier); // then the clearing
    QCOMPARE(m_edit->TextBytes(), "short" + Pattern(1024 * 1024));
}

void TestLongText::copyAndCutTakeTheWhole()
{
    const QByteArray text = Pattern(200000);
    m_edit->SetTextBytes(text);
    QTest::keyClick(m_edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text().toLatin1(), text);
    // Emptied so that the check after the cut cannot pass on what the copy left behind.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(m_edit, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text().toLatin1(), text);
    QCOMPARE(m_edit->Text(), QString());
}

void TestLongText::setTextFromOutsideLetsItGo()
{
    m_edit->SetTextBytes(Pattern(200000));
    // Read-only concerns the summary: keys still edit the held text, as editedAsOnePiece() shows.
    // The flag must go when the text does, or the user could not type into the field afterwards.
    QVERIFY(m_edit->isReadOnly());
    m_edit->setText(QString()); // as the Send command clears the field
    QVERIFY(!m_edit->HoldsLongText());
    QVERIFY(!m_edit->isReadOnly());
    QCOMPARE(m_edit->Text(), QString());
    QTest::keyClick(m_edit, Qt::Key_Z, Qt::ControlModifier); // a new history: nothing comes back
    QCOMPARE(m_edit->Text(), QString());
}

void TestLongText::typedIntoLongTextAtTheThreshold()
{
    // However a text grows past the threshold, it ends up held aside.
    m_edit->setText(QString::fromLatin1(Pattern(LongText::Threshold)));
    QVERIFY(!m_edit->HoldsLongText());
    QTest::keyClick(m_edit, Qt::Key_End);
    QTest::keyClick(m_edit, Qt::Key_Z);
    // Waits, as the field may move the text aside only after the key press has been handled.
    QTRY_VERIFY(m_edit->HoldsLongText());
    QCOMPARE(m_edit->TextBytes(), Pattern(LongText::Threshold) + "z");
}

void TestLongText::historyRecallsLongTexts()
{
    const QByteArray text = Pattern(3 * 1024 * 1024);
    m_edit->SetTextBytes(text);
    // Puts the present text into the history. "draft" is never remembered, yet Escape must bring
    // it back after the recall.
    m_edit->RememberText();
    m_edit->setText("draft");
    QTest::keyClick(m_edit, Qt::Key_Up);
    QVERIFY(m_edit->HoldsLongText());
    QCOMPARE(m_edit->TextBytes(), text);
    QTest::keyClick(m_edit, Qt::Key_Escape);
    QCOMPARE(m_edit->Text(), QStringLiteral("draft"));
    QVERIFY(!m_edit->HoldsLongText());
}

void TestLongText::historyKeys()
{
    // Nothing kept yet: Up and Escape are not the field's.
    QTest::keyClick(m_edit, Qt::Key_Up);
    QCOMPARE(m_edit->Text(), QString());
    for (const char* sent : {"one", "two", "three"}) {
        m_edit->setText(sent);
        m_edit->RememberText();
    }
    m_edit->setText("typing");
    QTest::keyClick(m_edit, Qt::Key_Up);
    QCOMPARE(m_edit->Text(), QStringLiteral("three"));
    // A recalled text has the cursor at its end, after the five letters of "three".
    QCOMPARE(m_edit->cursorPosition(), 5);
    QTest::keyClick(m_edit, Qt::Key_Up);
    QTest::keyClick(m_edit, Qt::Key_Up);
    // The history has three entries and this is the fourth Up, so it stays at the oldest.
    QTest::keyClick(m_edit, Qt::Key_Up);
    QCOMPARE(m_edit->Text(), QStringLiteral("one"));
    QTest::keyClick(m_edit, Qt::Key_Down);
    QCOMPARE(m_edit->Text(), QStringLiteral("two"));
    QTest::keyClick(m_edit, Qt::Key_Down);
    // The first Down reaches "three", and this one steps past the newest entry, back to the text
    // that was being typed.
    QTest::keyClick(m_edit, Qt::Key_Down);
    QCOMPARE(m_edit->Text(), QStringLiteral("typing"));
    // Editing a recalled text makes it the text being typed.
    QTest::keyClick(m_edit, Qt::Key_Up);
    QTest::keyClicks(m_edit, "!");
    // The edited "three!" has replaced "typing" as the draft, so Up starts again from the newest
    // entry and Escape returns to "three!".
    QTest::keyClick(m_edit, Qt::Key_Up);
    QCOMPARE(m_edit->Text(), QStringLiteral("three"));
    QTest::keyClick(m_edit, Qt::Key_Escape);
    QCOMPARE(m_edit->Text(), QStringLiteral("three!"));
}

void TestLongText::contextMenu()
{
    // The field is its parent, but the action lives on the stack: it is destroyed when this method
    // ends, before cleanup() deletes the window and its children.
    QAction option(QStringLiteral("Send &Something"), m_edit);
    option.setCheckable(true);
    m_edit->addAction(&option);
    m_edit->setText("short");
    // The caller owns the menu that CreateContextMenu() returns.
    std::unique_ptr<QMenu> menu(m_edit->CreateContextMenu());
    QStringList names;
    for (QAction* action : menu->actions())
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    // The option has no object name, so it appears as an empty string, right after the separator.
    QCOMPARE(names.mid(names.size() - 2), (QStringList{"-", QString()}));
    QCOMPARE(menu->actions().last(), &option);
    for (const char* standard :
         {"edit-undo", "edit-redo", "edit-cut", "edit-copy", "edit-paste", "edit-delete", "select-all"})
        QVERIFY2(names.contains(standard), standard);

    // Its paste is the bounded one, and appends to a long text.
    m_edit->SetTextBytes(Pattern(100000));
    QGuiApplication::clipboard()->setText("tail");
    // Made afresh for the long text. The old menu is deleted here, and its actions with it.
    menu.reset(m_edit->CreateContextMenu());
    QAction* paste = menu->findChild<QAction*>("edit-paste");
    QVERIFY(paste);
    QVERIFY(paste->isEnabled());
    paste->trigger();
    QCOMPARE(m_edit->TextBytes(), Pattern(100000) + "tail");
    QAction* copy = menu->findChild<QAction*>("edit-copy");
    // Copy is enabled although the test has selected nothing, and it takes the whole text: 100,000
    // bytes and the four of "tail".
    QVERIFY(copy->isEnabled());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text().size(), 100004);
    menu.reset();
}

void TestLongText::contextMenuFromKeyboard()
{
    // Shift+F10 and the Menu key both ask for a context menu.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::ShiftModifier}, {Qt::Key_Menu, Qt::NoModifier}}) {
        // Through the window, as the keyboard's keys come.
        QTest::keyClick(m_window->windowHandle(), key, modifiers);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        // An open popup takes the key presses, so it must be gone before the next key is tried.
        QApplication::activePopupWidget()->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
}

// Creates the QApplication that the widgets, focus and clipboard need.
QTEST_MAIN(TestLongText)
#include "test_long_text.moc"
