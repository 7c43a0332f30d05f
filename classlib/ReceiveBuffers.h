#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <span>

// Where a reader's bytes go, and when it may read: the reader supplies the
// memory (the log hands out its own), so a read is one copy from the kernel
// into memory that stays, and a shortage is the supplier's to report and to
// end. The socket asks before each read; on no room it leaves the bytes with
// the system, which holds the server back, and reads again once told.
class ReceiveBuffers {
public:
    // Memory for one read, kept alive by `owner` for as long as anyone holds
    // it; empty `bytes` when there is no room now.
    struct Room {
        std::span<char> bytes;
        std::shared_ptr<const void> owner;
    };

    virtual ~ReceiveBuffers() = default;

    // Room for a read of up to `size` bytes (it may be shorter). Never hands
    // out memory that a holder of an earlier room's owner may still show.
    // After an empty room the callback set with SetOnAvailable() follows
    // once there is room again. Never throws.
    virtual Room Take(qsizetype size) noexcept = 0;
    // Called when room is there again after Take() gave none. It must not
    // throw; an empty function is none.
    virtual void SetOnAvailable(std::function<void()> callback) = 0;
    // Something was sent that may be answered: the answer should be read
    // at once rather than gathered with what follows.
    virtual void Sent() noexcept {}
};
