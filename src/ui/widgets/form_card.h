#pragma once

#include "ui/widgets/caption.h"

#include <QString>

#include <optional>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QWidget;
class QVBoxLayout;

namespace bovira {

// The account pages' one card holding `form`: centred, at most `maxWidth`
// wide, inside a scroll area added to `pageLayout`. Returns the card, which
// is the parent of the form's widgets: widgets made with it as their parent
// and added to the form afterwards are styled once.
QWidget *addFormCard(QVBoxLayout *pageLayout, QVBoxLayout *form, int maxWidth);

// A scroll area holding `content` centred, at most `maxWidth` wide; it
// takes the focus like any scroll area only when `takesFocus`.
QScrollArea *centredScroll(QWidget *content, int maxWidth, const char *objectName, bool takesFocus = false);
// The same in two parts: the empty scroll area, then its content. A page
// puts the scroll area in its place before it gives it the content, which
// the scroll area's sizing polishes (the style sheet's rules matched for
// every widget): content polished before the page is in its place is
// polished again, all of it, each time a part of the page around it moves
// to another parent.
QScrollArea *makeCentredScroll(const char *objectName, bool takesFocus = false);
void setCentredContent(QScrollArea *scroll, QWidget *content, int maxWidth);

// `control` under its caption `label` (none for an empty label), with an
// optional message line under it, at the top of a row made higher by a
// neighbour's message; the box is named after the control ("amount" ->
// "amountField").
QWidget *labelledField(const QString &label, QWidget *control, QLabel *error = nullptr);

// A bold, large page title shown as plain text.
QLabel *makeTitleLabel(const QString &text = {}, QWidget *parent = nullptr);

// A red line for a message, hidden while empty; always plain text.
QLabel *makeErrorLabel(const char *objectName, QWidget *parent = nullptr);

// Shows `text` in a message line, or hides the line when it is empty.
void showLine(QLabel *label, const QString &text);
void showLine(QLabel *label, const std::optional<QString> &text);

// Puts a Material icon at the start of a line edit.
QAction *addLeadingIcon(QLineEdit *edit, const QString &iconName);

// Hides the field's text behind bullets, with an eye button at its end that
// shows and hides it again.
QAction *addPasswordToggle(QLineEdit *edit);

// A button at the end of the field, shown while it holds text, that empties
// it (as QLineEdit's own clear button does, textEdited included). Drawn from
// the icon font, where QLineEdit's own is an image that the first time loads
// every image format plugin, a pause of tens of milliseconds.
QAction *addClearAction(QLineEdit *edit);

} // namespace bovira
