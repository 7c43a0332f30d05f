#pragma once

#include "Form.h"
#include "ui_T_ABOUTFORM.h"

// The About window: the banner, the program's name and version, the credit
// line and an OK button that closes it. Everything it shows comes from its
// window description; the main window's About command shows it modally.
class T_ABOUTFORM : public TForm, public Ui::T_ABOUTFORM {
    Q_OBJECT

public:
    explicit T_ABOUTFORM(QWidget* owner = nullptr);

public slots:
    void Button1Click(QObject* Sender);
};

// The About window last made: at start a hidden instance owned by the
// application object, then the one the About command is showing.
extern T_ABOUTFORM* _ABOUTFORM;
