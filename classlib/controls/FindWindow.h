#pragma once

#include "controls/FindSearch.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TMemo;

// The log's "Find" window: a small window of its own beside the log, not
// modal, kept for the log's life. Find Next (Enter, F3) looks from the end
// of the log's selection towards the log's end, Find Previous (Shift+F3)
// from its start towards the beginning; finding nothing there, each goes
// round once from the other end and says so, so "Not found" means "nowhere
// in the log". A match becomes the
// log's selection, scrolled into view. A search that takes longer than half
// a second shows how far it got and can be cancelled. F3 and Shift+F3 also
// work in the log itself. Escape closes the window; the selection stays.
class TFindWindow : public QDialog {
    Q_OBJECT

public:
    explicit TFindWindow(TMemo* memo);
    ~TFindWindow() override;

    // Shows the window, brought to the front, with the text to find selected.
    void Open();
    void FindNext() { Find(TFindSearch::Direction::Forward); }
    void FindPrevious() { Find(TFindSearch::Direction::Backward); }
    void CancelSearch();
    bool IsSearching() const { return m_search.IsRunning(); }
    // What the window says about the last search ("Not found", or why the
    // text cannot be searched for).
    QString Status() const;

    // How long a search runs before it shows its progress.
    static constexpr int ProgressDelayMs = 500;

protected:
    void reject() override;

private:
    void Find(TFindSearch::Direction direction);
    void StartSearch(TFindSearch::Direction direction);
    void Say(const QString& text);
    void Searching(bool searching);
    void ShowProgress(qint64 searched, qint64 total);
    void Found(qint64 begin, qint64 end);
    void NotFound();

    TMemo* m_memo;
    TFindSearch m_search;
    QLineEdit* m_text = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QCheckBox* m_hex = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_cancel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QTimer m_progressDelay;
    bool m_searched = false; // F3 in the log repeats a search once there was one
    // The search running: from where, and whether it has gone round from
    // the other end of the log yet.
    FindPattern m_pattern;
    TFindSearch::Direction m_direction = TFindSearch::Direction::Forward;
    qint64 m_from = 0;
    bool m_wrapped = false;
};
