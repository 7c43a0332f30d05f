#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <memory>
#include <span>

// The bytes one read returned, readable for as long as this handle lives
// (copies share them): it keeps the memory they lie in, whoever supplied it.
// A handle also says when the read returned, and whether it could not be
// made for want of memory (the bytes then still wait with the system).
class TReceivedText {
public:
    // Nothing was read: nothing waited, or the read would block or failed.
    TReceivedText() = default;
    // `size` bytes at `data`, in memory that `owner` keeps alive.
    TReceivedText(std::shared_ptr<const void> owner, const char* data, qsizetype size, qint64 msecsSinceEpoch) noexcept
        : m_owner(std::move(owner)), m_data(data), m_size(size), m_time(msecsSinceEpoch)
    {
    }
    // No memory could be had for the read, so none was made.
    static TReceivedText NoBuffer(qint64 msecsSinceEpoch) noexcept
    {
        TReceivedText text;
        text.m_time = msecsSinceEpoch;
        text.m_noBuffer = true;
        return text;
    }
    static qint64 Now() noexcept { return QDateTime::currentMSecsSinceEpoch(); }

    bool IsNoBuffer() const { return m_noBuffer; }
    bool IsEmpty() const { return m_size == 0; }
    qsizetype Size() const { return m_size; }
    const char* Data() const { return m_data; }
    // Views of the bytes, valid while this handle (or a copy) lives.
    QByteArrayView View() const { return {m_data, m_size}; }
    std::span<const char> Span() const { return {m_data, size_t(m_size)}; }
    // The bytes copied into an array of their own.
    QByteArray Bytes() const { return QByteArray(m_data, m_size); }
    // When the read returned, in milliseconds since the epoch (UTC); 0 for
    // a handle made without a read.
    qint64 Time() const { return m_time; }

private:
    std::shared_ptr<const void> m_owner;
    const char* m_data = nullptr;
    qsizetype m_size = 0;
    qint64 m_time = 0;
    bool m_noBuffer = false;
};
