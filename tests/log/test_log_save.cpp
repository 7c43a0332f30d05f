// Saving the log: both kinds byte-exact from a log mostly on disk, what
// the log held when the save began, and never a half-written file under
// the name chosen, whether cancelled or failed; the command of the view
// (file dialog, progress past half a second, one message).
#include "Application.h"
#include "LogStorageFake.h"
#include "SpilledLog.h"
#include "controls/LogSaveCommand.h"
#include "controls/LogSaveProgress.h"
#include "controls/Memo.h"
#include "log/LogSaver.h"
#include "log/LogScan.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// What a save leaves in its folder.
QStringList Files(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool Run(LogSaver& saver)
{
    bool done = false;
    return saver.Start([&] { done = true; }) && QTest::qWaitFor([&] { return done; }, 60000);
}

} // namespace

class TestLogSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void savesBothKindsByteExact_data();
    void savesBothKindsByteExact();
    void savesAroundThePageCache_data();
    void savesAroundThePageCache();
    void savesWhatTheLogHeldWhenAsked();
    void holdsOffWhileTheLogWantsRoom_data();
    void holdsOffWhileTheLogWantsRoom();
    void cancelLeavesNoFile();
    void failureLeavesNoFileAndOneMessage_data();
    void failureLeavesNoFileAndOneMessage();
    void fullFilesystem();
    void commandAsksSavesAndShowsProgress();
    void theDialogKeepsNoSettings();

private:
    QTemporaryDir m_config; // the user's settings folder, for Qt's file dialog
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<QTemporaryDir> m_out;
    std::shared_ptr<LogStorageFake> m_storage;
};

void TestLogSave::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestLogSave::init()
{
    m_cache = std::make_unique<QTemporaryDir>();
    m_out = std::make_unique<QTemporaryDir>();
    m_storage = std::make_shared<LogStorageFake>(qint64(256) << 10, m_cache->path());
}

void TestLogSave::savesBothKindsByteExact_data()
{
    QTest::addColumn<LogSaver::Kind>("kind");
    QTest::addColumn<bool>("replace"); // a file of that name is there already
    QTest::newRow("text") << LogSaver::Kind::Text << false;
    QTest::newRow("received") << LogSaver::Kind::Received << false;
    QTest::newRow("text over a file") << LogSaver::Kind::Text << true;
}

void TestLogSave::savesBothKindsByteExact()
{
    QFETCH(LogSaver::Kind, kind);
    QFETCH(bool, replace);
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 400));
    const QString path = m_out->filePath(QStringLiteral("out"));
    if (replace) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents, longer than nothing");
    }
    LogSaver saver(log, path, kind);
    QVERIFY(Run(saver));
    QVERIFY2(saver.Saved(), qPrintable(saver.Error()));
    QVERIFY(Contents(path) == (kind == LogSaver::Kind::Text ? filled.text : filled.received));
    QCOMPARE(Files(m_out->path()), QStringList{"out"});
    if (!replace) {
        // A new file of the user's.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), int(0666 & ~mask));
    }
}

void TestLogSave::savesAroundThePageCache_data()
{
    QTest::addColumn<LogSaver::Kind>("kind");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("direct"); // whether writes still went around the cache
    QTest::newRow("text") << LogSaver::Kind::Text << QString() << true;
    QTest::newRow("received") << LogSaver::Kind::Received << QString() << true;
    QTest::newRow("a file system that cannot") << LogSaver::Kind::Text << "refused" << false;
    QTest::newRow("no memory for the staging") << LogSaver::Kind::Text << "no memory" << false;
    QTest::newRow("a write refused half way") << LogSaver::Kind::Text << "refused at 3" << true;
    QTest::newRow("less than a sector written half way") << LogSaver::Kind::Received << "short at 3" << true;
}

// Around the page cache every write is of whole pages from whole pages;
// when the file system cannot, or stops taking them, the rest goes
// through the cache: the file is exact whichever way its bytes went.
void TestLogSave::savesAroundThePageCache()
{
    QFETCH(LogSaver::Kind, kind);
    QFETCH(QString, fault);
    QFETCH(bool, direct);
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 400));
    m_storage->directRefused = fault == "refused";
    m_storage->directRefusedAt = fault == "refused at 3" ? 3 : 0;
    m_storage->directShortAt = fault == "short at 3" ? 3 : 0;
    if (fault == "no memory")
        m_storage->failSite = LogSite::SaveStaging;
    const QString path = m_out->filePath(QStringLiteral("out"));
    LogSaver saver(std::make_unique<LogScan>(log, 0, log.Size(), true), path, kind, 64 * 1024);
    QVERIFY(Run(saver));
    QVERIFY2(saver.Saved(), qPrintable(saver.Error()));
    QVERIFY(Contents(path) == (kind == LogSaver::Kind::Text ? filled.text : filled.received));
    QCOMPARE(m_storage->misalignedWrites.load(), 0);
    QCOMPARE(m_storage->directWrites.load() >= 3, direct);
}

// Bytes added after the save began, and blocks spilled and dropped
// meanwhile, change nothing in the file.
void TestLogSave::savesWhatTheLogHeldWhenAsked()
{
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 200));
    const QString path = m_out->filePath(QStringLiteral("out.log"));
    LogSaver saver(log, path, LogSaver::Kind::Text);
    m_storage->saveHang = true;
    bool done = false;
    QVERIFY(saver.Start([&] { done = true; }));
    SpilledLog more;
    QVERIFY(more.Fill(log, *m_storage, 200, 5));
    m_storage->saveHang = false;
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    QVERIFY(saver.Saved());
    QVERIFY(Contents(path) == filled.text);
}

void TestLogSave::holdsOffWhileTheLogWantsRoom_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("the log stays full") << false;
    QTest::newRow("cancelled while holding off") << true;
}

// While the log waits for room (its spilling waits for the disk), a save
// holds off before each chunk, so the disk serves the log first; a log
// that stays full only slows the save down, and a cancel still ends it.
void TestLogSave::holdsOffWhileTheLogWantsRoom()
{
    QFETCH(bool, cancel);
    LogText log(m_storage);
    m_storage->SetHang(true); // the disk takes none of the log's blocks
    for (int i = 0; i < 100 && log.MakeRoom(); ++i)
        log.AddLine(QByteArray(100000, 'x'));
    QVERIFY(!log.MakeRoom());
    const QByteArray expected = log.ReadAll();
    const QString path = m_out->filePath(QStringLiteral("out.log"));
    auto scan = std::make_unique<LogScan>(log, 0, log.Size(), true);
    const LogScan& watched = *scan;
    LogSaver saver(std::move(scan), path, LogSaver::Kind::Text);
    bool done = false;
    QVERIFY(saver.Start([&] { done = true; }));
    QTRY_VERIFY(watched.HeldOff() > 0);
    if (cancel) {
        saver.Cancel();
        QTRY_VERIFY(done);
        QVERIFY(saver.Cancelled());
        QTRY_COMPARE(Files(m_out->path()), QStringList());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QVERIFY2(saver.Saved(), qPrintable(saver.Error()));
        QVERIFY(Contents(path) == expected);
    }
    m_storage->SetHang(false);
}

// Its temporary file goes after the cancel is answered, even when the
// saver is dropped at once (as the window does).
void TestLogSave::cancelLeavesNoFile()
{
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 200));
    const QString path = m_out->filePath(QStringLiteral("out.bin"));
    auto saver = std::make_unique<LogSaver>(log, path, LogSaver::Kind::Received);
    m_storage->saveHang = true;
    bool done = false;
    bool cancelled = false;
    QVERIFY(saver->Start([&] {
        done = true;
        cancelled = saver->Cancelled() && !saver->Saved() && saver->Error().isEmpty();
        saver.reset();
    }));
    QTRY_VERIFY(m_storage->saveWaiting);
    saver->Cancel();
    m_storage->saveHang = false;
    QTRY_VERIFY(done);
    QVERIFY(cancelled);
    QTRY_COMPARE(Files(m_out->path()), QStringList());
}

void TestLogSave::failureLeavesNoFileAndOneMessage_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says");
    QTest::newRow("no space") << "ENOSPC"
                              << "No space left on device";
    QTest::newRow("write error half way") << "EIO"
                                          << "Input/output error";
    QTest::newRow("tampered block") << "tampered"
                                    << "could not be read back from disk (bytes ";
    QTest::newRow("read-only folder") << "read-only"
                                      << "out";
    QTest::newRow("folder removed during the save") << "removed"
                                                    << "out";
}

// The target keeps what it held, nothing else is left in the folder, and
// the error says why in one sentence.
void TestLogSave::failureLeavesNoFileAndOneMessage()
{
    QFETCH(QString, fault);
    QFETCH(QString, says);
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 200));
    const QString dir = m_out->filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/out.log");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("kept");
    old.close();

    if (fault == "ENOSPC" || fault == "EIO") {
        m_storage->saveError = fault == "ENOSPC" ? ENOSPC : EIO;
        m_storage->saveFailFrom = filled.text.size() / 2;
    } else if (fault == "tampered") {
        for (size_t n = 1; n < 1000 && m_storage->PlaceLength(m_storage->faultAt) < 4096; ++n)
            m_storage->faultAt = m_storage->NthPlace(n);
        m_storage->readFault = LogStorageFake::ReadFault::Flipped;
    } else if (fault == "read-only") {
        // Root writes anywhere: for it, a filesystem mounted read-only.
        if (::geteuid() == 0 &&
            ::mount(nullptr, QFile::encodeName(dir).constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
                0 &&
            (::mount(QFile::encodeName(dir).constData(), QFile::encodeName(dir).constData(), nullptr, MS_BIND,
                     nullptr) != 0 ||
             ::mount(nullptr, QFile::encodeName(dir).constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
                 0))
            QSKIP("no read-only mount can be made here");
        if (::geteuid() != 0)
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    } else if (fault == "removed") {
        m_storage->saveHang = true;
    }

    const auto unmount = qScopeGuard([&] {
        if (fault == "read-only" && ::geteuid() == 0)
            ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
    });
    LogSaver saver(log, path, LogSaver::Kind::Text);
    bool done = false;
    QVERIFY(saver.Start([&] { done = true; }));
    if (fault == "removed") {
        QTRY_VERIFY(m_storage->saveWaiting);
        QVERIFY(QDir(dir).removeRecursively());
        m_storage->saveHang = false;
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!saver.Saved() && !saver.Cancelled());
    QVERIFY2(saver.Error().startsWith(QStringLiteral("The log could not be saved as \u201cout.log\u201d: ")),
             qPrintable(saver.Error()));
    QVERIFY2(saver.Error().contains(says), qPrintable(saver.Error()));
    QCOMPARE(saver.Error().count(QStringLiteral("could not be saved")), 1);
    if (fault == "tampered")
        QCOMPARE(saver.Unreadable().size(), size_t(1));
    if (fault == "removed") {
        QVERIFY(!QFileInfo::exists(dir));
    } else {
        QCOMPARE(Files(dir), QStringList{"out.log"});
        QCOMPARE(Contents(path), QByteArray("kept"));
    }
}

// A real filesystem that fills up: a 1 MiB tmpfs, where the sandbox lets
// one be mounted.
void TestLogSave::fullFilesystem()
{
    const QString dir = m_out->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(dir));
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("no tmpfs can be mounted here");
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH); });
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 400));
    QVERIFY(filled.text.size() > 1 << 20);
    LogSaver saver(log, dir + QStringLiteral("/out.log"), LogSaver::Kind::Text);
    QVERIFY(Run(saver));
    QVERIFY(!saver.Saved());
    QVERIFY2(saver.Error().contains(QStringLiteral("No space left on device")), qPrintable(saver.Error()));
    QCOMPARE(Files(dir), QStringList());
}

// The view's command: the file dialog's filter or the name typed decides
// the kind; a slow save shows its progress, which Escape cancels; a
// failure is one message box.
void TestLogSave::commandAsksSavesAndShowsProgress()
{
    LogStorageSystem::SetDefault(m_storage);
    const auto restore = qScopeGuard([] { LogStorageSystem::SetDefault(nullptr); });
    TMemo memo;
    memo.resize(400, 300);
    memo.show();
    memo.AddLine(QByteArray("a note"));
    auto* command = memo.findChild<LogSaveCommand*>();
    QVERIFY(command);
    QVERIFY(memo.SaveAction()->isEnabled());

    const auto save = [&](const QString& name, const QString& filter) {
        memo.SaveAction()->trigger();
        QFileDialog* dialog = command->Dialog();
        QVERIFY(dialog);
        QVERIFY(!memo.SaveAction()->isEnabled());
        QCOMPARE(dialog->nameFilters(), (QStringList{LogSaveCommand::TextFilter(), LogSaveCommand::ReceivedFilter()}));
        dialog->selectNameFilter(filter);
        dialog->setDirectory(m_out->path());
        dialog->selectFile(name);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as its Save button does
    };
    save(QStringLiteral("plain"), LogSaveCommand::ReceivedFilter());
    QTRY_VERIFY(!command->Saving());
    QCOMPARE(Contents(m_out->filePath(QStringLiteral("plain.bin"))), QByteArray(""));
    save(QStringLiteral("typed.log"), LogSaveCommand::ReceivedFilter());
    QTRY_VERIFY(!command->Saving());
    QCOMPARE(Contents(m_out->filePath(QStringLiteral("typed.log"))), QByteArray("a note\r\n"));
    QVERIFY(!command->Message());

    // Slow: the progress window, then Escape.
    m_storage->saveHang = true;
    save(QStringLiteral("slow.log"), LogSaveCommand::TextFilter());
    QTRY_VERIFY(command->Progress() && command->Progress()->isVisible());
    QTest::keyClick(command->Progress(), Qt::Key_Escape);
    m_storage->saveHang = false;
    QTRY_VERIFY(!command->Saving());
    QVERIFY(!command->Progress());
    QVERIFY(!QFileInfo::exists(m_out->filePath(QStringLiteral("slow.log"))));
    QVERIFY(!command->Message());
    QVERIFY(memo.SaveAction()->isEnabled());

    // Failing: one message.
    m_storage->saveError = ENOSPC;
    save(QStringLiteral("full.log"), LogSaveCommand::TextFilter());
    QTRY_VERIFY(!command->Saving());
    QVERIFY(command->Message());
    QVERIFY(command->Message()->text().contains(QStringLiteral("No space left on device")));
    QCOMPARE(memo.findChildren<QMessageBox*>().size(), 1);
    QVERIFY(!QFileInfo::exists(m_out->filePath(QStringLiteral("full.log"))));
}

// Qt's file dialog keeps the folders it visited in a settings file of its
// own, synced to the disk as it goes; the program keeps no settings.
void TestLogSave::theDialogKeepsNoSettings()
{
    LogStorageSystem::SetDefault(m_storage);
    const auto restore = qScopeGuard([] { LogStorageSystem::SetDefault(nullptr); });
    // What dialogs without the application object left before.
    QVERIFY(QDir(m_config.path()).removeRecursively() && QDir().mkpath(m_config.path()));
    TApplication application;
    TMemo memo;
    memo.show();
    memo.AddLine(QByteArray("a note"));
    auto* command = memo.findChild<LogSaveCommand*>();
    for (const QString& name : {QStringLiteral("first.log"), QStringLiteral("second.log")}) {
        memo.SaveAction()->trigger();
        QFileDialog* dialog = command->Dialog();
        QVERIFY(dialog);
        dialog->setDirectory(m_out->path());
        dialog->selectFile(name);
        static_cast<QDialog*>(dialog)->accept();
        QTRY_VERIFY(!command->Saving() && !command->Dialog());
        QCOMPARE(Contents(m_out->filePath(name)), QByteArray("a note\r\n"));
    }
    QCOMPARE(QDir(m_config.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(TestLogSave)
#include "test_log_save.moc"
