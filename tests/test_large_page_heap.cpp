// The heap settings the program starts itself again with.
#include "LargePageHeap.h"

#include <QTest>

class TestLargePageHeap : public QObject {
    Q_OBJECT

private slots:
    void tunables_data();
    void tunables();
};

void TestLargePageHeap::tunables_data()
{
    const QByteArray ours = "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=4194304";
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("unset") << false << QByteArray() << ours;
    QTest::newRow("empty") << true << QByteArray("") << ours;
    // Later entries win, so the user's own come after ours.
    QTest::newRow("other tunables kept") << true << QByteArray("glibc.malloc.arena_max=2")
                                         << ours + ":glibc.malloc.arena_max=2";
    QTest::newRow("user's threshold wins")
        << true << QByteArray("glibc.malloc.mmap_threshold=65536") << ours + ":glibc.malloc.mmap_threshold=65536";
    // A choice about large pages is the user's, and also what stops a
    // second start from starting yet again.
    QTest::newRow("large pages off") << true << QByteArray("glibc.malloc.hugetlb=0") << QByteArray();
    QTest::newRow("already ours") << true << ours << QByteArray();
}

void TestLargePageHeap::tunables()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, expected);
    QCOMPARE(LargePageHeap::TunablesWith(set ? current.constData() : nullptr), expected);
}

QTEST_GUILESS_MAIN(TestLargePageHeap)
#include "test_large_page_heap.moc"
