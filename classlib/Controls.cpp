#include "Controls.h"

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace {

// The control whose Enabled or Visible is being turned off, while the focus
// is taken from it.
const QWidget* g_goingAway = nullptr;

// Takes the focus away from `control` (or a child of it) without handing it
// to another control. The focused control sees its focus-out first, as it
// would when the focus moves, so a masked field still validates itself.
void ReleaseFocus(QWidget* control)
{
    QWidget* focused = control->window()->focusWidget();
    if (focused && (focused == control || control->isAncestorOf(focused)))
        focused->clearFocus();
}

class ClickFocusFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The focus moves on a press before the button sees it; if it did not
        // arrive here, the field being left refused to let it go.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            auto* button = static_cast<QAbstractButton*>(watched);
            if ((button->focusPolicy() & Qt::ClickFocus) && button->window()->focusWidget() != button)
                return true;
        }
        return false;
    }
};

} // namespace

void SetControlEnabled(QWidget* control, bool enabled)
{
    if (!enabled) {
        const QWidget* outer = std::exchange(g_goingAway, control);
        ReleaseFocus(control);
        g_goingAway = outer;
    }
    control->setEnabled(enabled);
}

void SetControlVisible(QWidget* control, bool visible)
{
    if (!visible) {
        const QWidget* outer = std::exchange(g_goingAway, control);
        ReleaseFocus(control);
        g_goingAway = outer;
    }
    control->setVisible(visible);
}

bool CanFocus(const QWidget* control)
{
    for (const QWidget* w = control; w; w = w->parentWidget()) {
        if (w == g_goingAway)
            return false;
    }
    return control->isEnabled() && control->isVisible();
}

void RefuseClickWithoutFocus(QAbstractButton* button)
{
    button->installEventFilter(new ClickFocusFilter(button));
}
