/*
 * Carries one save of the log from the menu action to its result. Ask() takes a scan of the log
 * and opens a file dialog, whose answer goes to Save(); that moves the scan into a LogSaver, which
 * calls Finished() when it is done. Cancelling the dialog, failing to start and finishing all meet
 * in End(), which returns everything to idle. Two timers run beside this: one opens the progress
 * window late, the other refreshes it.
 */
#include "LogSaveCommand.h"

#include "controls/Contained.h"
#include "controls/LogSaveProgress.h"
#include "controls/Memo.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <limits>

LogSaveCommand::LogSaveCommand(TMemo& memo) : QObject(&memo), m_memo(memo)
{
    m_showProgress.setSingleShot(true);
    m_showProgress.setInterval(ProgressAfterMs);
    connect(&m_showProgress, &QTimer::timeout, this, [this] {
        if (!m_saver)
            return;
        m_progress = new LogSaveProgress(QFileInfo(m_saver->Path()).fileName(), &m_memo);
        m_progress->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_progress, &LogSaveProgress::Cancelled, this, [this] {
            if (m_saver)
                m_saver->Cancel();
        });
        m_progress->Show(m_saver->Done(), m_saver->Total());
        m_progress->show();
        // Its own keys (Escape cancels) need the focus, which a window
        // manager that holds new windows back, or none, would not give it.
        m_progress->raise();
        m_progress->activateWindow();
        // Polling starts only once there is a window to update, so a save that ends within
        // ProgressAfterMs neither opens one nor polls.
        m_update.start();
    });
    m_update.setInterval(ProgressEveryMs);
    connect(&m_update, &QTimer::timeout, this, [this] {
        if (m_saver && m_progress)
            m_progress->Show(m_saver->Done(), m_saver->Total());
    });
    connect(memo.SaveAction(), &QAction::triggered, this, &LogSaveCommand::Ask);
    memo.SaveAction()->setEnabled(true);
}

LogSaveCommand::~LogSaveCommand()
{
    // Done here rather than left to member destruction, which would first take away the timers and
    // window pointers, declared after the saver, while its callback still refers to this object.
    m_saver.reset(); // cancels and waits for its thread
}

QString LogSaveCommand::TextFilter()
{
    return tr("Log text (*.log *.txt)");
}

QString LogSaveCommand::ReceivedFilter()
{
    return tr("Received bytes (*.bin)");
}

LogSaver::Kind LogSaveCommand::KindFor(const QString& path, const QString& filter)
{
    // A suffix typed decides; without one, the filter chosen.
    const QString suffix = QFileInfo(path).suffix();
    if (!suffix.isEmpty())
        return LogSaver::KindForName(path);
    return filter == ReceivedFilter() ? LogSaver::Kind::Received : LogSaver::Kind::Text;
}

void LogSaveCommand::Ask()
{
    if (m_dialog || m_saver)
        return;
    // The log as it is now is what gets saved, however long the user takes.
    if (!ContainedRun(
            [&] { m_scan = std::make_unique<LogScan>(m_memo.Log(), 0, std::numeric_limits<qint64>::max(), true); })) {
        // The action is still enabled and no scan is held at this point, so there is nothing for
        // End() to undo.
        Fail(tr("There is not enough memory to save the log."));
        return;
    }
    m_memo.SaveAction()->setEnabled(false);
    m_dialog = new QFileDialog(&m_memo, tr("Save Log As"));
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setFileMode(QFileDialog::AnyFile);
    m_dialog->setNameFilters({TextFilter(), ReceivedFilter()});
    connect(m_dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { Save(path, m_dialog ? m_dialog->selectedNameFilter() : QString()); });
    connect(m_dialog, &QFileDialog::rejected, this, [this] { End(); });
    m_dialog->open();
}

void LogSaveCommand::Save(const QString& path, const QString& filter)
{
    if (!m_scan)
        return;
    // A name without a suffix gets the filter's.
    const LogSaver::Kind kind = KindFor(path, filter);
    // With the received filter, run becomes run.bin and its kind is Received; run.txt keeps its
    // name whatever the filter.
    const QString target =
        QFileInfo(path).suffix().isEmpty()
            ? path + (kind == LogSaver::Kind::Received ? QStringLiteral(".bin") : QStringLiteral(".log"))
            : path;
    const bool started = ContainedRun([&] {
        m_saver = std::make_unique<LogSaver>(std::move(m_scan), target, kind);
        if (!m_saver->Start([this] { Finished(); }))
            m_saver.reset();
    });
    if (!started || !m_saver) {
        // An exception out of Start() leaves the saver in place, so it is dropped here for both
        // kinds of failure.
        m_saver.reset();
        Fail(tr("The log could not be saved: the system has no memory or thread left for it."));
        End();
        return;
    }
    m_showProgress.start();
}

void LogSaveCommand::Finished()
{
    if (!m_saver)
        return;
    // A cancelled save ends without a message; an empty error is reported as lack of memory.
    if (!m_saver->Saved() && !m_saver->Cancelled())
        Fail(m_saver->Error().isEmpty() ? tr("The log could not be saved: there was not enough memory.")
                                        : m_saver->Error());
    // Emptied before End(), because closing a visible progress window goes through its reject()
    // and emits Cancelled; the handler then finds no saver to cancel.
    m_saver.reset();
    End();
}

void LogSaveCommand::Fail(const QString& text)
{
    if (m_message)
        m_message->close(); // one message: the latest
    m_message = new QMessageBox(QMessageBox::Warning, tr("Save Log As"), text, QMessageBox::Ok, &m_memo);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAttribute(Qt::WA_DeleteOnClose);
    m_message->open();
}

void LogSaveCommand::End()
{
    m_scan.reset();
    m_showProgress.stop();
    m_update.stop();
    if (m_progress)
        m_progress->close();
    m_memo.SaveAction()->setEnabled(true);
}
