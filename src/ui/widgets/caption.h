#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace bovira {

// A plain-text, word-wrapped label in the page's font: the caption over a
// field, and the base of a card's title and description.
QLabel *makeCaption(const QString &text = {}, QWidget *parent = nullptr);

} // namespace bovira
