#include "About.h"

T_ABOUTFORM* _ABOUTFORM = nullptr;

T_ABOUTFORM::T_ABOUTFORM(QWidget* owner) : TForm(owner)
{
    setupUi(this);
    Loaded();
}

void T_ABOUTFORM::Button1Click(QObject* /*Sender*/)
{
    Close();
}
