#pragma once

#include "controls/LogSaveProgress.h"
#include "log/LogSaver.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class TMemo;

// "Save Log As…" of the log's view: asks for a file (the log's text, or
// the bytes received alone), saves the log as it was when asked on a
// thread of its own (LogSaver), shows progress past half a second with
// Cancel, and says once why a save failed. One save at a time: the action
// is greyed meanwhile. A child of the view it serves.
class LogSaveCommand : public QObject {
    Q_OBJECT

public:
    static constexpr int ProgressAfterMs = 500;
    static constexpr int ProgressEveryMs = 100;

    explicit LogSaveCommand(TMemo& memo);
    ~LogSaveCommand() override;

    static QString TextFilter();
    static QString ReceivedFilter();
    static LogSaver::Kind KindFor(const QString& path, const QString& filter);

    // What is open now, for tests: null when not.
    QFileDialog* Dialog() const { return m_dialog; }
    LogSaveProgress* Progress() const { return m_progress; }
    QMessageBox* Message() const { return m_message; }
    bool Saving() const { return m_saver != nullptr; }

private:
    void Ask();
    void Save(const QString& path, const QString& filter);
    void Finished();
    void Fail(const QString& text);
    void End();

    TMemo& m_memo;
    std::unique_ptr<LogScan> m_scan; // taken when asked
    std::unique_ptr<LogSaver> m_saver;
    QPointer<QFileDialog> m_dialog;
    QPointer<LogSaveProgress> m_progress;
    QPointer<QMessageBox> m_message;
    QTimer m_showProgress;
    QTimer m_update;
};
