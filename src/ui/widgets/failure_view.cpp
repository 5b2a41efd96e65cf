/*
 * Builds the parts of a page that loads before it shows. makeFailureView() makes the error view
 * without a parent, and stackLoadFaces() then hands it to the page through the page's layout,
 * along with the spinner and the content.
 */
#include "ui/widgets/failure_view.h"

#include "ui/widgets/action_button.h"
#include "ui/widgets/form_card.h"

#include "ui/widgets/spinner.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace bovira {

FailureView makeFailureView(const char *viewName, const char *messageName, const char *retryName)
{
    FailureView failure;
    failure.view = new QWidget;
    failure.view->setObjectName(QLatin1String(viewName));
    failure.message = makeErrorLabel(messageName);
    failure.message->setAlignment(Qt::AlignHCenter);
    failure.retry = new ActionButton(QStringLiteral("filled"));
    failure.retry->setObjectName(QLatin1String(retryName));
    failure.retry->setLabel(QStringLiteral("Tentar de novo"));
    auto *column = new QVBoxLayout(failure.view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and the one at the end share the spare height, keeping message and button in
    // the middle.
    column->addStretch();
    column->addWidget(failure.message);
    column->addWidget(failure.retry, 0, Qt::AlignHCenter);
    column->addStretch();
    return failure;
}

LoadFaces stackLoadFaces(QWidget *page, Spinner *spinner, FailureView failure, QScrollArea *content)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // No face is hidden here: the caller has to keep one visible at a time, since visible faces
    // would share the height.
    column->addWidget(spinner, 1, Qt::AlignCenter);
    column->addWidget(failure.view, 1);
    column->addWidget(content, 1);
    return LoadFaces{spinner, failure, content};
}

} // namespace bovira
