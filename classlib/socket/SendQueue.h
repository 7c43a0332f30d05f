#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <deque>
#include <memory>

class SocketSystem;

// Bytes handed to a connection that the system has not taken yet, in order.
//
// They are kept in fixed blocks allocated to size, so a queued byte costs
// one byte of memory whatever the sizes of the texts it came from (a text
// converted from the field carries up to three times its size in spare
// capacity).
class SendQueue {
public:
    // How much may wait beyond what the system itself holds. A server that
    // does not read for this long is not going to; more is refused.
    static constexpr qsizetype HighWaterMark = 16 * 1024 * 1024;

    enum class Result { Drained, MoreToSend, WouldBlock, Failed };

    SendQueue() = default;
    SendQueue(SendQueue&&) noexcept = default;
    SendQueue& operator=(SendQueue&&) noexcept = default;

    bool Empty() const { return m_size == 0; }
    qsizetype Size() const { return m_size; }
    // Whether `bytes` more would go beyond the high-water mark.
    bool WouldOverflow(qsizetype bytes) const { return bytes > HighWaterMark - m_size; }

    void Append(const char* data, qsizetype size);
    void Clear();

    // Sends what waits, a block at a time, until the system takes no more,
    // the queue is empty or about 1 MiB has gone (so a long backlog never
    // holds up the event loop). On Failed, `error` holds the errno.
    Result SendSome(SocketSystem& system, int fd, int& error);

private:
    struct Block {
        std::unique_ptr<char[]> data;
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    static constexpr qsizetype BlockSize = 64 * 1024;

    std::deque<Block> m_blocks;
    qsizetype m_size = 0;
};
