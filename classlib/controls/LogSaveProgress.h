#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// A small window of its own for a save under way: bytes done of bytes in
// all, and Cancel (Escape too).
class LogSaveProgress : public QDialog {
    Q_OBJECT

public:
    LogSaveProgress(const QString& name, QWidget* parent);
    void Show(qint64 done, qint64 total);

signals:
    void Cancelled();

protected:
    void reject() override;

private:
    QString m_name;
    QLabel* m_label;
    QProgressBar* m_bar;
};
