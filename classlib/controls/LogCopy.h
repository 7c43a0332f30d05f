#pragma once

#include "log/LogSnapshot.h"

#include <QMimeData>

class LogDecorations;

// The clipboard's view of a selection of the log: the bytes stay where they
// are and are decoded only when something pastes them. With the log's
// decorations it also holds what goes before each entry (its time, the sent
// marker), read from the log at paste time; should the log be cleared or go
// first, Detach() takes them while it still can.
class LogCopy : public QMimeData {
public:
    // `decorations` null: the bytes alone.
    LogCopy(LogSnapshot snapshot, const LogDecorations* decorations, qint64 begin, bool times);

    void Detach() noexcept;

    QStringList formats() const override { return {PlainText()}; }
    bool hasFormat(const QString& mimeType) const override { return mimeType == PlainText(); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override;

private:
    static QString PlainText() { return QStringLiteral("text/plain"); }
    QString Text() const;

    LogSnapshot m_snapshot;
    const LogDecorations* m_decorations;
    qint64 m_begin;
    bool m_times;
    QString m_detached;
    bool m_isDetached = false;
};
