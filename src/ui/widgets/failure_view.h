#pragma once

class QLabel;
class QWidget;

namespace bovira {

class ActionButton;

// A page's view for a load that failed: the error line, centred, over a
// "Tentar de novo" button, in the middle of the page. The caller shows the
// message in `message` and connects `retry`.
struct FailureView
{
    QWidget *view = nullptr;
    QLabel *message = nullptr;
    ActionButton *retry = nullptr;
};

FailureView makeFailureView(const char *viewName, const char *messageName, const char *retryName);

} // namespace bovira
