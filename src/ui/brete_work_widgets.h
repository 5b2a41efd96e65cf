#pragma once

// The small widgets of the chute work page: its framed boxes, the
// previous-animal tile, a label of a few lines, the field that selects its
// text as it takes the keyboard, and how the chute pages show a message.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QValidator>

#include <chrono>

class QLineEdit;

namespace bovira {

// How long a message of the chute pages stays.
inline constexpr std::chrono::milliseconds kChuteMessageDuration{4000};

// Shows a message of the chute pages over `from` (in the snack bar of the
// window, else one of its own): it takes the place of the one on screen, so
// that an operator recording animal after animal reads about the last one.
void showChuteMessage(QWidget *from, const QString &text);
// The same, for what the operator must not miss (keys that were not
// applied): it has its whole time, later messages waiting for it.
void showChuteNotice(QWidget *from, const QString &text);

// Makes a line field select its whole text whenever it takes the keyboard,
// by the keyboard, by the program or by a click (once the click is done,
// unless it dragged a selection): what the operator types then replaces
// the text, never adds to it.
class SelectAllOnFocus : public QObject
{
public:
    static void install(QLineEdit *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SelectAllOnFocus(QLineEdit *field);

    QLineEdit *m_field;
    // The keyboard came with a click whose release is still to come.
    bool m_clicked = false;
};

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
