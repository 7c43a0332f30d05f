#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <vector>

class QWidget;

// The program's application object: its title, the forms it owns, the event
// loop and the error display for every exception that escapes a handler.
// Constructed after QApplication, one per process.
class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}

    const QString& Title() const { return m_title; }
    void SetTitle(const QString& title);

    // Creates a form owned by the application object and stores it in
    // `ref`. The reference is null while the form's constructor runs (so
    // handlers reached from it must not use it) and is set once construction
    // has finished; it stays null if construction throws. The first form
    // created is the main form.
    template <class F> void CreateForm(F*& ref)
    {
        ref = nullptr;
        try {
            ref = new F();
        } catch (...) {
            ref = nullptr;
            throw;
        }
        Adopt(ref);
    }

    QWidget* MainForm() const { return m_mainForm; }

    // Shows the main form and runs the event loop until it closes.
    void Run();

    // Closes the main form as its close box does and ends every event loop
    // still running (a modal box's too), so Run returns. What the entry
    // does on SIGTERM, SIGINT and SIGHUP (TerminationSignals).
    void Terminate();

    // The error display: a modal stop box captioned with the title; the
    // standard error stream when even that cannot be made.
    void ShowException(const std::exception& e) noexcept;

    // Message text as the error display shows it: a period is appended when
    // the last byte is above '.', so sentences end with one but a message
    // ending in a quote or a parenthesis is left alone.
    static QString ErrorDisplayText(const QByteArray& message);

    // Replaces the message box, for tests: receives the caption and text.
    using ErrorSink = std::function<void(const QString& caption, const QString& text)>;
    void SetErrorSink(ErrorSink sink) { m_sink = std::move(sink); }

private:
    void Adopt(QWidget* form);

    QString m_title;
    QWidget* m_mainForm = nullptr;
    std::vector<QWidget*> m_forms; // in creation order; destroyed newest first
    ErrorSink m_sink;
};

// The single application object, as handlers reach it.
extern TApplication* Application;
