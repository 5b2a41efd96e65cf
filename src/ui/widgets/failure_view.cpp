#include "ui/widgets/failure_view.h"

#include "ui/widgets/action_button.h"
#include "ui/widgets/form_card.h"

#include <QLabel>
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
    column->addStretch();
    column->addWidget(failure.message);
    column->addWidget(failure.retry, 0, Qt::AlignHCenter);
    column->addStretch();
    return failure;
}

} // namespace bovira
