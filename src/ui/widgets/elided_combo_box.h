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

} // namespace bovira
