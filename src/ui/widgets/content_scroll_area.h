#pragma once

#include <QScrollArea>

#include <limits>

namespace bovira {

// A scroll area as tall as its content is for the width it is given, up to
// `cap`, then scrolling.
class ContentScrollArea : public QScrollArea
{
public:
    explicit ContentScrollArea(int cap = std::numeric_limits<int>::max(), QWidget *parent = nullptr);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

private:
    int m_cap;
};

} // namespace bovira
