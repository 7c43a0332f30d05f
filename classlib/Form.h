#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <vector>

class QCloseEvent;
class QEventLoop;
class QKeyEvent;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;
class QWindow;
class TEventBase;

// Modal results: what ShowModal returns. Closing a modal form any way but by
// setting its result gives mrCancel.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// The base of every window of the program. A window class derives from
// TForm and from the class uic generates from its window description, and
// calls Loaded() after setupUi(): that applies the window properties the
// description gives as dynamic properties on the form (ClientWidth,
// ClientHeight, BorderStyle, BorderIcons) and binds every event property
// ("OnClick", "OnKeyPress", "OnConnect" ...) to the form's published slot of
// that name. A name with no matching slot raises Exception, so a misspelled
// handler fails the window's construction instead of passing silently.
//
// A form whose description names a control in "F6Pane" moves the focus to
// that control with F6 (or Shift+F6) and back to where it was with the same
// key, as many desktop programs move between their panes; the control need
// not be in the tab order.
class TForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // Makes `control` the focused control of this window. Raises
    // EInvalidOperation when it is disabled or hidden.
    void SetActiveControl(QWidget* control);

    // Shows the form as an application-modal window, placed as its
    // "Position" property says, and runs a nested event loop until the form
    // is closed or its modal result is set; then hides it and returns the
    // result. Only input to the other windows is blocked meanwhile: their
    // socket events and timers keep being handled. Raises EInvalidOperation
    // when the form is already visible.
    int ShowModal();
    int ModalResult() const { return m_modalResult; }
    // A result other than mrNone ends the modal display.
    void SetModalResult(int result);

    // Closes the form as its close box does.
    void Close();

protected:
    void Loaded();

    void closeEvent(QCloseEvent* event) override;
    // Enter on a focused push button clicks it, as on a native dialog; Qt
    // alone clicks only default buttons on Enter.
    void keyPressEvent(QKeyEvent* event) override;
    // A form of fixed size is never maximised or full screen, whoever asks:
    // a Wayland compositor ends a client whose surface does not take the
    // size it configures for those states.
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyWindowProperties();
    void BindEvents();
    void BindPaneKey();
    void TogglePane(QWidget* pane);
    void Bind(QObject* source, const QByteArray& eventName, TEventBase* event, const QString& handler);
    void PlaceForShowing();
    bool IsFixedSize() const;
    void WatchWindowStates();
    void RefuseStretchedWindowState();

    std::vector<std::unique_ptr<TEventBase>> m_adapters; // events of plain Qt buttons and menu items
    int m_modalResult = mrNone;
    QEventLoop* m_modalLoop = nullptr; // set while ShowModal runs
    QPointer<QWindow> m_watchedWindow; // the native window whose states are kept in check
    QPointer<QWidget> m_beforePane;    // the control F6 left for the pane
    bool m_stretchedOutside = false;   // maximised or full screen by the window system, until its size is back
};
