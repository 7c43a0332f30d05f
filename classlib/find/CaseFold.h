#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// UTF-8 bytes with every character replaced by its simple case folding
// (Unicode's CaseFolding.txt, statuses C and S, as QChar::toCaseFolded
// gives it): what "Find" compares when case does not matter. A fold may
// change a character's length (KELVIN SIGN, three bytes, folds to 'k'), so
// the folded text remembers where lengths changed to map its offsets back.
// Bytes that do not decode stay as they are. Runs of ASCII are folded
// sixteen bytes at a time (SSE2), or eight (in a 64-bit word).
class CaseFold {
public:
    // Folds `text`, replacing what was folded before.
    void Fold(QByteArrayView text)
    {
        Clear();
        Append(text);
    }
    void Clear();
    // Folds `text` after what was folded already: as if the two were one
    // text when `text` starts with a byte that is not a continuation byte
    // (the first byte of a character, or one that does not decode).
    void Append(QByteArrayView text);
    QByteArrayView Folded() const { return m_folded; }
    // The offset in the text of an offset of the folded text that falls
    // between characters.
    qsizetype TextOffset(qsizetype foldedOffset) const;

    static QByteArray Of(QByteArrayView text);

private:
    struct Shift {
        qsizetype folded; // from this offset of the folded text on
        qsizetype delta;  // the text's offset is this much further
    };
    QByteArray m_folded;
    std::vector<Shift> m_shifts;
    qsizetype m_textSize = 0; // bytes of text folded so far
};
