#pragma once

#include <QLayout>
#include <QList>

#include <initializer_list>

namespace bovira {

// Lays form fields out in equal columns: as many as the width holds at
// kColumnWidth each, between 1 and kMaxColumns, kColumnSpacing apart, with
// kRowSpacing between rows; every row is as high as its highest field.
// Hidden fields take no place.
class FieldGridLayout : public QLayout
{
public:
    static constexpr int kColumnWidth = 236;
    static constexpr int kMaxColumns = 4;
    static constexpr int kColumnSpacing = 16;
    static constexpr int kRowSpacing = 14;

    explicit FieldGridLayout(QWidget *parent = nullptr);
    ~FieldGridLayout() override;

    // The number of columns for a width.
    static int columnsFor(int width);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items (when `apply`) and answers the height they take.
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
};

// A widget holding `fields` in a FieldGridLayout.
QWidget *fieldGrid(std::initializer_list<QWidget *> fields);

} // namespace bovira
