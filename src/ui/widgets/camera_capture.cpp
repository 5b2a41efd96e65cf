/*
 * Takes a photo through a dialog that a coroutine opens and waits for. The dialog joins camera,
 * live view and image capture in one session, starts the camera when shown and stops it when
 * hidden. Camera signals lead to renderReady() or showFailure(), which set the button and the
 * status line. A delivered picture is stored before the dialog is accepted, so the waiting
 * coroutine can read it afterwards.
 */
#include "ui/widgets/camera_capture.h"

#include "l10n/app_localizations.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/material_icons.h"

#include <QCamera>
#include <QCameraDevice>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace bovira {

namespace {

class SystemCameraAccess final : public CameraAccess
{
public:
    bool hasCamera() override { return !QMediaDevices::videoInputs().isEmpty(); }

    QCoro::Task<QImage> capture(QWidget *parent, const AppLocalizations &texts) override
    {
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        // The parent may delete the dialog during the wait; the QPointer then turns null and the
        // result stays a null image.
        QPointer<CameraCaptureDialog> dialog = new CameraCaptureDialog(device, texts, parent);
        QDialog *opened = dialog;
        const int code = co_await openDialog(opened);
        QImage picture;
        if (dialog) {
            if (code == QDialog::Accepted)
                picture = dialog->picture();
            // The dialog is not deleted on closing, so it is released here once its picture has
            // been copied out.
            dialog->deleteLater();
        }
        co_return picture;
    }
};

// The live view's size before the dialog is resized: a 4:3 picture.
constexpr QSize kViewSize(560, 420);

} // namespace


// `texts` is kept by reference for later status messages, so it must outlive the dialog.
CameraCaptureDialog::CameraCaptureDialog(const QCameraDevice &device, const AppLocalizations &texts, QWidget *parent)
    : QDialog(parent)
    , m_texts(texts)
    , m_view(new QVideoWidget)
    , m_status(makeTextLabel(texts.cameraStarting(), 13, 400, "muted"))
    , m_shot(new ActionButton(QStringLiteral("filled")))
{
    setObjectName(QStringLiteral("cameraDialog"));
    setWindowTitle(texts.camera());
    auto *heading = makeTextLabel(texts.camera(), 18, 700);
    heading->setObjectName(QStringLiteral("dialogTitle"));

    m_view->setObjectName(QStringLiteral("cameraView"));
    m_view->setMinimumSize(kViewSize / 2);
    m_view->setAspectRatioMode(Qt::KeepAspectRatio);
    // The view of a camera that is still starting (or failed) is a dark
    // area, not the dialog's background.
    m_view->setAttribute(Qt::WA_StyledBackground);
    m_view->setStyleSheet(QStringLiteral("background: #1f2326;"));
    m_status->setObjectName(QStringLiteral("cameraStatus"));
    m_status->setWordWrap(true);

    auto *cancel = new ActionButton(QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setLabel(texts.cancel());
    // Push buttons in a dialog are auto-default, so Enter could otherwise press this one.
    cancel->setAutoDefault(false);
    m_shot->setObjectName(QStringLiteral("shotButton"));
    m_shot->setLabel(texts.cameraTakePhoto());
    m_shot->setLeadingIcon(MaterialIcons::icon(QStringLiteral("photo_camera"), Qt::white, 18));
    m_shot->setAutoDefault(false);
    // Stays off until renderReady() finds the camera active and the capture ready.
    m_shot->setEnabled(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_shot, &QPushButton::clicked, this, &CameraCaptureDialog::takePicture);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_status, 1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_shot);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    column->addWidget(heading);
    column->addWidget(m_view, 1);
    column->addLayout(buttons);

    // The camera, session and capture pointers stay null on this path, which is why the other
    // methods test them.
    if (device.isNull()) {
        // Unplugged since it was listed: nothing to start.
        showFailure(QString());
        // Gives 600 x 530: the view plus the 20-pixel side margins, and height for the heading and
        // the button row.
        resize(kViewSize + QSize(40, 110));
        return;
    }
    m_session = new QMediaCaptureSession(this);
    m_camera = new QCamera(device, this);
    m_capture = new QImageCapture(this);
    m_session->setCamera(m_camera);
    m_session->setImageCapture(m_capture);
    m_session->setVideoOutput(m_view);
    connect(m_camera, &QCamera::activeChanged, this, &CameraCaptureDialog::renderReady);
    connect(m_camera, &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString &reason) { showFailure(reason); });
    connect(m_capture, &QImageCapture::readyForCaptureChanged, this, &CameraCaptureDialog::renderReady);
    connect(m_capture, &QImageCapture::errorOccurred, this,
            [this](int, QImageCapture::Error, const QString &reason) { showFailure(reason); });
    // Only a picture that was asked for counts: after a failure m_shooting is false, so a late one
    // is dropped.
    connect(m_capture, &QImageCapture::imageCaptured, this, [this](int, const QImage &picture) {
        if (!m_shooting || picture.isNull())
            return;
        m_shooting = false;
        m_picture = picture;
        accept();
    });
    // An error raised before the connections above were made sends no further signal, so it is
    // looked up once.
    if (m_camera->error() != QCamera::NoError)
        showFailure(m_camera->errorString());
    resize(kViewSize + QSize(40, 110));
}

CameraCaptureDialog::~CameraCaptureDialog() = default;

void CameraCaptureDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A failure lasts for the dialog's lifetime, so showing it again does not restart the camera.
    if (m_camera && !m_failed)
        m_camera->start();
}

void CameraCaptureDialog::hideEvent(QHideEvent *event)
{
    // Runs however the dialog closes, accepted or rejected, so the device is released each time.
    if (m_camera)
        m_camera->stop();
    QDialog::hideEvent(event);
}

void CameraCaptureDialog::takePicture()
{
    if (!m_capture || m_failed || m_shooting || !m_capture->isReadyForCapture())
        return;
    // Set before capture() because the picture handler ignores images while this is false.
    m_shooting = true;
    m_shot->setBusy(true);
    // A negative id means the request was not started, so no picture would follow to end the busy
    // state.
    if (m_capture->capture() < 0) {
        m_shooting = false;
        showFailure(m_capture->errorString());
    }
}

// Ends any shot under way and bars new ones; nothing sets m_failed back. An empty reason selects
// the "not found" text.
void CameraCaptureDialog::showFailure(const QString &reason)
{
    m_failed = true;
    m_shooting = false;
    m_shot->setBusy(false);
    m_shot->setEnabled(false);
    m_status->setProperty("role", QStringLiteral("error"));
    // A style sheet does not re-evaluate property selectors by itself, so the label is polished
    // again to take the error look.
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
    m_status->setText(reason.isEmpty() ? m_texts.cameraNotFound() : m_texts.cameraFailed().arg(reason));
}

// Connected to both the active and the ready signal, since either can change first and the button
// needs both.
void CameraCaptureDialog::renderReady()
{
    // Without this check, a camera going inactive after an error would replace the failure text
    // with the starting text.
    if (m_failed || !m_camera)
        return;
    const bool ready = m_camera->isActive() && m_capture->isReadyForCapture();
    m_shot->setEnabled(ready && !m_shooting);
    m_status->setText(m_camera->isActive() ? QString() : m_texts.cameraStarting());
}

} // namespace bovira

// What the application looks up once it has loaded this library.
extern "C" Q_DECL_EXPORT bovira::CameraAccess *bovira_system_camera_access()
{
    // Created at the first call and shared by later ones; the caller gets a plain pointer and must
    // not delete it.
    static bovira::SystemCameraAccess access;
    return &access;
}
