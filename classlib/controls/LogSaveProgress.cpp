/*
 * Shows how far a save has come and turns dismissal of the window into a Cancelled signal, leaving
 * it to the receiver to stop the work.
 */
#include "LogSaveProgress.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

LogSaveProgress::LogSaveProgress(const QString& name, QWidget* parent)
    : QDialog(parent), m_name(name), m_label(new QLabel(this)), m_bar(new QProgressBar(this))
{
    setWindowTitle(tr("Saving the Log"));
    m_label->setTextFormat(Qt::PlainText); // a file name is never markup
    m_bar->setRange(0, 1000);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &LogSaveProgress::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addWidget(buttons);
}

void LogSaveProgress::Show(qint64 done, qint64 total)
{
    const QLocale locale;
    // All three values go into one arg() call, so a %2 within the file name is not replaced.
    m_label->setText(tr("Saving \u201c%1\u201d: %2 of %3")
                         .arg(m_name, locale.formattedDataSize(done), locale.formattedDataSize(total)));
    // In thousandths: 3 MiB of 12 MiB gives 250, and a total of zero shows 0 instead of dividing
    // by it.
    m_bar->setValue(total > 0 ? int(done * 1000 / total) : 0);
}

void LogSaveProgress::reject()
{
    emit Cancelled();
    QDialog::reject();
}
