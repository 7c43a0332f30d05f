#pragma once

#include <QtGlobal>

#include <span>

// Where a read's bytes go. The reader supplies the memory (the log hands
// out its own), so a read is one copy from the kernel into memory that
// stays, and a shortage of memory is the supplier's to report and recover
// from.
class ReceiveBuffers {
public:
    virtual ~ReceiveBuffers() = default;

    // Room for a read of up to `size` bytes (it may be shorter), or an
    // empty span when no memory can be had now. Never throws. The socket
    // reads into it and hands the bytes on through ReceiveText() as a
    // QByteArray that shows the room without owning it: it stays valid
    // until the supplier is next asked for room or given anything else.
    virtual std::span<char> Take(qsizetype size) noexcept = 0;
};
