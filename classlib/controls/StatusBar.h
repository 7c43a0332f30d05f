#pragma once

#include <QStatusBar>

class QLabel;

// A status bar with one panel that always spans the whole bar.
class TStatusBar : public QStatusBar {
    Q_OBJECT
    Q_PROPERTY(QString PanelText READ PanelText WRITE SetPanelText)

public:
    explicit TStatusBar(QWidget* parent = nullptr);

    QString PanelText() const;
    void SetPanelText(const QString& text);

private:
    QLabel* m_panel;
};
