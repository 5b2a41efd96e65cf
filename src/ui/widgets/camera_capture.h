#pragma once

#include "ui/widgets/camera_access.h"

#include <QDialog>
#include <QImage>

class QCamera;
class QCameraDevice;
class QImageCapture;
class QLabel;
class QMediaCaptureSession;
class QVideoWidget;

namespace bovira {

class ActionButton;
class AppLocalizations;

// The live view of a camera with a "Tirar foto" button: the shot closes the
// dialog (accepted) with the picture; "Cancelar", Esc or closing it gives
// none. The camera runs only while the dialog is shown. A camera that fails,
// or is not there, says so in the line beside the buttons and allows no shot.
class CameraCaptureDialog : public QDialog
{
    Q_OBJECT
public:
    CameraCaptureDialog(const QCameraDevice &device, const AppLocalizations &texts, QWidget *parent = nullptr);
    ~CameraCaptureDialog() override;

    // The picture taken; null until the shot.
    const QImage &picture() const { return m_picture; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void takePicture();
    void showFailure(const QString &reason);
    void renderReady();

    const AppLocalizations &m_texts;
    // None for a device that is not there.
    QMediaCaptureSession *m_session = nullptr;
    QCamera *m_camera = nullptr;
    QImageCapture *m_capture = nullptr;
    QVideoWidget *m_view;
    QLabel *m_status;
    ActionButton *m_shot;
    QImage m_picture;
    bool m_failed = false;
    bool m_shooting = false;
};

} // namespace bovira
