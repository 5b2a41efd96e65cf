#pragma once

#include <QAbstractListModel>
#include <QComboBox>
#include <QList>

namespace bovira {

// A drop-down that cuts its shown text with an ellipsis when it does not fit,
// rather than widening to the longest choice; while nothing is chosen it
// shows its placeholder. It draws the list's arrow at its end (the theme's
// style sheet draws none). Every drop-down of the application is one of these.
class ElidedComboBox : public QComboBox
{
public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A drop-down of the forms, named `objectName`, that takes the focus on a
// click as well as by the keyboard.
class FormComboBox : public ElidedComboBox
{
public:
    explicit FormComboBox(const char *objectName, QWidget *parent = nullptr);
};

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

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    int offset() const { return m_noneLabel.isEmpty() ? 0 : 1; }

    QString m_noneLabel;
    QList<Choice> m_choices;
};

} // namespace bovira
