#include "Application.h"

#include "Exceptions.h"
#include "HandlerBoundary.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QWidget>

#include <cstdio>

TApplication* Application = nullptr;

namespace {

// Below a device no file can be made, and opening one fails at once
// (ENOTDIR) without touching a disk.
const QString NoSettingsDirectory = QStringLiteral("/dev/null");

// Exceptions caught at the handler boundary go to the error display of the
// application object alive at the time.
void ShowInApplication(const std::exception& e)
{
    if (Application)
        Application->ShowException(e);
    else
        qWarning("Unhandled exception: %s", e.what());
}

} // namespace

TApplication::TApplication()
{
    Application = this;
    HandlerBoundary::SetDisplay(&ShowInApplication);
    // Window descriptions name the classic Windows faces; these metric-close
    // faces from fonts-liberation keep every caption within its control. The
    // control pictures the log shows need no font: the log draws them.
    const QStringList faces{QStringLiteral("Liberation Sans")};
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), faces);
    QFont::insertSubstitutions(QStringLiteral("Arial"), faces);
    // Qt's file dialog keeps the folders it visited in a settings file of
    // its own, written (and synced to the disk) as the dialog goes: while a
    // save fills the disk that held the window up for tens of milliseconds.
    // The program keeps no settings: Qt's go where no file can be made.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, NoSettingsDirectory);
}

TApplication::~TApplication()
{
    // Newest first: the forms created last are destroyed first.
    for (auto it = m_forms.rbegin(); it != m_forms.rend(); ++it)
        delete *it;
    if (Application == this)
        Application = nullptr;
}

void TApplication::SetTitle(const QString& title)
{
    m_title = title;
    QGuiApplication::setApplicationName(title);
}

void TApplication::Adopt(QWidget* form)
{
    m_forms.push_back(form);
    if (!m_mainForm) {
        m_mainForm = form;
        // Closing the main form ends the program; other forms never do.
        form->setAttribute(Qt::WA_QuitOnClose, true);
    } else {
        form->setAttribute(Qt::WA_QuitOnClose, false);
    }
}

void TApplication::Run()
{
    if (!m_mainForm)
        return;
    m_mainForm->show();
    QApplication::exec();
}

void TApplication::Terminate()
{
    if (m_mainForm)
        m_mainForm->close();
    QCoreApplication::exit(0);
}

QString TApplication::ErrorDisplayText(const QByteArray& message)
{
    QByteArray text = message;
    if (!text.isEmpty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return QString::fromUtf8(text);
}

void TApplication::ShowException(const std::exception& e) noexcept
{
    try {
        const auto* ours = dynamic_cast<const Exception*>(&e);
        const QByteArray message = ours ? ours->Message() : QByteArray(e.what());
        const QString text = ErrorDisplayText(message);
        if (m_sink) {
            m_sink(m_title, text);
            return;
        }
        QMessageBox box(QMessageBox::Critical, m_title, text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText); // field and network text is never markup
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    } catch (...) {
        // Not even memory for the box (the error may be that very want):
        // the message goes where a box needs nothing, and the program goes
        // on rather than ending for want of a way to say so.
        std::fprintf(stderr, "pellorin: %s\n", e.what());
    }
}
