#pragma once

// The small widgets of the chute work page: its framed boxes, the
// previous-animal tile and a label of a few lines.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QValidator>

namespace bovira {

// Turns typed letters into capitals as they are typed.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// A framed box of the work area; its outline turns to the primary colour
// while one of its fields has the keyboard.
class ChuteBox : public QFrame
{
public:
    explicit ChuteBox(const char *objectName);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A label of at most `maxLines` lines that cuts the rest with an ellipsis.
class LinesLabel : public QLabel
{
public:
    explicit LinesLabel(int maxLines);

    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    int m_maxLines;
    QString m_full;
};

// The previous-animal tile: a large "‹" over "VOLTAR / ANIMAL / ANTERIOR".
class PreviousAnimalTile : public QPushButton
{
public:
    PreviousAnimalTile();

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Text cut to at most `maxLines` lines, the last one ending in an ellipsis.
QString elideToLines(const QString &text, const QFont &font, int width, int maxLines);

} // namespace bovira
