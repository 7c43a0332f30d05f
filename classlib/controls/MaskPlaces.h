#pragma once

#include <QString>

// The editing rules of a masked field, apart from any widget: a row of
// places, each a required ('0') or optional ('9') digit, blank or holding a
// digit. Typing overwrites the place under the cursor, erasing blanks places
// without closing the gap, and the text the program reads is the places with
// trailing blanks removed (leading and inner blanks stay, as spaces).
class MaskPlaces {
public:
    // `mask` is an edit mask such as "099999;0; ". Raises Exception for mask
    // characters other than '0' and '9'.
    explicit MaskPlaces(const QString& mask = QString());

    qsizetype Size() const { return m_places.size(); }
    QChar Blank() const { return m_blank; }
    // The places as the field shows them, blanks as the blank character.
    const QString& Shown() const { return m_places; }

    QString Text() const;
    void SetText(const QString& text);
    void SetShown(const QString& shown) { m_places = shown; }

    // Writes `c` at `at`. Returns false (nothing changes) when `c` is not a
    // decimal digit or `at` is past the last place.
    bool Type(qsizetype at, QChar c);
    void Blank(qsizetype from, qsizetype to);

    // Every required place holds a digit.
    bool IsValid() const;

private:
    QString m_mask;
    QChar m_blank = u'_';
    QString m_places;
};
