// The settings' 8-bit texts as the dialog boxes show them, and back.
#pragma once

#include <QByteArray>
#include <QString>

#include "convert/Convert.h"

namespace Settings {

// One byte is one character: Latin-1 keeps every byte as it is, both ways.
inline QString ShownText(const QByteArray& value) {
    return QString::fromLatin1(value);
}

// What a box holds, as the settings keep it: leading and trailing blanks removed. A character
// beyond Latin-1 (pasted in) becomes "?", as any 8-bit text field would have it.
inline QByteArray TakenText(const QString& boxText) {
    return Convert::Trim(boxText.toLatin1());
}

}  // namespace Settings
