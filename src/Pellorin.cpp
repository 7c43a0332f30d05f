#include "About.h"
#include "Application.h"
#include "PellorinUnit1.h"
#include "SendDrain.h"
#include "TerminationSignals.h"
#include "version.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    // Command-line arguments have no effect: Qt sees only the program name,
    // so options such as -style or -platform are not taken from them.
    static char fallbackName[] = "pellorin";
    char* qtArgv[] = {argc > 0 ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, qtArgv);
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
