/*
 * Puts a snapshot's bytes together from its small copy or, block by block, from memory, the spill
 * file or a substitute for what cannot be read.
 */
#include "LogSnapshot.h"

#include "log/LogBlock.h"
#include "log/LogResidency.h"
#include "log/LogStorageSystem.h"
#include "log/Utf8.h"

#include <algorithm>

QByteArray LogSnapshot::Bytes() const
{
    if (m_blocks.empty())
        return m_copy.sliced(m_begin, m_end - m_begin);
    m_system->Allocating(LogSite::SnapshotCopy, Size());
    QByteArray out;
    out.reserve(Size());
    qint64 at = 0; // offset of the block's start from the first block's
    for (const auto& block : m_blocks) {
        // Both are offsets within the block: for 30 to 250 over blocks of 100 bytes, the slices
        // are 30–100, 0–100 and 0–50.
        const qint64 from = std::max(m_begin, at) - at;
        const qint64 to = std::min(m_end, at + block->size) - at;
        if (to > from) {
            const LogBlockMemory& memory = block->memory;
            QByteArray bytes = memory.bytes;
            if (bytes.isNull() && memory.spill && !memory.unreadable) {
                bytes = memory.spill->Read(memory.place);
                // A short read counts as a failed one, so the slice below never runs past the
                // bytes.
                if (bytes.size() < block->size)
                    bytes = QByteArray();
            }
            if (bytes.isNull())
                bytes = LogResidency::Substitute(*m_system, *block);
            out.append(QByteArrayView(bytes).sliced(from, to - from));
        }
        at += block->size;
    }
    return out;
}

QString LogSnapshot::DisplayText() const
{
    return Utf8::DisplayText(Bytes());
}
