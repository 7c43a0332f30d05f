// Large pastes into the data field, with the real main window (offscreen
// unless QT_QPA_PLATFORM says otherwise) connected through its Connect
// command to a server on 127.0.0.1 that accepts and never reads. Prints one
// figure a line ("name: value"). Phases (both by default):
//
//   show     for each size (--sizes, in KiB): Ctrl+V into the field, from
//            the key to the field painted, the median of --runs; the part
//            of it that only fetches the clipboard's text; whether the
//            field took it. A paste beyond the send bound is refused with a
//            message (counted as errors) and the field keeps its text.
//   thirty   --pastes (30) times: select all in the field, paste --paste-kib
//            (2048) KiB of text that differs each time, press Enter. The
//            server never reads, so after the first few the sends are
//            refused and the text stays in the field. Resident memory above
//            the idle connected window (after the first paste, at the end
//            and at its peak, and the peak less the send queue), the longest
//            paste and the sends refused.
//            --append 1 leaves out the select-all, so a refused text is
//            pasted after, until the field's bound refuses the paste.
//
// The clipboard is this process's own offscreen, so its copy of the text is
// cleared after each paste: on a desktop it lives in the program the text
// was copied from.
#include "Application.h"
#include "LoopbackLines.h"
#include "PellorinUnit1.h"
#include "ProcessMemory.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Figure(const std::string& name, double value, const char* unit = "")
{
    std::printf("%s: %.1f%s%s\n", name.c_str(), value, *unit ? " " : "", unit);
    std::fflush(stdout);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t half = v.size() / 2;
    return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// Accepts one connection and never reads from it.
class NeverReads {
public:
    NeverReads()
    {
        m_listen = ListenOnLoopback(m_port);
        m_thread = std::thread([this] { m_client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC); });
    }
    ~NeverReads()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_listen);
    }
    quint16 Port() const { return m_port; }

private:
    int m_listen = -1;
    int m_client = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// Printable text of `size` bytes, different for each `seed`.
QString Text(qsizetype size, int seed)
{
    QString text(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        text[i] = QChar(char16_t(u'a' + (i + seed) % 26));
    return text;
}

struct Bench {
    T_MAINFORM* w = nullptr;
    int errors = 0;

    bool Pump(const std::function<bool()>& done, double seconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }

    bool Connect(quint16 port)
    {
        w->EditHost->setText(QStringLiteral("127.0.0.1"));
        w->MaskEditPort->SetText(QString::number(port));
        w->Connect1->trigger();
        return Pump([this] { return w->ClientSocket1->Socket()->Connected(); }, 10);
    }

    // Ctrl+V in the field until it has been painted; milliseconds.
    double Paste()
    {
        const auto start = Clock::now();
        QTest::keyClick(w->EditClientData, Qt::Key_V, Qt::ControlModifier);
        w->EditClientData->repaint();
        return Ms(Clock::now() - start);
    }
};

void Show(Bench& b, const std::vector<qsizetype>& sizesKib, int runs)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (qsizetype kib : sizesKib) {
        const std::string prefix = "show." + std::to_string(kib) + "KiB";
        const QString text = Text(kib * 1024, int(kib));
        std::vector<double> shown, fetched;
        int refused = 0;
        bool took = true;
        for (int run = 0; run < runs; ++run) {
            b.w->EditClientData->setText(QString());
            clipboard->setText(text);
            QCoreApplication::processEvents();
            auto start = Clock::now();
            const qsizetype fetchedSize = clipboard->text().size();
            fetched.push_back(Ms(Clock::now() - start));
            if (fetchedSize != text.size())
                std::fprintf(stderr, "the clipboard gave %lld characters\n", (long long)fetchedSize);
            const int errorsBefore = b.errors;
            shown.push_back(b.Paste());
            refused += b.errors - errorsBefore;
            took = took && b.w->EditClientData->Text() == text;
            clipboard->clear();
            QCoreApplication::processEvents();
        }
        Figure(prefix + ".shown_ms_median", Median(shown), "ms");
        Figure(prefix + ".shown_ms_max", *std::max_element(shown.begin(), shown.end()), "ms");
        Figure(prefix + ".clipboard_fetch_ms_median", Median(fetched), "ms");
        Figure(prefix + ".taken", took ? 1 : 0);
        Figure(prefix + ".refused_with_message", refused);
    }
    b.w->EditClientData->setText(QString());
}

void Thirty(Bench& b, int pastes, qsizetype kib, bool append)
{
    const std::string prefix = append ? "thirty_append" : "thirty";
    QClipboard* clipboard = QGuiApplication::clipboard();
    b.w->EditClientData->setText(QString());
    QCoreApplication::processEvents();
    const long idle = ResetPeak();
    Figure(prefix + ".idle_rss_mib", idle / 1024.0, "MiB");
    double longest = 0;
    long afterFirst = 0;
    int refusedSends = 0;
    for (int k = 0; k < pastes; ++k) {
        clipboard->setText(Text(kib * 1024, k));
        QCoreApplication::processEvents();
        if (!append)
            QTest::keyClick(b.w->EditClientData, Qt::Key_A, Qt::ControlModifier);
        longest = std::max(longest, b.Paste());
        clipboard->clear();
        const int errorsBefore = b.errors;
        QTest::keyClick(b.w->EditClientData, Qt::Key_Return);
        refusedSends += b.errors - errorsBefore;
        QCoreApplication::processEvents();
        if (k == 0)
            afterFirst = StatusKb("VmRSS");
    }
    QCoreApplication::processEvents();
    const long peak = StatusKb("VmHWM");
    const long end = ResetPeak();
    Figure(prefix + ".pastes", pastes);
    Figure(prefix + ".refused", refusedSends);
    Figure(prefix + ".longest_paste_ms", longest, "ms");
    Figure(prefix + ".rss_above_idle_after_first_mib", (afterFirst - idle) / 1024.0, "MiB");
    Figure(prefix + ".rss_above_idle_end_mib", (end - idle) / 1024.0, "MiB");
    Figure(prefix + ".peak_rss_above_idle_mib", (peak - idle) / 1024.0, "MiB");
    const double queueMib = double(b.w->ClientSocket1->Socket()->PendingSendLength()) / (1 << 20);
    Figure(prefix + ".send_queue_mib", queueMib, "MiB");
    // The goal's share: the field, its undo history and the send history.
    // The queue of accepted sends is bounded on its own (16 MiB) and full
    // from the first few pastes on, so its bytes are resident at the peak.
    Figure(prefix + ".peak_without_send_queue_mib", (peak - idle) / 1024.0 - queueMib, "MiB");
    Figure(prefix + ".field_text_mib", double(b.w->EditClientData->Text().toUtf8().size()) / (1 << 20), "MiB");
}

} // namespace

int main(int argc, char* argv[])
{
    std::vector<qsizetype> sizes{16, 64, 256, 2048, 4096, 16384, 20480};
    std::string phases = "show,thirty";
    int runs = 3;
    int pastes = 30;
    qsizetype pasteKib = 2048;
    bool append = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--sizes") {
            sizes.clear();
            for (const QByteArray& part : QByteArray(argv[i + 1]).split(','))
                sizes.push_back(part.toLongLong());
        } else if (key == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--pastes")
            pastes = std::atoi(argv[i + 1]);
        else if (key == "--paste-kib")
            pasteKib = std::atoll(argv[i + 1]);
        else if (key == "--append")
            append = std::atoi(argv[i + 1]) != 0;
        else if (key == "--phases")
            phases = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    const auto wants = [&phases](const char* phase) {
        return ("," + phases + ",").find(std::string(",") + phase + ",") != std::string::npos;
    };

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static char name[] = "paste_field";
    char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QApplication qt(qtArgc, qtArgv);
    TApplication application;
    Bench b;
    application.SetErrorSink([&b](const QString&, const QString& text) {
        ++b.errors;
        if (qEnvironmentVariableIsSet("PASTE_FIELD_VERBOSE"))
            std::fprintf(stderr, "error display: %s\n", qPrintable(text));
    });
    application.CreateForm(b.w);
    b.w->show();
    QCoreApplication::processEvents();
    NeverReads server;
    if (!b.Connect(server.Port())) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }
    b.w->EditClientData->setFocus();
    QCoreApplication::processEvents();
    if (wants("show"))
        Show(b, sizes, runs);
    if (wants("thirty"))
        Thirty(b, pastes, pasteKib, append);
    return 0;
}
