#include "About.h"
#include "Application.h"
#include "DescriptorLimit.h"
#include "PellorinUnit1.h"
#include "SendDrain.h"
#include "TerminationSignals.h"
#include "version.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// While Qt starts: its platform plugin's complaints are held back, and when
// no plugin can start (no display: started over ssh, or a display that does
// not answer) the program says so in one line and ends with 1, where Qt
// would abort with advice to reinstall it. Once started, the held messages
// go out as they came.
QtMessageHandler qtHandler = nullptr;
QList<std::tuple<QtMsgType, QString, QString>> heldMessages;

void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const bool none = (!display || !*display) && (!wayland || !*wayland);
        if (none)
            std::fputs("pellorin: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        else
            std::fprintf(
                stderr, "pellorin: no display found (cannot open %s%s)\n",
                display && *display ? "DISPLAY=" : "WAYLAND_DISPLAY=", display && *display ? display : wayland);
        std::fflush(stderr);
        _exit(1);
    }
    if (context.category && QByteArrayView(context.category).startsWith("qt.qpa")) {
        heldMessages.append({type, QString::fromUtf8(context.category), message});
        return;
    }
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char* argv[])
{
    // Command-line arguments have no effect: Qt sees only the program name,
    // so options such as -style or -platform are not taken from them.
    static char fallbackName[] = "pellorin";
    char* qtArgv[] = {argc > 0 ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    const rlim_t descriptors = DescriptorLimit::Raise();
    if (descriptors != RLIM_INFINITY && descriptors < DescriptorLimit::Needed) {
        std::fprintf(stderr,
                     "pellorin: only %llu file descriptors may be open (ulimit -n); the window needs at least %llu. "
                     "Raise the limit and start again.\n",
                     static_cast<unsigned long long>(descriptors),
                     static_cast<unsigned long long>(DescriptorLimit::Needed));
        return 1;
    }
    qtHandler = qInstallMessageHandler(StartupMessage);
    QApplication qtApplication(qtArgc, qtArgv);
    qInstallMessageHandler(qtHandler);
    for (const auto& [type, category, message] : std::as_const(heldMessages)) {
        const QByteArray name = category.toUtf8();
        const QMessageLogContext context(nullptr, 0, nullptr, name.constData());
        qtHandler(type, context, message);
    }
    heldMessages.clear();
    QApplication::setApplicationVersion(QStringLiteral(PELLORIN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("pellorin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pellorin.png")));

    // Logging out or Ctrl+C closes the main window as its close box does.
    // Watched until the very end, so a signal during the last wait below
    // still lets the program end in order.
    TerminationSignals termination([] {
        if (Application)
            Application->Terminate();
    });
    {
        TApplication application;
        try {
            application.Initialize();
            application.SetTitle(QStringLiteral("Pellorin"));
            application.CreateForm(_MAINFORM);
            application.CreateForm(_ABOUTFORM); // hidden, never shown
            application.Run();
        } catch (const std::exception& e) {
            application.ShowException(e);
        }
    }
    // The windows are gone; a connection they closed may still be sending
    // what was queued for it. It gets a moment, not more.
    SendDrain::FinishAll(std::chrono::seconds(1));
    return 0;
}
