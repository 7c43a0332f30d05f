#pragma once

#include "Edit.h"
#include "MaskPlaces.h"

// A field of fixed places described by an edit mask such as "099999;0; ":
// '0' is a required digit, '9' an optional digit, after the first ';' comes
// whether literals are saved (only "0" is supported: the mask has no
// literals) and after the second the character that shows a blank place.
//
// Typing overwrites the place under the cursor, a refused key beeps, and
// Delete and Backspace blank a place rather than closing the gap. The text,
// as the program reads it, is the content of the places with trailing blanks
// removed; leading and inner blanks stay. When the focus leaves the field
// after a change and a required place is blank, the field beeps, takes the
// focus back and raises EDBEditError; Escape restores the value the field
// had when it was entered.
class TMaskEdit : public TEdit {
    Q_OBJECT
    Q_PROPERTY(QString EditMask READ EditMask WRITE SetEditMask)
    Q_PROPERTY(QString Text READ Text WRITE SetText)

public:
    explicit TMaskEdit(QWidget* parent = nullptr);

    QString EditMask() const { return m_editMask; }
    void SetEditMask(const QString& mask);

    QString Text() const;
    void SetText(const QString& text);

    bool Modified() const { return m_modified; }

    // Checks the required places; see the class comment.
    void ValidateEdit();

    static constexpr const char* InvalidInputMessage = "Invalid input value.  Use escape key to abandon changes";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Writes the places to the line edit and puts the cursor at `cursor`.
    void Show(qsizetype cursor);
    void TypeDigit(QChar c);
    void Erase(bool backwards);
    void PasteDigits();

    QString m_editMask;
    MaskPlaces m_places;
    QString m_oldPlaces; // the places when the field was entered, for Escape
    bool m_modified = false;
    bool m_reEntering = false; // focus taken back after a failed validation
};
