#pragma once

#include <QDialog>

namespace bovira {

// A sheet over a page: a dialog modal to the page's window, as wide as that
// window up to `maxWidth`, as tall as its content needs and set against the
// window's bottom edge when it opens, on the surface colour. Escape and the
// window's close button dismiss it (rejected) unless dismissing is held off
// while its work runs.
class BottomSheet : public QDialog
{
    Q_OBJECT
public:
    explicit BottomSheet(QWidget *parent = nullptr, int maxWidth = 560);

    // While false, reject() and closing the window do nothing.
    void setDismissible(bool dismissible);
    bool isDismissible() const { return m_dismissible; }

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Sizes the sheet to its content again and sets it against the bottom of
    // the page's window (when its content changed while it shows).
    void place();

private:

    int m_maxWidth;
    bool m_dismissible = true;
};

} // namespace bovira
