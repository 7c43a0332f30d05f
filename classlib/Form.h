#pragma once

#include <QMainWindow>

#include <memory>
#include <vector>

class TEventBase;

// The base of every window of the program. A window class derives from
// TForm and from the class uic generates from its window description, and
// calls Loaded() after setupUi(): that applies the window properties the
// description gives as dynamic properties on the form (ClientWidth,
// ClientHeight, BorderStyle, BorderIcons) and binds every event property
// ("OnClick", "OnKeyPress", "OnConnect" ...) to the form's published slot of
// that name. A name with no matching slot raises Exception, so a misspelled
// handler fails the window's construction instead of passing silently.
class TForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // Makes `control` the focused control of this window. Raises
    // EInvalidOperation when it is disabled or hidden.
    void SetActiveControl(QWidget* control);

protected:
    void Loaded();

private:
    void ApplyWindowProperties();
    void BindEvents();
    void Bind(QObject* source, const QByteArray& eventName, TEventBase* event, const QString& handler);

    std::vector<std::unique_ptr<TEventBase>> m_adapters;  // events of plain Qt buttons and menu items
};
