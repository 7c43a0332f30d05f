#pragma once

#include "log/LogText.h"

#include <QPlainTextEdit>

// The read-only log: lines are added at the end and the caret follows them.
// It keeps the bytes as they came and decodes them only for display.
class TMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget* parent = nullptr);

    void AddLine(QByteArrayView line);
    void Clear();
    const QByteArray& Text() const { return m_log.Bytes(); }
    // The log as it reads on screen, line breaks as '\n'.
    QString DisplayText() const { return toPlainText(); }

    bool ReadOnly() const { return isReadOnly(); }
    bool WordWrap() const { return lineWrapMode() != NoWrap; }
    bool HasScrollBars() const;

private:
    LogText m_log;
};
