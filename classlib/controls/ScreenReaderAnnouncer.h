#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <optional>

// What is waiting to be told: new lines of a log and the latest status text.
// A screen reader speaks each announcement over the one before, so a flood
// must become a few short summaries, never one announcement per line.
class AnnouncementQueue {
public:
    // Longest text read out of one line or status, in UTF-16 units.
    static constexpr int MaxSpokenLength = 300;
    // Lines read out in one announcement; beyond them only their number.
    static constexpr int MaxSpokenLines = 3;

    void AddLine(const QString& text);
    void SetStatus(const QString& text);
    bool IsEmpty() const;
    // What to say now, and nothing waiting afterwards. `burst`: lines were
    // told a moment ago and more keep coming, so only their number is worth
    // saying.
    QString Take(bool burst);
    // Whether the last Take told lines.
    bool ToldLines() const { return m_toldLines; }

private:
    QStringList m_spokenLines;
    qint64 m_lines = 0;
    std::optional<QString> m_status;
    bool m_toldLines = false;
};

// An invisible notification object in a window, through which text that
// appears away from the focus (the server's lines, the status bar's text)
// reaches a screen reader: its name becomes the text to speak, and showing
// it is what a screen reader presents as a notification. One per window;
// the first announcement is made at once, later ones at most one every
// IntervalMs.
class TAnnouncer : public QWidget {
    Q_OBJECT

public:
    static constexpr int IntervalMs = 2000;

    // The announcer of `control`'s window, made on first use.
    static TAnnouncer* For(QWidget* control);

    void Line(const QString& text);
    void Status(const QString& text);
    // What was last announced.
    QString Spoken() const { return accessibleName(); }
    // Whether an announcement was made less than an interval ago.
    bool Pacing() const { return m_next.isActive(); }

private:
    explicit TAnnouncer(QWidget* window);
    void Schedule();
    void Speak();

    AnnouncementQueue m_queue;
    QTimer m_next;
};
