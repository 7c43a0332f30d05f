#include "PellorinUnit1.h"

T_MAINFORM* _MAINFORM = nullptr;

T_MAINFORM::T_MAINFORM(QWidget* owner) : TForm(owner)
{
    setupUi(this);
    Loaded();
}
