// The port field's editing rules under any sequence of edits.
#include "Require.h"
#include "controls/MaskPlaces.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MaskPlaces places(QStringLiteral("099999;0; "));
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i];
        const uint8_t arg = data[i + 1];
        const qsizetype at = qsizetype(op % 8) - 1; // -1 .. 6: one past each end
        const QString before = places.Shown();
        switch (op / 8 % 3) {
        case 0: {
            const QChar c{char16_t(arg)};
            const bool taken = places.Type(at, c);
            Require(taken == (c >= u'0' && c <= u'9' && at >= 0 && at < 6));
            if (!taken)
                Require(places.Shown() == before);
            break;
        }
        case 1:
            places.Blank(at, at + arg % 8);
            break;
        default:
            places.SetText(QString::fromLatin1(reinterpret_cast<const char*>(data + i + 2),
                                               qsizetype(std::min<size_t>(arg % 9, size - i - 2))));
            break;
        }

        // Six places, each a digit or blank; the text is the places without
        // trailing blanks, every other blank kept as a space.
        const QString& shown = places.Shown();
        Require(shown.size() == 6);
        for (QChar c : shown)
            Require(c == u' ' || (c >= u'0' && c <= u'9'));
        const QString text = places.Text();
        Require(!text.endsWith(u' '));
        Require(shown.startsWith(text));
        Require(shown.mid(text.size()).trimmed().isEmpty());
        Require(places.IsValid() == (shown[0] != u' '));
    }
    return 0;
}
