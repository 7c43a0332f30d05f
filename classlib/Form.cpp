#include "Form.h"

#include "Application.h"
#include "Controls.h"
#include "Event.h"
#include "Exceptions.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QWindow>

namespace {

// States that stretch a window over the screen; a fixed-size form refuses them.
constexpr Qt::WindowStates stretched = Qt::WindowMaximized | Qt::WindowFullScreen;

bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(u"wayland");
}

} // namespace

TForm::TForm(QWidget* parent) : QMainWindow(parent) {}

TForm::~TForm()
{
    // Destroyed while shown modally (its owner went away): ShowModal must
    // return instead of waiting on a window that no longer exists.
    if (m_modalLoop)
        m_modalLoop->exit();
}

void TForm::SetActiveControl(QWidget* control)
{
    if (!CanFocus(control))
        throw EInvalidOperation(QByteArray("Cannot focus a disabled or invisible window"));
    control->setFocus(Qt::OtherFocusReason);
}

void TForm::Loaded()
{
    ApplyWindowProperties();
    BindEvents();
    BindPaneKey();
}

void TForm::BindPaneKey()
{
    const QString name = property("F6Pane").toString();
    if (name.isEmpty())
        return;
    auto* pane = findChild<QWidget*>(name);
    if (!pane)
        throw Exception(QByteArray("Unknown F6Pane ") + name.toUtf8() + " in " + metaObject()->className());
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)}) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this, pane] { TogglePane(pane); });
    }
}

void TForm::TogglePane(QWidget* pane)
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == this || (focus && !isAncestorOf(focus)))
        focus = nullptr;
    if (!focus || (focus != pane && !pane->isAncestorOf(focus))) {
        if (!CanFocus(pane))
            return;
        m_beforePane = focus;
        pane->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    // Back where the focus came from, or (when that control can no longer
    // take it, or there was none) to the first control in the tab order.
    QWidget* back = m_beforePane;
    if (!back || !CanFocus(back)) {
        back = nullptr;
        for (QWidget* next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain()) {
            if (isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) && CanFocus(next)) {
                back = next;
                break;
            }
        }
    }
    if (back)
        back->setFocus(Qt::ShortcutFocusReason);
}

void TForm::ApplyWindowProperties()
{
    const QString border = property("BorderStyle").toString();
    const QStringList icons = property("BorderIcons").toString().split(u',', Qt::SkipEmptyParts);
    Qt::WindowFlags flags =
        (border == u"bsDialog" ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (icons.contains(u"biSystemMenu"))
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons.contains(u"biMinimize") && border != u"bsDialog")
        flags |= Qt::WindowMinimizeButtonHint;
    if (icons.contains(u"biMaximize") && border == u"bsSizeable")
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);

    // The client area is what lies below the menu bar, status bar included,
    // as the description's coordinates count it.
    const int clientWidth = property("ClientWidth").toInt();
    const int clientHeight = property("ClientHeight").toInt();
    if (clientWidth > 0 && clientHeight > 0) {
        const int barHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
        const auto* status = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
        const int statusHeight = status ? status->maximumHeight() : 0;
        if (centralWidget())
            centralWidget()->setFixedSize(clientWidth, clientHeight - statusHeight);
        if (border != u"bsSizeable")
            setFixedSize(clientWidth, clientHeight + barHeight);
        else
            resize(clientWidth, clientHeight + barHeight);
    }
}

void TForm::Bind(QObject* source, const QByteArray& eventName, TEventBase* event, const QString& handler)
{
    const QByteArray where = source->objectName().toUtf8() + "." + eventName;
    if (!event)
        throw Exception(QByteArray("Unknown event ") + where + " in " + metaObject()->className());
    const QByteArray signature = QMetaObject::normalizedSignature((handler.toUtf8() + event->Signature()).constData());
    const int index = metaObject()->indexOfSlot(signature.constData());
    if (index < 0) {
        throw Exception(QByteArray("Handler ") + signature + " for " + where + " is not a published slot of " +
                        metaObject()->className());
    }
    event->Bind(this, index);
}

void TForm::BindEvents()
{
    QList<QObject*> objects = findChildren<QObject*>();
    for (QObject* object : objects) {
        for (const QByteArray& name : object->dynamicPropertyNames()) {
            if (!name.startsWith("On") || name.size() < 3 || !QChar(name[2]).isUpper())
                continue;
            const QString handler = object->property(name.constData()).toString();
            if (handler.isEmpty())
                continue;
            TEventBase* event = nullptr;
            if (auto* source = dynamic_cast<TEventSource*>(object)) {
                event = source->FindEvent(name);
            } else if (name == "OnClick") {
                // Plain Qt buttons and menu items need no class of their own:
                // their click becomes a notify event here.
                auto adapter = std::make_unique<TNotifyEvent>();
                TNotifyEvent* click = adapter.get();
                if (auto* button = qobject_cast<QAbstractButton*>(object)) {
                    RefuseClickWithoutFocus(button);
                    connect(button, &QAbstractButton::clicked, this, [click, button] { (*click)(button); });
                } else if (auto* action = qobject_cast<QAction*>(object)) {
                    // A checkable item does not toggle itself on a click; only
                    // its handler changes the check mark.
                    connect(action, &QAction::triggered, this, [click, action](bool checked) {
                        if (action->isCheckable())
                            action->setChecked(!checked);
                        (*click)(action);
                    });
                } else {
                    adapter.reset();
                }
                event = adapter.get();
                if (adapter)
                    m_adapters.push_back(std::move(adapter));
            }
            Bind(object, name, event, handler);
        }
    }
}

int TForm::ShowModal()
{
    if (isVisible())
        throw EInvalidOperation(QByteArray("Cannot make a visible window modal"));
    m_modalResult = mrNone;
    // Only the main form ends the program when it closes.
    if (!Application || Application->MainForm() != this)
        setAttribute(Qt::WA_QuitOnClose, false);
    setWindowModality(Qt::ApplicationModal);
    PlaceForShowing();
    const QPointer<QWidget> previouslyActive = QApplication::activeWindow();
    show();
    activateWindow();

    // A plain nested loop: everything but input to the blocked windows is
    // still delivered while the form is shown.
    QEventLoop loop;
    m_modalLoop = &loop;
    const QPointer<TForm> alive(this);
    loop.exec(QEventLoop::DialogExec);
    if (!alive)
        return mrCancel;
    m_modalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    // Back to the window the user came from, with or without a window
    // manager to do it.
    if (previouslyActive && previouslyActive->isVisible())
        previouslyActive->activateWindow();
    if (m_modalResult == mrNone)
        m_modalResult = mrCancel; // the loop was ended from outside, as on quitting
    return m_modalResult;
}

void TForm::SetModalResult(int result)
{
    m_modalResult = result;
    if (result != mrNone && m_modalLoop)
        m_modalLoop->exit();
}

void TForm::Close()
{
    close();
}

void TForm::closeEvent(QCloseEvent* event)
{
    // Closing a modal form only gives it its result; ShowModal hides it.
    if (m_modalLoop) {
        if (m_modalResult == mrNone)
            m_modalResult = mrCancel;
        m_modalLoop->exit();
    }
    QMainWindow::closeEvent(event);
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The button ignored the key (it is not a default button) and the
        // key came up to the form.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

void TForm::PlaceForShowing()
{
    const QString position = property("Position").toString();
    if (position != u"poMainFormCenter" && position != u"poScreenCenter")
        return;
    QWidget* mainForm = Application ? Application->MainForm() : nullptr;
    QRect over;
    QMargins frame;
    if (position == u"poMainFormCenter" && mainForm && mainForm != this && mainForm->isVisible()) {
        // Each time the form opens: the main form may have moved since.
        over = mainForm->frameGeometry();
        // This form's frame is known only once it has been shown; until
        // then the main form's frame is the best guess of its size.
        if (mainForm->windowHandle())
            frame = mainForm->windowHandle()->frameMargins();
    } else {
        const QScreen* screen = mainForm ? mainForm->screen() : this->screen();
        if (!screen)
            return;
        over = screen->availableGeometry();
    }
    if (windowHandle() && !windowHandle()->frameMargins().isNull())
        frame = windowHandle()->frameMargins();
    const QSize outer = size().grownBy(frame);
    move(over.x() + (over.width() - outer.width()) / 2, over.y() + (over.height() - outer.height()) / 2);
}

bool TForm::IsFixedSize() const
{
    return minimumSize() == maximumSize();
}

void TForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    WatchWindowStates();
    if (IsFixedSize() && (windowState() & stretched)) {
        m_stretchedOutside = true;
        setWindowState(windowState() & ~stretched);
    }
}

void TForm::showEvent(QShowEvent* event)
{
    WatchWindowStates();
    QMainWindow::showEvent(event);
}

void TForm::WatchWindowStates()
{
    QWindow* window = windowHandle();
    if (!window)
        return;
    // The widget hears of a state only after its native window has asked
    // the window system for it; a title bar drawn by Qt (on Wayland) or the
    // window system itself may also change the native window's state
    // directly. Undoing it as the native window changes puts the opposite
    // request right behind the first.
    if (window != m_watchedWindow) {
        m_watchedWindow = window;
        connect(window, &QWindow::windowStateChanged, this, &TForm::RefuseStretchedWindowState);
    }
    // A Wayland compositor may maximise a window on its own (a key binding)
    // and ends the client whose next frame does not have the size it
    // configured; Qt would hold the native window to the form's maximum
    // size and draw that frame too small. So there the native window has no
    // maximum: it takes the configured size for the moment it is maximised,
    // while the form keeps its size and asks to be restored at once; Qt
    // gives the native window its earlier size back when the compositor
    // restores it.
    if (IsFixedSize() && OnWayland())
        window->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void TForm::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    // A frame at the size a compositor configured for maximised (see
    // WatchWindowStates) is about to be committed. Weston takes a request to
    // restore only once such a frame is there (an earlier one it drops), so
    // it is asked again after this frame, until it gives the size back.
    if (IsFixedSize() && size() != minimumSize() && m_watchedWindow && OnWayland()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (QWindow* window = windowHandle())
                    window->setWindowStates(window->windowStates() & ~stretched);
            },
            Qt::QueuedConnection);
    }
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The native window of a fixed-size form has no maximum on Wayland (see
    // WatchWindowStates), so a compositor also lets the user drag its edges,
    // which grew the frame beside contents of fixed size. A size other than
    // the form's is given back at once (while an edge is dragged the
    // compositor lets a window stay smaller than it asks), unless the
    // compositor has maximised the window or made it full screen: then its
    // frames must have the size it configured until it gives the form's
    // size back. Its state is not the window's: the window asks to be
    // restored at once, and says so before the compositor has done it.
    if (!IsFixedSize() || !OnWayland() || !m_watchedWindow)
        return;
    if (size() == minimumSize()) {
        m_stretchedOutside = false;
        return;
    }
    if (m_stretchedOutside)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_stretchedOutside && IsFixedSize() && size() != minimumSize())
                resize(minimumSize());
        },
        Qt::QueuedConnection);
}

void TForm::RefuseStretchedWindowState()
{
    QWindow* window = windowHandle();
    if (window && IsFixedSize() && (window->windowStates() & stretched)) {
        m_stretchedOutside = true;
        window->setWindowStates(window->windowStates() & ~stretched);
    }
}
