#pragma once

#include <QByteArray>

// Where a read's bytes go. The reader supplies the memory (the log hands out
// its own), so a read is one copy from the kernel into memory that stays, and
// a shortage of memory is the supplier's to report and recover from.
class ReceiveBuffers {
public:
    virtual ~ReceiveBuffers() = default;

    // A buffer of `size` bytes, or a null QByteArray when none can be had
    // now. Never throws. The socket reads into it and hands it back,
    // truncated to what arrived, through ReceiveText().
    virtual QByteArray Take(qsizetype size) noexcept = 0;
};
