#pragma once

// An event dispatcher whose clock moves only when the fuzz target says so,
// so an input replays exactly: timers run out in the order of their virtual
// due times, sockets are looked at without waiting, and nothing depends on
// how fast the machine is. Single-threaded; install it before the
// application object is made.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include <poll.h>

class VirtualTimeDispatcher : public QAbstractEventDispatcher {
public:
    qint64 Now() const { return m_now; }

    // Delivers what is due now, over and over until nothing more is (at
    // most `passes` times: a handler may keep posting).
    void Settle(int passes = 64)
    {
        for (int i = 0; i < passes && Pass(); ++i) {
        }
    }

    // Lets `ms` of virtual time pass: every timer due on the way runs at
    // its time, with what follows from it delivered before the clock moves on.
    void Advance(qint64 ms)
    {
        const qint64 until = m_now + ms;
        Settle();
        for (int guard = 0; guard < 10000; ++guard) {
            const qint64 next = NextDue();
            if (next > until)
                break;
            m_now = std::max(m_now, next);
            Settle();
        }
        m_now = until;
        Settle();
    }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        emit awake();
        return Pass(flags);
    }

    void registerSocketNotifier(QSocketNotifier* notifier) override { m_notifiers.push_back(notifier); }
    void unregisterSocketNotifier(QSocketNotifier* notifier) override { std::erase(m_notifiers, notifier); }

    void registerTimer(int id, qint64 interval, Qt::TimerType type, QObject* object) override
    {
        m_timers[id] = Timer{interval, type, object, m_now + interval};
    }
    bool unregisterTimer(int id) override { return m_timers.erase(id) > 0; }
    bool unregisterTimers(QObject* object) override
    {
        return std::erase_if(m_timers, [object](const auto& t) { return t.second.object == object; }) > 0;
    }
    QList<TimerInfo> registeredTimers(QObject* object) const override
    {
        QList<TimerInfo> list;
        for (const auto& [id, t] : m_timers) {
            if (t.object == object)
                list.append(TimerInfo(id, int(t.interval), t.type));
        }
        return list;
    }
    int remainingTime(int id) override
    {
        const auto it = m_timers.find(id);
        return it == m_timers.end() ? -1 : int(std::max<qint64>(0, it->second.due - m_now));
    }
    // Every posted event wakes the dispatcher: work for the next pass.
    void wakeUp() override { m_posted = true; }
    void interrupt() override {}

private:
    struct Timer {
        qint64 interval;
        Qt::TimerType type;
        QObject* object;
        qint64 due;
    };

    qint64 NextDue() const
    {
        qint64 next = std::numeric_limits<qint64>::max();
        for (const auto& [id, t] : m_timers)
            next = std::min(next, t.due);
        return next;
    }

    // One look at everything: posted events, ready sockets, due timers.
    // Whether anything was delivered.
    bool Pass(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents)
    {
        m_posted = false;
        QCoreApplication::sendPostedEvents();
        bool busy = false;
        if (!(flags & QEventLoop::ExcludeSocketNotifiers))
            busy |= ActivateReadySockets();
        busy |= RunDueTimers();
        // What the handlers posted is work still to do.
        return busy || m_posted;
    }

    bool ActivateReadySockets()
    {
        const std::vector<QSocketNotifier*> watched = m_notifiers;
        std::vector<pollfd> fds;
        for (QSocketNotifier* n : watched) {
            const short events = n->type() == QSocketNotifier::Write ? POLLOUT : POLLIN;
            fds.push_back(pollfd{int(n->socket()), events, 0});
        }
        if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0)
            return false;
        bool busy = false;
        for (size_t i = 0; i < watched.size(); ++i) {
            // A handler run before may have disabled or deleted it.
            if (fds[i].revents == 0 ||
                std::find(m_notifiers.begin(), m_notifiers.end(), watched[i]) == m_notifiers.end())
                continue;
            QEvent activated(QEvent::SockAct);
            QCoreApplication::sendEvent(watched[i], &activated);
            busy = true;
        }
        return busy;
    }

    bool RunDueTimers()
    {
        std::vector<std::pair<qint64, int>> due; // (due time, id), earliest first
        for (const auto& [id, t] : m_timers) {
            if (t.due <= m_now)
                due.emplace_back(t.due, id);
        }
        std::sort(due.begin(), due.end());
        for (const auto& [when, id] : due) {
            const auto it = m_timers.find(id);
            if (it == m_timers.end())
                continue; // stopped by an earlier one
            it->second.due = m_now + std::max<qint64>(it->second.interval, 0);
            QTimerEvent event(id);
            QCoreApplication::sendEvent(it->second.object, &event);
        }
        return !due.empty();
    }

    qint64 m_now = 0;
    bool m_posted = false;
    std::vector<QSocketNotifier*> m_notifiers;
    std::map<int, Timer> m_timers;
};
