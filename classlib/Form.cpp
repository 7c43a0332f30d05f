#include "Form.h"

#include "Controls.h"
#include "Event.h"
#include "Exceptions.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenuBar>
#include <QStatusBar>

TForm::TForm(QWidget* parent) : QMainWindow(parent) {}

TForm::~TForm() = default;

void TForm::SetActiveControl(QWidget* control)
{
    if (!CanFocus(control))
        throw EInvalidOperation(QByteArray("Cannot focus a disabled or invisible window"));
    control->setFocus(Qt::OtherFocusReason);
}

void TForm::Loaded()
{
    ApplyWindowProperties();
    BindEvents();
}

void TForm::ApplyWindowProperties()
{
    const QString border = property("BorderStyle").toString();
    const QStringList icons = property("BorderIcons").toString().split(u',', Qt::SkipEmptyParts);
    Qt::WindowFlags flags = (border == u"bsDialog" ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint
                            | Qt::WindowTitleHint;
    if (icons.contains(u"biSystemMenu"))
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons.contains(u"biMinimize") && border != u"bsDialog")
        flags |= Qt::WindowMinimizeButtonHint;
    if (icons.contains(u"biMaximize") && border == u"bsSizeable")
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);

    // The client area is what lies below the menu bar, status bar included,
    // as the description's coordinates count it.
    const int clientWidth = property("ClientWidth").toInt();
    const int clientHeight = property("ClientHeight").toInt();
    if (clientWidth > 0 && clientHeight > 0) {
        const int barHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
        const auto* status = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
        const int statusHeight = status ? status->maximumHeight() : 0;
        if (centralWidget())
            centralWidget()->setFixedSize(clientWidth, clientHeight - statusHeight);
        if (border != u"bsSizeable")
            setFixedSize(clientWidth, clientHeight + barHeight);
        else
            resize(clientWidth, clientHeight + barHeight);
    }
}

void TForm::Bind(QObject* source, const QByteArray& eventName, TEventBase* event, const QString& handler)
{
    const QByteArray where = source->objectName().toUtf8() + "." + eventName;
    if (!event)
        throw Exception(QByteArray("Unknown event ") + where + " in " + metaObject()->className());
    const QByteArray signature =
        QMetaObject::normalizedSignature((handler.toUtf8() + event->Signature()).constData());
    const int index = metaObject()->indexOfSlot(signature.constData());
    if (index < 0) {
        throw Exception(QByteArray("Handler ") + signature + " for " + where + " is not a published slot of "
                        + metaObject()->className());
    }
    event->Bind(this, index);
}

void TForm::BindEvents()
{
    QList<QObject*> objects = findChildren<QObject*>();
    for (QObject* object : objects) {
        for (const QByteArray& name : object->dynamicPropertyNames()) {
            if (!name.startsWith("On") || name.size() < 3 || !QChar(name[2]).isUpper())
                continue;
            const QString handler = object->property(name.constData()).toString();
            if (handler.isEmpty())
                continue;
            TEventBase* event = nullptr;
            if (auto* source = dynamic_cast<TEventSource*>(object)) {
                event = source->FindEvent(name);
            } else if (name == "OnClick") {
                // Plain Qt buttons and menu items need no class of their own:
                // their click becomes a notify event here.
                auto adapter = std::make_unique<TNotifyEvent>();
                TNotifyEvent* click = adapter.get();
                if (auto* button = qobject_cast<QAbstractButton*>(object)) {
                    connect(button, &QAbstractButton::clicked, this, [click, button] { (*click)(button); });
                } else if (auto* action = qobject_cast<QAction*>(object)) {
                    // A checkable item does not toggle itself on a click; only
                    // its handler changes the check mark.
                    connect(action, &QAction::triggered, this, [click, action](bool checked) {
                        if (action->isCheckable())
                            action->setChecked(!checked);
                        (*click)(action);
                    });
                } else {
                    adapter.reset();
                }
                event = adapter.get();
                if (adapter)
                    m_adapters.push_back(std::move(adapter));
            }
            Bind(object, name, event, handler);
        }
    }
}
