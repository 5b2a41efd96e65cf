#pragma once

#include "ui/widgets/caption.h"

#include <QString>

#include <optional>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace bovira {

// The account pages' one card holding the filled `form`: centred, at most
// `maxWidth` wide, inside a scroll area added to `pageLayout`.
void addFormCard(QVBoxLayout *pageLayout, QVBoxLayout *form, int maxWidth);

// A bold, large page title shown as plain text.
QLabel *makeTitleLabel(const QString &text = {});

// A red line for a message, hidden while empty; always plain text.
QLabel *makeErrorLabel(const char *objectName);

// Shows `text` in a message line, or hides the line when it is empty.
void showLine(QLabel *label, const QString &text);
void showLine(QLabel *label, const std::optional<QString> &text);

// Puts a Material icon at the start of a line edit.
QAction *addLeadingIcon(QLineEdit *edit, const QString &iconName);

// Hides the field's text behind bullets, with an eye button at its end that
// shows and hides it again.
QAction *addPasswordToggle(QLineEdit *edit);

} // namespace bovira
