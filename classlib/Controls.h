#pragma once

class QAbstractButton;
class QWidget;

// Enabling and showing controls the way the window's logic expects: when the
// control that has the keyboard focus is disabled or hidden, the window keeps
// the focus with no control focused. (Qt alone would move the focus on to
// the next control in the tab chain.)
void SetControlEnabled(QWidget* control, bool enabled);
void SetControlVisible(QWidget* control, bool visible);

// Whether `control` can take the keyboard focus. A control that is being
// disabled or hidden already counts as unable while its focus-out runs, as
// its new state is set before the focus leaves it.
bool CanFocus(const QWidget* control);

// A click on `button` that cannot take the focus from the control being
// left (a field whose validation took it back) does not press the button,
// so the command behind it does not run.
void RefuseClickWithoutFocus(QAbstractButton* button);
