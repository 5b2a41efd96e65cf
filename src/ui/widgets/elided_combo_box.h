#pragma once

#include <QComboBox>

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

} // namespace bovira
