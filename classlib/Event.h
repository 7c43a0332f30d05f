#pragma once

#include "HandlerBoundary.h"

#include <QByteArray>
#include <QChar>
#include <QObject>
#include <QPointer>

#include <memory>

// How a handler's parameter type is spelled in a slot signature. Types used
// by events must have a spelling here (or next to their declaration), so a
// handler bound by name is always checked against the exact parameter list
// the event passes.
template <class T> struct EventParamName;
template <> struct EventParamName<QObject*> {
    static constexpr const char* value = "QObject*";
};
template <> struct EventParamName<QChar&> {
    static constexpr const char* value = "QChar&";
};
template <> struct EventParamName<int&> {
    static constexpr const char* value = "int&";
};

// An event property of a control: which published slot of which form
// handles it. Bound once, by name, when the form is built.
class TEventBase {
public:
    virtual ~TEventBase() = default;
    // Parameter list the handler must have, e.g. "(QObject*,QChar&)".
    virtual QByteArray Signature() const = 0;

    void Bind(QObject* receiver, int methodIndex)
    {
        m_receiver = receiver;
        m_methodIndex = methodIndex;
    }
    bool IsBound() const { return m_receiver && m_methodIndex >= 0; }

protected:
    // Calls the handler directly through the receiver's generated metacall,
    // inside the handler boundary, so no Qt frame lies between the throw
    // and the catch.
    void Invoke(void** argv) const
    {
        if (!IsBound())
            return;
        QObject* receiver = m_receiver.data();
        const int index = m_methodIndex;
        HandlerBoundary::run([&] { receiver->qt_metacall(QMetaObject::InvokeMetaMethod, index, argv); });
    }

private:
    QPointer<QObject> m_receiver;
    int m_methodIndex = -1;
};

template <class... Args> class TEvent final : public TEventBase {
public:
    QByteArray Signature() const override
    {
        QByteArray sig("(");
        bool first = true;
        ((sig += (first ? "" : ","), sig += EventParamName<Args>::value, first = false), ...);
        return sig + ")";
    }

    // Fires the event; arguments taken by reference are passed through, so
    // a handler can change them (a key press setting the key to null).
    void operator()(Args... args) const
    {
        void* argv[] = {nullptr, const_cast<void*>(static_cast<const void*>(std::addressof(args)))...};
        Invoke(argv);
    }
};

// A notification with only the sender.
using TNotifyEvent = TEvent<QObject*>;
// A typed character, passed by reference; setting it to null swallows it.
using TKeyPressEvent = TEvent<QObject*, QChar&>;

// Implemented by controls and components that carry event properties, so the
// form can bind the handler names its window description gives.
class TEventSource {
public:
    virtual ~TEventSource() = default;
    // The event called `name` (such as "OnKeyPress"), or null if the object
    // has no such event.
    virtual TEventBase* FindEvent(const QByteArray& name) = 0;
};
