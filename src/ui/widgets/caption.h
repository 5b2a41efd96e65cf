#pragma once

#include <QString>

class QLabel;

namespace bovira {

// A plain-text, word-wrapped label in the page's font: the caption over a
// field, and the base of a card's title and description.
QLabel *makeCaption(const QString &text = {});

} // namespace bovira
