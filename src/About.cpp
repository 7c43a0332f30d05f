#include "About.h"

#include <QPixmap>

T_ABOUTFORM* _ABOUTFORM = nullptr;

T_ABOUTFORM::T_ABOUTFORM(QWidget* owner) : TForm(owner)
{
    setupUi(this);
    Loaded();
    // On a screen scaled by more than one the banner drawn at twice the size
    // stays sharp, where the natural one would be blurred by scaling; it
    // covers the same 320 x 80 in the window's own units.
    if (devicePixelRatioF() > 1.0) {
        QPixmap sharp(QStringLiteral(":/about-banner@2x.png"));
        sharp.setDevicePixelRatio(2.0);
        Image1->setPixmap(sharp);
    }
}

void T_ABOUTFORM::Button1Click(QObject* /*Sender*/)
{
    Close();
}
