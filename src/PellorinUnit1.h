#pragma once

#include "Form.h"
#include "ui_T_MAINFORM.h"

// The main window: host and port fields, the Connect and Disconnect
// buttons, the data field with its Send button, the log and the status bar.
// Its controls and their initial values come from its window description;
// the window keeps no state besides them.
class T_MAINFORM : public TForm, public Ui::T_MAINFORM {
    Q_OBJECT

public:
    explicit T_MAINFORM(QWidget* owner = nullptr);
};

// The main window, as handlers reach it.
extern T_MAINFORM* _MAINFORM;
