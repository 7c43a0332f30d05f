#pragma once

#include <QByteArray>
#include <QString>

// The escapes the data field's "Send Escapes" option turns into bytes:
//
//   \r  carriage return (13)     \t  tab (9)
//   \n  line feed (10)           \\  one backslash
//   \xHH  the byte HH (two hexadecimal digits, either case)
//
// The rest of the text is sent as it always is (UTF-8). A backslash before
// anything else, at the very end, or \x without two hexadecimal digits is
// malformed: EConvertError names it and where it starts, and nothing is
// decoded.
namespace EscapeDecoder {

QByteArray Decode(const QString& text);

} // namespace EscapeDecoder
