#include "ScreenReaderAnnouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

namespace {

QString Cut(const QString& text)
{
    if (text.size() <= AnnouncementQueue::MaxSpokenLength)
        return text;
    int end = AnnouncementQueue::MaxSpokenLength;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QStringLiteral("…");
}

QString LinesMore(qint64 count)
{
    return count == 1 ? QStringLiteral("1 more line") : QString::number(count) + QStringLiteral(" more lines");
}

QAccessibleInterface* AnnouncerFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TAnnouncer") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

} // namespace

void AnnouncementQueue::AddLine(const QString& text)
{
    if (m_lines++ < MaxSpokenLines)
        m_spokenLines << Cut(text);
}

void AnnouncementQueue::SetStatus(const QString& text)
{
    m_status = Cut(text);
}

bool AnnouncementQueue::IsEmpty() const
{
    return m_lines == 0 && !m_status;
}

QString AnnouncementQueue::Take(bool burst)
{
    QStringList said;
    QString more;
    if (burst && m_lines > 1) {
        more = LinesMore(m_lines);
    } else {
        said = m_spokenLines;
        if (m_lines > said.size())
            more = LinesMore(m_lines - said.size());
    }
    QStringList parts = said;
    if (!more.isEmpty())
        parts << more;
    // The window writes most of its statuses into the log as well
    // ("Connected to …", "Disconnected" before "Disconnected from …"): a
    // line that is read out says it, once.
    const auto saysStatus = [this](const QString& line) { return line.startsWith(*m_status); };
    if (m_status && std::none_of(said.cbegin(), said.cend(), saysStatus))
        parts << *m_status;
    m_toldLines = m_lines > 0;
    m_spokenLines.clear();
    m_lines = 0;
    m_status.reset();
    QString text;
    for (const QString& part : parts) {
        if (!text.isEmpty())
            text += text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?') ? u" " : u". ";
        text += part;
    }
    return text;
}

TAnnouncer* TAnnouncer::For(QWidget* control)
{
    QWidget* window = control->window();
    if (auto* existing = window->findChild<TAnnouncer*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new TAnnouncer(window);
}

TAnnouncer::TAnnouncer(QWidget* window) : QWidget(window)
{
    static const bool installed = [] {
        QAccessible::installFactory(AnnouncerFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Nothing to see or click: it exists only in the accessibility tree.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &TAnnouncer::Speak);
}

void TAnnouncer::Line(const QString& text)
{
    m_queue.AddLine(text);
    Schedule();
}

void TAnnouncer::Status(const QString& text)
{
    m_queue.SetStatus(text);
    Schedule();
}

// The first announcement goes out on the next turn of the loop, so that what
// one handler writes (a status, then the same words in the log) is told
// once; then at most one every interval.
void TAnnouncer::Schedule()
{
    if (!m_next.isActive())
        m_next.start(0);
}

void TAnnouncer::Speak()
{
    if (m_queue.IsEmpty()) {
        m_queue.Take(false); // quiet for a whole interval: the next lines start afresh
        return;
    }
    const QString text = m_queue.Take(m_queue.ToldLines());
    if (!text.isEmpty()) {
        setAccessibleName(text);
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
    m_next.start(IntervalMs);
}
