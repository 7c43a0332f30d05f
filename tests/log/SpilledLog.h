#pragma once

// A log mostly on disk: entries of every kind and many sizes (one byte to
// 100 KiB), added under a small budget so most blocks are spilled, with
// what saving or scanning it must give.
#include "LogStorageFake.h"
#include "log/LogText.h"

#include <QRandomGenerator>
#include <QTest>

struct SpilledLog {
    QByteArray text;     // the log's bytes, line breaks and all
    QByteArray received; // the received strings, one after another

    // Adds `entries` strings to `log`, waiting for room as the window does.
    bool Fill(LogText& log, LogStorageFake& storage, int entries, quint32 seed = 7)
    {
        QRandomGenerator random(seed);
        for (int i = 0; i < entries; ++i) {
            const qint64 size = random.bounded(8) == 0 ? random.bounded(100000) : random.bounded(1, 200);
            QByteArray bytes(size, Qt::Uninitialized);
            for (char& c : bytes)
                c = char(random.bounded(256)); // any byte, CR and LF too
            const auto kind = LogEntryKind(random.bounded(3));
            if (!QTest::qWaitFor([&] { return log.MakeRoom(); }, 20000))
                return false;
            log.Add(bytes, kind);
            if (kind == LogEntryKind::Received)
                received += bytes;
        }
        text = log.ReadAll();
        // Most of it went to disk.
        return QTest::qWaitFor([&] { return log.MakeRoom() && storage.Writes() > 4; }, 20000);
    }
};
