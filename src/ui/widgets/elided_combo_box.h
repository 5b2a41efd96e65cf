#pragma once

#include <QComboBox>

namespace bovira {

// A drop-down that cuts its shown text with an ellipsis when it does not fit,
// rather than widening to the longest choice; while nothing is chosen it
// shows its placeholder.
class ElidedComboBox : public QComboBox
{
public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A drop-down of the forms, named `objectName`: elided, with the list's
// arrow at its end (the theme draws none); the wheel over it scrolls the
// page unless it has the focus.
class FormComboBox : public ElidedComboBox
{
public:
    explicit FormComboBox(const char *objectName, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
};

} // namespace bovira
