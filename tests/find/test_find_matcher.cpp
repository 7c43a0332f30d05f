/*
 * Checks that a pattern is found in the same place however the searched bytes are cut into chunks,
 * and that hex text becomes bytes or is refused. Each row of the main table is made into a pattern
 * once; Run then feeds a new StreamMatcher for each way of cutting, forwards and backwards, and
 * stops at the first match. Expected works out the answer with QByteArray's own search, so a row
 * gives the matched bytes and not their offsets. Every chunk is fed with its offset in the log,
 * and chunks must come in the order of the direction, the highest first when going backwards.
 */
#include "find/FindPattern.h"
#include "find/StreamMatcher.h"

#include <QTest>

#include <optional>
#include <vector>

using Direction = StreamMatcher::Direction;

namespace {

// Where the log's bytes fed to the matcher start: not at 0, as most
// searches do not.
constexpr qint64 Base = 1000;

// Where `text` lies first (or last) in `hay`, as a match; none for a null
// text.
std::optional<FindMatch> Expected(const QByteArray& hay, const QByteArray& text, bool last)
{
    // Null and not merely empty: the rows use a default-made QByteArray for no match.
    if (text.isNull())
        return std::nullopt;
    const qint64 at = last ? hay.lastIndexOf(text) : hay.indexOf(text);
    // Stops on a row whose expected bytes are not in its own log, a mistake in the table and not
    // in the matcher.
    Q_ASSERT(at >= 0);
    return FindMatch{Base + at, Base + at + text.size()};
}

// Feeds `hay` cut at `cuts` (ascending offsets) in the direction's order.
std::optional<FindMatch> Run(const FindPattern& pattern, Direction direction, const QByteArray& hay,
                             std::vector<qsizetype> cuts)
{
    // With the two ends added, neighbouring entries bound one piece: a cut at 3 in ten bytes gives
    // 0, 3, 10, so the pieces [0, 3) and [3, 10). A cut at either end of `hay` gives an empty
    // piece, so empty chunks are fed too.
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(hay.size());
    StreamMatcher matcher(pattern, direction);
    const qsizetype pieces = qsizetype(cuts.size()) - 1;
    for (qsizetype i = 0; i < pieces; ++i) {
        // Backwards only the order of the pieces turns round; the bytes inside each stay in log
        // order.
        const qsizetype piece = direction == Direction::Forward ? i : pieces - 1 - i;
        const qsizetype from = cuts[size_t(piece)];
        const qsizetype to = cuts[size_t(piece) + 1];
        // The first match reported has to be the right one: nothing fed later could correct it.
        if (auto match = matcher.Feed(Base + from, QByteArrayView(hay).sliced(from, to - from)))
            return match;
    }
    return std::nullopt;
}

// For failure messages; the end is exclusive, as in FindMatch.
QString Describe(const std::optional<FindMatch>& match)
{
    return match ? QStringLiteral("[%1, %2)").arg(match->begin).arg(match->end) : QStringLiteral("none");
}

} // namespace

class TestFindMatcher : public QObject {
    Q_OBJECT

private slots:
    void findsFirstAndLastWhereverTheChunksEnd_data();
    void findsFirstAndLastWhereverTheChunksEnd();
    void noMatchAcrossAGap();
    void hexPatterns_data();
    void hexPatterns();
};

void TestFindMatcher::findsFirstAndLastWhereverTheChunksEnd_data()
{
    QTest::addColumn<QByteArray>("hay");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("hex");
    // What the first match forwards and the last backwards cover (null: no
    // match).
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("last");

    // Left null, which Expected takes as no match.
    const QByteArray none;
    QTest::newRow("exact") << QByteArray("one two three two\r\n") << "two" << true << false << QByteArray("two")
                           << QByteArray("two");
    QTest::newRow("exact ignores the other case")
        << QByteArray("Two TWO two tWo") << "two" << true << false << QByteArray("two") << QByteArray("two");
    QTest::newRow("exact, none") << QByteArray("Two TWO") << "two" << true << false << none << none;
    // Matches may overlap: in "xaaaax" the first is at 1 and the last at 3, and one at 2 shares a
    // byte with both. Cutting between them must not make the search settle for the middle one.
    QTest::newRow("overlapping") << QByteArray("xaaaax") << "aa" << true << false << QByteArray("aa")
                                 << QByteArray("aa");
    QTest::newRow("longer than the log") << QByteArray("ab") << "abc" << true << false << none << none;
    QTest::newRow("ascii folded") << QByteArray("Hello HELLO hello hELLo") << "HeLLo" << false << false
                                  << QByteArray("Hello") << QByteArray("hELLo");
    QTest::newRow("ascii folded, punctuation and digits")
        << QByteArray("[ID-42] [id-42]") << "Id-42]" << false << false << QByteArray("ID-42]") << QByteArray("id-42]");
    // Long enough runs of ASCII for the folding sixteen bytes at a time: the
    // bytes either side of 'A'..'Z' ('@' and '[', one case apart from '`'
    // and '{') stay as they are.
    QTest::newRow("ascii folded, long runs")
        << QByteArray("@[@[@[@[@[@[@[@[@[@[@[@[ The QUICK brown Fox `{`{") << "quick BROWN fox" << false << false
        << QByteArray("QUICK brown Fox") << QByteArray("QUICK brown Fox");
    // '@' and '`' differ by the same 32 as 'A' and 'a', and so do '[' and '{'. Folding them as
    // letters would find the pattern at the very start of the log, not in its last bytes.
    QTest::newRow("ascii folded, neighbours of the letters")
        << QByteArray("@[@[@[@[@[@[@[@[@[@[@[@[@[@[@[@[ `{`{") << "`{`{" << false << false << QByteArray("`{`{")
        << QByteArray("`{`{");
    // The two cases differ in the second byte of each letter, 89 against a9, so a cut can fall
    // inside a letter that has to be folded.
    QTest::newRow("latin-1 folded") << QByteArray("\xc3\x89T\xc3\x89 \xc3\xa9t\xc3\xa9") << "été" << false << false
                                    << QByteArray("\xc3\x89T\xc3\x89") << QByteArray("\xc3\xa9t\xc3\xa9");
    QTest::newRow("latin-1 exact") << QByteArray("\xc3\x89T\xc3\x89 \xc3\xa9t\xc3\xa9") << "été" << true << false
                                   << QByteArray("\xc3\xa9t\xc3\xa9") << QByteArray("\xc3\xa9t\xc3\xa9");
    // Capital, small and final sigma all fold to small sigma.
    QTest::newRow("greek sigma") << QByteArray("\xce\xa3\xce\xa3 \xcf\x83\xcf\x82") << "σς" << false << false
                                 << QByteArray("\xce\xa3\xce\xa3") << QByteArray("\xcf\x83\xcf\x82");
    QTest::newRow("greek final sigma folded")
        << QByteArray("\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82") << "ΛΌΓΟΣ" << false << false
        << QByteArray("\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82")
        << QByteArray("\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82");
    // KELVIN SIGN is three bytes and folds to one.
    QTest::newRow("kelvin in the log") << QByteArray("5 \xe2\x84\xaa = 5 k") << "K" << false << false
                                       << QByteArray("\xe2\x84\xaa") << QByteArray("k");
    // The other way round: the pattern is three bytes long as UTF-8, yet each match covers one
    // byte. A match's length comes from the log, not from the pattern.
    QTest::newRow("kelvin in the pattern")
        << QByteArray("K and k") << "\u212A" << false << false << QByteArray("K") << QByteArray("k");
    // Three letters cover five bytes in the first match and three in the last, so the end cannot
    // be had by adding the pattern's length to the beginning.
    QTest::newRow("kelvin inside a match") << QByteArray("ok x\xe2\x84\xaay xky") << "XKY" << false << false
                                           << QByteArray("x\xe2\x84\xaay") << QByteArray("xky");
    // With case matched the KELVIN SIGN is not a k, so the first three-letter run is passed over.
    QTest::newRow("kelvin exact") << QByteArray("x\xe2\x84\xaay xky") << "xky" << true << false << QByteArray("xky")
                                  << QByteArray("xky");
    // A lone lead byte comes just after "ABC", and an unfinished sequence ends the log. Neither
    // may swallow the letters beside it or hold a match back.
    QTest::newRow("folded among bytes that do not decode") << QByteArray("\xff\xc3 ABC\xc3\x28 abc\xe2\x84") << "abc"
                                                           << false << false << QByteArray("ABC") << QByteArray("abc");
    QTest::newRow("folded, none") << QByteArray("Hello") << "help" << false << false << none << none;
    QTest::newRow("hex") << QByteArray("a\r\nb\r\n") << "0D 0a" << false << true << QByteArray("\r\n")
                         << QByteArray("\r\n");
    // Case is not asked to match here, yet 61 62 finds only "ab": hex stands for exact bytes
    // whatever that setting is.
    QTest::newRow("hex matches case") << QByteArray("AB ab AB") << "6162" << false << true << QByteArray("ab")
                                      << QByteArray("ab");
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end.
    QTest::newRow("hex, bytes that are not text") << QByteArray("\x00\xff\x00\xff", 4) << "ff 00" << true << true
                                                  << QByteArray("\xff\x00", 2) << QByteArray("\xff\x00", 2);
    // The pattern's rarest byte ('q') is everywhere: the search hands over
    // from memchr to Boyer-Moore-Horspool, both ways.
    const QByteArray qs(1500, 'q');
    // The first match is at 1500 and the last at 3004, with long runs of q before, between and
    // after them.
    QTest::newRow("rare byte everywhere")
        << (qs + "qqkq" + qs + "qqk" + qs) << "qqk" << true << false << QByteArray("qqk") << QByteArray("qqk");
    // The pattern needs two k's and the log has one, so every near miss has to be turned down
    // through to the end.
    QTest::newRow("rare byte everywhere, none") << (qs + "k" + qs) << "kqqqqk" << true << false << none << none;
}

void TestFindMatcher::findsFirstAndLastWhereverTheChunksEnd()
{
    QFETCH(QByteArray, hay);
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, hex);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, last);
    const FindPatternOrError made = MakeFindPattern(text, matchCase, hex);
    // A row whose pattern is refused fails here, before the empty pattern is searched for.
    QVERIFY2(made.error.isEmpty(), qPrintable(made.error));
    const auto expectFirst = Expected(hay, first, false);
    const auto expectLast = Expected(hay, last, true);

    // One cut anywhere, and every byte a chunk of its own.
    std::vector<std::vector<qsizetype>> cutting;
    // Both ends are included, so `hay` is also fed whole, with an empty chunk before or after it.
    for (qsizetype at = 0; at <= hay.size(); ++at)
        cutting.push_back({at});
    // The cuts added to this last entry leave out 0 and the size, so no piece is empty unless
    // `hay` is.
    cutting.emplace_back();
    for (qsizetype at = 1; at < hay.size(); ++at)
        cutting.back().push_back(at);
    // The row of 4507 bytes gives 4509 cuttings, each searched both ways, so the time taken grows
    // roughly with the square of a row's length.
    for (const auto& cuts : cutting) {
        const auto forward = Run(made.pattern, Direction::Forward, hay, cuts);
        QVERIFY2(forward == expectFirst, qPrintable(QStringLiteral("forward, %1 cuts from %2: %3, not %4")
                                                        .arg(cuts.size())
                                                        .arg(cuts.empty() ? 0 : cuts.front())
                                                        .arg(Describe(forward), Describe(expectFirst))));
        // The same cuts serve both directions; Run turns the order round itself.
        const auto backward = Run(made.pattern, Direction::Backward, hay, cuts);
        QVERIFY2(backward == expectLast, qPrintable(QStringLiteral("backward, %1 cuts from %2: %3, not %4")
                                                        .arg(cuts.size())
                                                        .arg(cuts.empty() ? 0 : cuts.front())
                                                        .arg(Describe(backward), Describe(expectLast))));
    }
}

void TestFindMatcher::noMatchAcrossAGap()
{
    // Bytes that could not be read are skipped: what lies on either side
    // does not join up.
    for (const bool folded : {false, true}) {
        // The second argument asks for case to match, hence the negation: the rule has to hold for
        // exact and for folded patterns.
        const FindPattern pattern = MakeFindPattern("abcd", !folded, false).pattern;
        StreamMatcher forward(pattern, Direction::Forward);
        QVERIFY(!forward.Feed(10, "xab"));
        // The chunk before ended at 13 and this one starts at 20, so the "ab" left over from it
        // must be forgotten.
        QVERIFY(!forward.Feed(20, "cd"));
        // This chunk does follow on, from 20 + 2, and the match lies wholly inside it: the matcher
        // goes on working after a gap.
        QCOMPARE(forward.Feed(22, "abcd"), (FindMatch{22, 26}));
        StreamMatcher backward(pattern, Direction::Backward);
        QVERIFY(!backward.Feed(20, "cdx"));
        // Backwards the gap shows at the other end: this chunk ends at 12, while the one before it
        // started at 20.
        QVERIFY(!backward.Feed(10, "ab"));
        // Ends at 10, where the last chunk began, so these two do touch.
        QCOMPARE(backward.Feed(6, "abcd"), (FindMatch{6, 10}));
    }
}

void TestFindMatcher::hexPatterns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // what the refusal names

    QTest::newRow("pairs") << "0d0A" << QByteArray("\r\n") << QString();
    // Spaces and tabs may stand before, after and between the pairs, in any number.
    QTest::newRow("spaces between pairs") << " 41  42\t43 " << QByteArray("ABC") << QString();
    QTest::newRow("not hex") << "41 4G" << QByteArray() << "\u201C4G\u201D";
    // Only the group at fault is quoted; the good "41" before it is not.
    QTest::newRow("odd digits") << "41 424" << QByteArray() << "\u201C424\u201D";
    // A space ends a pair and is not just dropped, or this would pass as 41.
    QTest::newRow("space inside a pair") << "4 1" << QByteArray() << "\u201C4\u201D";
    QTest::newRow("prefix is not hex") << "0x41" << QByteArray() << "\u201C0x41\u201D";
    QTest::newRow("nothing") << "   " << QByteArray() << "Type";
}

void TestFindMatcher::hexPatterns()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const FindPatternOrError made = MakeFindPattern(text, false, true);
    // An empty error column means the text has to be accepted.
    if (error.isEmpty()) {
        QCOMPARE(made.error, QString());
        QCOMPARE(made.pattern.bytes, bytes);
        // Case was not asked to match above, and a hex pattern must still not be folded.
        QVERIFY(!made.pattern.folded);
    } else {
        // Only the quoted part is looked for, so the wording around it may change.
        QVERIFY2(made.error.contains(error), qPrintable(made.error));
    }
}

// A core application without a GUI is enough, since no widgets are made.
QTEST_GUILESS_MAIN(TestFindMatcher)
#include "test_find_matcher.moc"
