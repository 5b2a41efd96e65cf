#pragma once

#include <QLabel>

namespace bovira {

// A one-line plain-text label that shrinks to nothing and cuts its text with
// an ellipsis where it does not fit.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace bovira
