#pragma once

#include <QString>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace bovira {

// The account pages' one card holding the filled `form`: centred, at most
// `maxWidth` wide, inside a scroll area added to `pageLayout`.
void addFormCard(QVBoxLayout *pageLayout, QVBoxLayout *form, int maxWidth);

// A bold, large page title shown as plain text.
QLabel *makeTitleLabel(const QString &text = {});

} // namespace bovira
