/*
 * Drives a log search from a small dialog and makes the match the log's selection. A click or F3
 * goes through Find to StartSearch, which builds the pattern, notes the starting offset and hands
 * both to TFindSearch; its signals come back to ShowProgress, Found, NotFound or the failure
 * handler. NotFound may start a second pass from the other end, with m_wrapped keeping it to one.
 * Searching switches the buttons and the progress display, and Say puts a message in the label and
 * passes it to the announcer.
 */
#include "FindWindow.h"

#include "controls/Contained.h"
#include "controls/Memo.h"
#include "controls/ScreenReaderAnnouncer.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>

namespace {

QString Bytes(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

TFindWindow::TFindWindow(TMemo* memo) : QDialog(memo), m_memo(memo), m_search(memo->Log())
{
    setObjectName(QStringLiteral("FindWindow"));
    setWindowTitle(tr("Find"));
    setModal(false);

    auto* label = new QLabel(tr("Fi&nd what:"), this);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("FindText"));
    m_text->setAccessibleName(tr("Find what"));
    label->setBuddy(m_text);
    m_matchCase = new QCheckBox(tr("Match &case"), this);
    m_matchCase->setObjectName(QStringLiteral("FindMatchCase"));
    m_matchCase->setAccessibleName(tr("Match case"));
    m_hex = new QCheckBox(tr("&Bytes in hex"), this);
    m_hex->setObjectName(QStringLiteral("FindBytesInHex"));
    m_hex->setAccessibleName(tr("Bytes in hex"));
    m_next = new QPushButton(tr("Find &Next"), this);
    m_next->setObjectName(QStringLiteral("FindNext"));
    m_next->setAccessibleName(tr("Find Next"));
    m_next->setDefault(true);
    m_previous = new QPushButton(tr("Find &Previous"), this);
    m_previous->setObjectName(QStringLiteral("FindPrevious"));
    m_previous->setAccessibleName(tr("Find Previous"));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("FindCancel"));
    m_cancel->setAccessibleName(tr("Cancel the search"));
    // An auto-default button takes Enter while it has the focus; this one leaves Enter to Find
    // Next.
    m_cancel->setAutoDefault(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("FindProgress"));
    m_progress->setAccessibleName(tr("Searched"));
    // Thousandths rather than bytes, because the bar counts in int and a log's size is qint64.
    m_progress->setRange(0, 1000);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("FindStatus"));
    m_status->setAccessibleName(tr("Find result"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_text, 0, 1);
    grid->addWidget(m_next, 0, 2);
    grid->addWidget(m_matchCase, 1, 1);
    grid->addWidget(m_previous, 1, 2);
    grid->addWidget(m_hex, 2, 1);
    grid->addWidget(m_progress, 3, 0, 1, 2);
    grid->addWidget(m_cancel, 3, 2);
    grid->addWidget(m_status, 4, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    m_progress->hide();
    m_cancel->hide();

    connect(m_next, &QPushButton::clicked, this, &TFindWindow::FindNext);
    connect(m_previous, &QPushButton::clicked, this, &TFindWindow::FindPrevious);
    connect(m_cancel, &QPushButton::clicked, this, &TFindWindow::CancelSearch);
    connect(&m_search, &TFindSearch::Progress, this, &TFindWindow::ShowProgress);
    connect(&m_search, &TFindSearch::Found, this, &TFindWindow::Found);
    connect(&m_search, &TFindSearch::NotFound, this, &TFindWindow::NotFound);
    connect(&m_search, &TFindSearch::Failed, this, [this](const QString& why) {
        Searching(false);
        Say(why);
    });
    m_progressDelay.setSingleShot(true);
    m_progressDelay.setInterval(ProgressDelayMs);
    // A search that ends sooner stops this timer in Searching(false), so the bar and Cancel never
    // flash up.
    connect(&m_progressDelay, &QTimer::timeout, this, [this] {
        m_progress->show();
        m_cancel->show();
    });

    // F3 and Shift+F3 here and in the log; in the log, before any search,
    // F3 opens this window.
    const auto keys = [this](QWidget* where, Qt::ShortcutContext context) {
        auto* next = new QShortcut(QKeySequence(Qt::Key_F3), where, nullptr, nullptr, context);
        connect(next, &QShortcut::activated, this, [this] { m_searched ? FindNext() : Open(); });
        auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), where, nullptr, nullptr, context);
        connect(previous, &QShortcut::activated, this, [this] { m_searched ? FindPrevious() : Open(); });
    };
    keys(this, Qt::WindowShortcut);
    // Limited to the log and its children, so F3 elsewhere in the log's own window is left alone.
    keys(memo, Qt::WidgetWithChildrenShortcut);
}

TFindWindow::~TFindWindow() = default;

void TFindWindow::Open()
{
    show();
    raise();
    activateWindow();
    m_text->setFocus();
    m_text->selectAll();
}

QString TFindWindow::Status() const
{
    return m_status->text();
}

void TFindWindow::Find(TFindSearch::Direction direction)
{
    // Called from Qt (a click, a key): no exception may leave.
    if (!ContainedRun([&] { StartSearch(direction); }))
        Say(tr("There was not enough memory to search the log."));
}

void TFindWindow::StartSearch(TFindSearch::Direction direction)
{
    // The pattern is made before any member changes, so text that cannot be searched for leaves
    // the last search's pattern, direction and start as they were.
    const FindPatternOrError made = MakeFindPattern(m_text->text(), m_matchCase->isChecked(), m_hex->isChecked());
    if (!made.error.isEmpty()) {
        Say(made.error);
        return;
    }
    m_searched = true;
    m_status->clear();
    const bool forward = direction == TFindSearch::Direction::Forward;
    m_pattern = made.pattern;
    m_direction = direction;
    // Starting at the selection's far edge steps past the match it holds: with [100, 105)
    // selected, Find Next looks from 105 and Find Previous for a match ending at 100 or before.
    m_from = forward ? m_memo->SelectionEnd() : m_memo->SelectionStart();
    m_wrapped = false;
    m_search.Start(m_pattern, direction, m_from);
    Searching(true);
}

void TFindWindow::CancelSearch()
{
    if (!m_search.IsRunning())
        return;
    m_search.Cancel();
    Searching(false);
    Say(tr("Search cancelled"));
}

// Cancels through m_search rather than CancelSearch, so that closing announces nothing.
void TFindWindow::reject()
{
    // Escape: the search stops and the window closes; the log keeps its
    // selection.
    m_search.Cancel();
    Searching(false);
    QDialog::reject();
}

void TFindWindow::Say(const QString& text)
{
    // Called from the search's signals: no exception may leave.
    ContainedRun([&] {
        m_status->setText(text);
        TAnnouncer::For(this)->Status(text);
    });
}

// Only the buttons are held back during a search: F3 still reaches StartSearch, where Start drops
// the running search for the new one. Turning it off also stops the delay timer, which would
// otherwise show the bar for a search already over.
void TFindWindow::Searching(bool searching)
{
    m_next->setEnabled(!searching);
    m_previous->setEnabled(!searching);
    if (searching) {
        m_progress->setValue(0);
        m_progressDelay.start();
        return;
    }
    m_progressDelay.stop();
    m_progress->hide();
    m_cancel->hide();
}

void TFindWindow::ShowProgress(qint64 searched, qint64 total)
{
    // 3,000,000 of 4,000,000 bytes give 750. A total of zero counts as done, which also avoids
    // dividing by zero.
    m_progress->setValue(total > 0 ? int(searched * 1000 / total) : 1000);
    ContainedRun([&] { m_progress->setFormat(tr("%1 of %2").arg(Bytes(searched), Bytes(total))); });
}

void TFindWindow::NotFound()
{
    // Nothing between the selection and that end: go round once from the
    // other end, as the log follows its end and a search mostly starts there.
    const bool forward = m_direction == TFindSearch::Direction::Forward;
    // The size is read afresh, so a backward second pass also takes in lines added since the
    // first. There is no second pass when the first covered the whole log: forwards from 0, or
    // backwards from the present end. The delay timer is not restarted, so the half second counts
    // both passes together.
    const qint64 size = m_memo->Log().Size();
    if (!m_wrapped && (forward ? m_from > 0 : m_from < size)) {
        m_wrapped = true;
        // Started, or it has said why it could not.
        if (ContainedRun([&] { m_search.Start(m_pattern, m_direction, forward ? 0 : size); }))
            return;
    }
    Searching(false);
    Say(tr("Not found"));
}

void TFindWindow::Found(qint64 begin, qint64 end)
{
    Searching(false);
    if (m_wrapped)
        Say(m_direction == TFindSearch::Direction::Forward ? tr("Found from the start of the log")
                                                           : tr("Found from the end of the log"));
    // The log may have been cleared while the search ran.
    if (end > m_memo->Log().Size()) {
        Say(tr("Not found"));
        return;
    }
    m_memo->Select(begin, end);
    // Scrolling lays out the rows there, which may need memory the log
    // lacks for now: the match is selected all the same.
    ContainedRun([&] {
        // The end first, then the start: if the match is taller than the view, the second call
        // wins and its beginning stays in sight.
        m_memo->ShowPosition(end);
        m_memo->ShowPosition(begin);
    });
}
