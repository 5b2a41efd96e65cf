#pragma once

#include <QFrame>
#include <QMargins>

class QLabel;
class QListView;
class QVBoxLayout;

namespace bovira {

// The pages' one card: a surface with a rounded outline in the border
// colour, holding a column of content. The theme colours it by its "card"
// property, so any other widget marked the same (a pressable card) looks
// the same.
class Card : public QFrame
{
    Q_OBJECT
public:
    Card(const QMargins &padding, int spacing, QWidget *parent = nullptr);

    QVBoxLayout *content() const { return m_content; }

    // Gives `widget` the look of a card.
    static void markAsCard(QWidget *widget);

private:
    QVBoxLayout *m_content;
};

// Sets up a list of painted lines or cards as the pages show them: rows of
// one height, no frame, no scroll bars, no selection, following the mouse,
// as wide as it is given and as tall as it is set.
void setUpPaintedList(QListView *list);

// The bold title at the top of a card, in the primary colour.
QLabel *makeCardTitle(const QString &text = {});

// A smaller line in the muted colour under a title or a field.
QLabel *makeDescription(const QString &text = {});

// A word-wrapped plain-text label of the given pixel size and weight,
// optionally given a theme role ("muted", ...).
QLabel *makeTextLabel(const QString &text, int pixelSize, int weight = 400, const char *role = nullptr);

// A thin horizontal line in the divider colour between two parts of a card.
QFrame *makeDivider();

} // namespace bovira
