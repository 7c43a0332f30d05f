#include "StatusBar.h"

#include "ScreenReaderAnnouncer.h"

#include <QLabel>

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent), m_panel(new QLabel(this))
{
    setSizeGripEnabled(false);
    m_panel->setTextFormat(Qt::PlainText); // host text is never markup
    // A long text is cut at the bar's edge instead of widening the window.
    m_panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setFrameShadow(QFrame::Sunken);
    addWidget(m_panel, 1);
}

QString TStatusBar::PanelText() const
{
    return m_panel->text();
}

void TStatusBar::SetPanelText(const QString& text)
{
    m_panel->setText(text);
    // Told to a screen reader, whatever has the focus: the status is how the
    // window says a connection came or went. The text a window starts with
    // is no news.
    if (isVisible())
        TAnnouncer::For(this)->Status(text);
}
