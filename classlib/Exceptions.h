#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Root of the exceptions the class library raises. The message is kept as
// bytes because it may quote field text or system text verbatim.
class Exception : public std::exception {
public:
    explicit Exception(QByteArray message) : m_message(std::move(message)) {}
    explicit Exception(const QString& message) : m_message(message.toUtf8()) {}

    const QByteArray& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.constData(); }

private:
    QByteArray m_message;
};

// Text-to-number conversion failed ("'%s' is not a valid integer value").
class EConvertError : public Exception {
    using Exception::Exception;
};

// An operation not allowed in the control's state, such as focusing a
// disabled control.
class EInvalidOperation : public Exception {
    using Exception::Exception;
};

// A masked field whose content does not satisfy its mask.
class EDBEditError : public Exception {
    using Exception::Exception;
};
