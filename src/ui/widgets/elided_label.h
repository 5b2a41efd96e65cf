#pragma once

#include <QLabel>

namespace bovira {

// A one-line plain-text label that shrinks to nothing and cuts its text with
// an ellipsis where it does not fit; its whole text is then its tooltip.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    // Whether the text is wider than the label (drawn cut, with "…").
    bool isCut() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace bovira
