/*
 * Keeps outgoing bytes in a chain of fixed-size blocks: appending fills the last, sending empties
 * the first, so bytes leave in order and are never moved once queued.
 */
#include "SendQueue.h"

#include "SocketFailure.h"
#include "SocketSystem.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

void SendQueue::Append(const char* data, qsizetype size)
{
    while (size > 0) {
        if (m_blocks.empty() || m_blocks.back().end == BlockSize)
            m_blocks.push_back(Block{std::make_unique<char[]>(BlockSize), 0, 0});
        Block& last = m_blocks.back();
        const qsizetype room = qMin(size, BlockSize - last.end);
        std::memcpy(last.data.get() + last.end, data, static_cast<size_t>(room));
        last.end += room;
        m_size += room;
        data += room;
        size -= room;
    }
}

void SendQueue::Clear()
{
    m_blocks.clear();
    m_size = 0;
}

SendQueue::Result SendQueue::SendSome(SocketSystem& system, int fd, int& error)
{
    constexpr qsizetype Budget = 1024 * 1024;
    qsizetype sentNow = 0;
    while (!m_blocks.empty()) {
        // Checked only between blocks, so one call can pass the budget by less than a block.
        if (sentNow >= Budget)
            return Result::MoreToSend;
        Block& first = m_blocks.front();
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // would end the process.
        const ssize_t sent =
            system.Send(fd, first.data.get() + first.begin, static_cast<size_t>(first.end - first.begin), MSG_NOSIGNAL);
        if (sent < 0) {
            error = errno;
            return SocketFailures::WouldBlock(error) ? Result::WouldBlock : Result::Failed;
        }
        first.begin += sent;
        m_size -= sent;
        sentNow += sent;
        // If 300 of 1000 bytes went, begin is now 300 and the next call resumes there.
        if (first.begin < first.end)
            return Result::WouldBlock; // the system took what it could
        m_blocks.pop_front();
    }
    return Result::Drained;
}
