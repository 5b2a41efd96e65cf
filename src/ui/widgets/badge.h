#pragma once

#include <QLabel>

namespace bovira {

// A small round counter; hidden at zero, "99+" from 100 on. White on the
// error colour, painted by itself.
class Badge : public QLabel
{
    Q_OBJECT
public:
    explicit Badge(QWidget *parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }

    static QString textFor(int count);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count = 0;
};

} // namespace bovira
