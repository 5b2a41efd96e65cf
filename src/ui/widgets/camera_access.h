#pragma once

#include <QCoroTask>
#include <QImage>

#include <memory>

class QWidget;

namespace bovira {

class AppLocalizations;

// The computer's cameras as the photo menu uses them: whether there is one,
// and a picture taken with it in a capture dialog. The pages hold it behind
// this interface so that tests can stand in for a camera.
class CameraAccess
{
public:
    virtual ~CameraAccess() = default;

    // True when the computer has at least one camera now.
    virtual bool hasCamera() = 0;
    // Opens a capture dialog over `parent` (window-modal, without an event
    // loop of its own) and gives the picture taken with it; a null image when
    // it was closed without one, or `parent` went away.
    virtual QCoro::Task<QImage> capture(QWidget *parent, const AppLocalizations &texts) = 0;
};

// The system's cameras through Qt Multimedia. Qt Multimedia and the sound
// and video libraries it brings are heavy, and most sessions never take a
// photo: they live in the bovira_camera library beside this one, which is
// loaded when the cameras are first asked for. Without that library there
// is no camera.
std::shared_ptr<CameraAccess> systemCameraAccess();

} // namespace bovira
