#pragma once

class QLabel;
class QScrollArea;
class QWidget;

namespace bovira {

class ActionButton;
class Spinner;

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

// The faces of a page that reads before it shows, of which the page shows
// one at a time: the spinner while it reads, the failure view when the read
// failed, and the page's scrolling content.
struct LoadFaces
{
    Spinner *spinner = nullptr;
    FailureView failure;
    QScrollArea *content = nullptr;
};

// Puts the faces one over another in a new layout that fills `page`: the
// spinner centred, the failure view and the content each taking the page's
// height while shown.
LoadFaces stackLoadFaces(QWidget *page, Spinner *spinner, FailureView failure, QScrollArea *content);

} // namespace bovira
