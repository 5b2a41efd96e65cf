#pragma once

#include <QAbstractListModel>
#include <QComboBox>
#include <QHash>
#include <QList>

namespace bovira {

// A drop-down that cuts its shown text with an ellipsis when it does not fit,
// rather than widening to the longest choice; while nothing is chosen it
// shows its placeholder. It draws the list's arrow at its end (the theme's
// style sheet draws none). Every drop-down of the application is one of these.
//
// Its size asks room for `minimumChars()` characters (and an icon) or its
// placeholder, whichever is wider, whatever its items: the width of tens of
// thousands of choices is never measured. The size is worked out here rather
// than by QComboBox's size policies, which build the whole pop-up list (a
// list view with its scroll bars) the moment they are set: with the style
// sheet, that list is styled again each time the form around it is put
// together.
class ElidedComboBox : public QComboBox
{
public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

    int minimumChars() const { return m_minimumChars; }
    void setMinimumChars(int characters);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool popupBuilt() const;

    int m_minimumChars = 8;
    // Changes of style, palette or font that came before the pop-up list
    // was built: it is brought up to date when it first opens.
    bool m_styleChanged = false;
    bool m_paletteChanged = false;
    bool m_fontChanged = false;
};

// A drop-down of the forms, named `objectName`, that takes the focus on a
// click as well as by the keyboard.
class FormComboBox : public ElidedComboBox
{
public:
    explicit FormComboBox(const char *objectName, QWidget *parent = nullptr);
};

// Lets the user find a choice of `combo` (its model set) by typing: the
// field takes text and offers the choices that hold it anywhere, in any
// case; picking one chooses it (QComboBox::activated). Text that names no
// choice is put back to the choice shown when the field is left. While the
// field shows an item without a value (Qt::UserRole), the one that stands
// for none, typing replaces its text. For long lists (a farm's animals).
// Its pop-up list, too, is built only when first opened.
void makeSearchable(QComboBox *combo);

// The items of a drop-down that may offer many choices (the animals of a
// farm): an optional first item that stands for none, then the choices, each
// shown by its label (its tooltip too) and standing for its value, which
// QComboBox::itemData reads (Qt::UserRole; none for the first item). The
// choices are replaced whole, with one reset: tens of thousands cost no more
// than a few, where adding them item by item to a drop-down's own model
// announces every one.
class ChoiceListModel : public QAbstractListModel
{
public:
    struct Choice
    {
        QString value;
        QString label;
    };

    // `noneLabel`: the text of the first item, standing for none; empty for
    // no such item.
    explicit ChoiceListModel(QString noneLabel = {}, QObject *parent = nullptr);

    void setChoices(QList<Choice> choices);
    const QList<Choice> &choices() const { return m_choices; }
    // The row of the choice standing for `value`, counting the first item;
    // -1 when no choice does.
    int rowOf(const QString &value) const { return m_rows.value(value, -1); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    int offset() const { return m_noneLabel.isEmpty() ? 0 : 1; }

    QString m_noneLabel;
    QList<Choice> m_choices;
    QHash<QString, int> m_rows;
};

} // namespace bovira
