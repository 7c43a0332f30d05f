#include "LogText.h"

#include <QStringDecoder>

void LogText::AddLine(QByteArrayView line)
{
    if (m_bytes.isEmpty() || EndsWithLineBreak()) {
        m_bytes.append(line.data(), line.size());
        m_bytes.append("\r\n");
    } else {
        m_bytes.append("\r\n");
        m_bytes.append(line.data(), line.size());
    }
}

QString LogText::DisplayText(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(bytes);
    QString shown;
    shown.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const char16_t c = decoded[i].unicode();
        if (c == u'\r' && i + 1 < decoded.size() && decoded[i + 1] == u'\n')
            continue;  // the CR of a CR LF line break
        if (c == u'\n' || c == u'\t')
            shown += QChar(c);
        else if (c < 0x20)
            shown += QChar(char16_t(0x2400 + c));
        else if (c == 0x7F)
            shown += QChar(char16_t(0x2421));
        else
            shown += QChar(c);
    }
    return shown;
}
