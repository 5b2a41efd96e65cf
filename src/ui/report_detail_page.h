#pragma once

#include "data/db/tables/saved_reports.h"
#include "util/json.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QDialog;
class QLabel;
class QScrollArea;
class QToolButton;

namespace bovira {

class ActionButton;
class OedaTable;
class ServiceContainer;
class SnackBar;
class Spinner;

// One saved report: its name, farm, reference date and author, the
// declaration table, and the way to delete it. Portuguese only.
class ReportDetailPage : public QWidget
{
    Q_OBJECT
public:
    ReportDetailPage(ServiceContainer &services, QString reportId, QWidget *parent = nullptr);

    QString reportId() const { return m_reportId; }
    bool isLoading() const { return m_loading; }
    bool isDeleting() const { return m_deleting; }
    const std::optional<db::SavedReportRow> &report() const { return m_report; }
    const Json &payload() const { return m_payload; }

    // The "Excluir" button: asks first, and deletes on a yes.
    void confirmDelete();
    // Deletes the report; on success announces it and asks to close, on a
    // failure shows why and stays usable.
    QCoro::Task<> deleteReport();

Q_SIGNALS:
    // Back, "Relatórios", "Voltar" or a completed deletion: the page is done.
    void closeRequested();
    // A deletion ended, deleted or not.
    void deleteFinished();

private:
    void load();
    QWidget *buildAppBar();
    QWidget *buildBody();
    QWidget *buildFailureView();
    void render();
    // Fills the name, the line under it and the table from the report.
    void showReport();
    SnackBar *snackBar();

    ServiceContainer &m_services;
    QString m_reportId;

    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    Spinner *m_spinner = nullptr;
    QLabel *m_notFound = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failure = nullptr;
    QScrollArea *m_body = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_info = nullptr;
    OedaTable *m_table = nullptr;
    ActionButton *m_delete = nullptr;
    SnackBar *m_ownSnackBar = nullptr;

    bool m_loading = true;
    bool m_deleting = false;
    std::optional<QString> m_loadError;
    std::optional<db::SavedReportRow> m_report;
    Json m_payload = Json::object();
};

// "dd/MM/yyyy HH:mm" in local time.
QString formatReportTime(const QDateTime &time);

} // namespace bovira
