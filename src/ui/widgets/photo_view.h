#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace bovira {

class Spinner;

// An animal's picture in a band of fixed height: the photo scaled to cover
// the band (cropped at the centre), a turning spinner while it loads, or a
// pet icon on a grey-blue area when there is none.
class PhotoView : public QWidget
{
    Q_OBJECT
public:
    enum class Mode { Placeholder, Loading, Photo };

    explicit PhotoView(int height, QWidget *parent = nullptr);

    void showPlaceholder();
    void showLoading();
    // A null image shows the placeholder.
    void showPhoto(const QImage &image);

    Mode mode() const { return m_mode; }
    const QImage &image() const { return m_image; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setMode(Mode mode);

    Mode m_mode = Mode::Placeholder;
    QImage m_image;
    // The photo scaled for the current size and pixel ratio.
    QPixmap m_scaled;
    Spinner *m_spinner;
};

} // namespace bovira
