/*
 * Shows one saved report, found by its id, and deletes it on request. The constructor builds every
 * widget and then calls load(), which reads the row, fills the labels and the table through
 * showReport() and ends in render(). Spinner, not-found line, failure view and report body share
 * the space under the app bar, and render() chooses between them from m_loading, m_loadError and
 * m_report. Deletion goes from confirmDelete() through a dialog to the coroutine deleteReport(),
 * which can outlive the page and checks for that after its wait.
 */
#include "ui/report_detail_page.h"
#include "ui/widgets/elided_label.h"

#include "data/reports/herd_declaration.h"
#include "data/reports/reports_repository.h"
#include "providers/service_container.h"
#include "ui/oeda_table.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"
#include "util/errors.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace bovira {

namespace {

using namespace std::chrono_literals;

const QString kPageTitle = QStringLiteral("Relatório");


} // namespace

// The conversion to local time comes first, so a time of 01:30 UTC reads 22:30 of the day before
// where local time is three hours behind. An invalid time gives an empty string. The list of saved
// reports uses this function too, so both pages write a time alike.
QString formatReportTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

ReportDetailPage::ReportDetailPage(ServiceContainer &services, QString reportId, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_reportId(std::move(reportId))
{
    setObjectName(QStringLiteral("reportDetailPage"));
    m_spinner = new Spinner(32);
    m_spinner->setObjectName(QStringLiteral("loadingSpinner"));
    m_notFound = makeCaption(QStringLiteral("Relatório não encontrado."));
    m_notFound->setObjectName(QStringLiteral("notFound"));
    m_notFound->setAlignment(Qt::AlignCenter);
    m_failureView = buildFailureView();

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildAppBar());
    // The faces below the app bar all have stretch 1, and a hidden widget takes no room in the
    // layout, so the one that render() shows fills the space.
    page->addWidget(m_spinner, 1, Qt::AlignCenter);
    page->addWidget(m_notFound, 1);
    page->addWidget(m_failureView, 1);
    page->addWidget(buildBody(), 1);
    // Has to stay last: load() renders at once, and render() touches widgets from all the build
    // functions above.
    load();
}

QWidget *ReportDetailPage::buildAppBar()
{
    m_back = makeBackButton();
    connect(m_back, &QToolButton::clicked, this, &ReportDetailPage::closeRequested);
    m_title = new ElidedLabel(kPageTitle);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    // The title later carries the report's name, and plain text keeps angle brackets in a name
    // from being read as markup.
    m_title->setTextFormat(Qt::PlainText);
    return makeAppBar(m_back, m_title);
}

QWidget *ReportDetailPage::buildBody()
{
    auto *reports = new ActionButton(QStringLiteral("text"));
    reports->setObjectName(QStringLiteral("reportsLink"));
    reports->setLabel(QStringLiteral("Relatórios"));
    reports->setLeadingIcon(MaterialIcons::themedIcon(QStringLiteral("arrow_back"), ThemeColor::Primary));
    reports->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(reports, &QPushButton::clicked, this, &ReportDetailPage::closeRequested);

    m_name = makeCaption();
    m_name->setObjectName(QStringLiteral("reportName"));
    QFont nameFont = m_name->font();
    nameFont.setPixelSize(24);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    m_info = makeDescription();
    m_info->setObjectName(QStringLiteral("reportInfo"));

    m_table = new OedaTable;
    m_delete = new ActionButton(QStringLiteral("danger"));
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setLabel(QStringLiteral("Excluir"));
    m_delete->setLeadingIcon(MaterialIcons::icon(QStringLiteral("delete"), BoviraTheme::kOnPrimary, 18));
    // Measured once the label and the icon are set, so the button cannot become narrower than both
    // need when render() switches its busy state.
    m_delete->setMinimumWidth(m_delete->sizeHint().width());
    connect(m_delete, &QPushButton::clicked, this, &ReportDetailPage::confirmDelete);
    auto *back = new ActionButton(QStringLiteral("outlined"));
    back->setObjectName(QStringLiteral("closeButton"));
    back->setLabel(QStringLiteral("Voltar"));
    connect(back, &QPushButton::clicked, this, &ReportDetailPage::closeRequested);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(m_delete);
    buttons->addWidget(back);
    buttons->addStretch();

    auto *card = new Card(QMargins(18, 18, 18, 18), 16);
    card->setObjectName(QStringLiteral("reportCard"));
    card->content()->addWidget(m_table);
    card->content()->addLayout(buttons);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("reportContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 12, 24, 32);
    column->setSpacing(0);
    column->addWidget(reports, 0, Qt::AlignLeft);
    column->addSpacing(8);
    column->addWidget(m_name);
    column->addSpacing(6);
    column->addWidget(m_info);
    column->addSpacing(20);
    column->addWidget(card);
    column->addStretch();

    m_body = new QScrollArea;
    m_body->setObjectName(QStringLiteral("reportScroll"));
    m_body->setWidgetResizable(true);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setWidget(content);
    return m_body;
}

QWidget *ReportDetailPage::buildFailureView()
{
    const FailureView failure = makeFailureView("loadFailure", "loadError", "reportRetryButton");
    m_failure = failure.message;
    // A retry is a plain second load(), which clears the old error before it reads again.
    connect(failure.retry, &QPushButton::clicked, this, &ReportDetailPage::load);
    return failure.view;
}

void ReportDetailPage::load()
{
    m_loading = true;
    m_loadError.reset();
    render();
    std::optional<db::SavedReportRow> report;
    try {
        report = m_services.reportsRepository()->get(m_reportId);
    } catch (const std::exception &error) {
        // Unreadable is not the same as deleted: say why, and offer a retry.
        m_loadError = errorText(error);
        // m_report and m_payload keep what they held before the failed read; the body stays hidden
        // all the same, because render() shows it only without an error.
        m_loading = false;
        render();
        return;
    }
    m_report = report;
    // An id without a row is no error: m_report stays empty, the payload becomes an empty object,
    // and render() shows the not-found line.
    m_payload = report ? reports::ReportsRepository::decodePayload(*report) : Json::object();
    m_loading = false;
    showReport();
    render();
}

void ReportDetailPage::confirmDelete()
{
    // There is no name to ask about until a report is loaded, and no second question while a
    // deletion runs.
    if (!m_report || m_deleting)
        return;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("deleteDialog"));
    // open() returns at once, so the dialog lives on the heap; it deletes itself when closed, or
    // goes with the page that is its parent.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Excluir relatório?"));
    auto *text = makeCaption(QStringLiteral("Excluir «") + m_report->name
                             + QStringLiteral("»? Esta ação não pode ser desfeita."));
    text->setObjectName(QStringLiteral("deleteQuestion"));
    auto *cancel = new ActionButton(QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    cancel->setLabel(QStringLiteral("Cancelar"));
    auto *confirm = new ActionButton(QStringLiteral("dangerFilled"));
    confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
    confirm->setLabel(QStringLiteral("Excluir"));
    layOutQuestion(dialog, QStringLiteral("Excluir relatório?"), text, cancel, confirm);
    // Only a yes deletes; closing the dialog any other way answers nothing.
    connect(dialog, &QDialog::accepted, this, [this] { deleteReport(); });
    dialog->setMinimumWidth(360);
    dialog->setMaximumWidth(520);
    dialog->open();
}

QCoro::Task<> ReportDetailPage::deleteReport()
{
    // Tested again because this method is public and can run without the dialog; a second call
    // during a deletion does nothing.
    if (!m_report || m_deleting)
        co_return;
    m_deleting = true;
    render();
    QPointer<ReportDetailPage> self(this);
    // The name and the id are copied into the coroutine's frame, where they stay valid across the
    // wait whatever becomes of the page.
    const QString name = m_report->name;
    const QString id = m_reportId;
    // The snack bar above the page outlives it.
    QPointer<SnackBar> snack(snackBar());
    // Holding the shared pointer keeps the repository alive until remove() has ended.
    const std::shared_ptr<reports::ReportsRepository> repository = m_services.reportsRepository();
    const std::optional<QString> failure = co_await failureOf(repository->remove(id));
    // The page may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    m_deleting = false;
    render();
    if (failure) {
        // The report is still there, and so is the page.
        if (snack)
            snack->showMessage(*failure, 4s);
        Q_EMIT deleteFinished();
        co_return;
    }
    if (snack)
        snack->showMessage(QStringLiteral("Relatório «") + name + QStringLiteral("» excluído."));
    Q_EMIT deleteFinished();
    // Comes last, since whoever handles it may destroy the page, and nothing after it uses a
    // member.
    Q_EMIT closeRequested();
}

void ReportDetailPage::render()
{
    // load() clears the error before it sets m_loading, so of the four faces one is visible at a
    // time.
    const bool shown = !m_loading && !m_loadError && m_report.has_value();
    m_spinner->setVisible(m_loading);
    m_notFound->setVisible(!m_loading && !m_loadError && !m_report);
    m_failureView->setVisible(m_loadError.has_value());
    showLine(m_failure, m_loadError.has_value()
                            ? QString(QStringLiteral("Não foi possível ler o relatório.\n") + *m_loadError)
                            : QString());
    m_body->setVisible(shown);
    m_title->setText(shown ? m_report->name : kPageTitle);
    m_title->update();
    m_delete->setBusy(m_deleting);
}

void ReportDetailPage::showReport()
{
    if (!m_report)
        return;
    m_name->setText(m_report->name);
    QString info = QStringLiteral("Declaração de rebanho (OEDA) · ") + m_report->farmName + QStringLiteral(" · Ref. ")
                   + reports::formatOedaRefDisplay(m_report->referenceDate) + QStringLiteral(" · Salvo em ")
                   + formatReportTime(m_report->createdAt);
    // A report without an author ends at the saved time, with no separator left hanging.
    if (!m_report->createdBy.isEmpty())
        info += QStringLiteral(" · ") + m_report->createdBy;
    m_info->setText(info);
    m_table->setPayload(m_payload);
}

SnackBar *ReportDetailPage::snackBar()
{
    return SnackBar::ofOrOwn(parentWidget(), this, m_ownSnackBar);
}

} // namespace bovira
