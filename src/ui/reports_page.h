#pragma once

#include "data/db/row_sequence.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/saved_reports.h"
#include "ui/widgets/failure_view.h"
#include "util/json.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QBoxLayout;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QScrollArea;

namespace bovira {

class ActionButton;
class Card;
class OedaTable;
class ServiceContainer;
class SnackBar;

namespace db {
template <typename T>
class LiveQuery;
}

// The saved reports as the list shows them, newest first as given.
class SavedReportsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        // The farm's name, "—" when it has none (the wide list's column).
        FarmRole,
        TypeRole,
        // The reference date as "dd/MM/yyyy".
        ReferenceRole,
        // The creation time as "dd/MM/yyyy HH:mm", local time.
        CreatedRole,
        // The narrow list's line under the name: farm · reference · creation.
        LineRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setReports(QList<db::SavedReportRow> reports);
    const QList<db::SavedReportRow> &reports() const { return m_reports; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<db::SavedReportRow> m_reports;
};

// Where the wide list puts its columns in a row: name, farm, type,
// reference, creation (widths 3, 2, 2, 1, 1 of what is left, the last two
// at least `minDateWidth` while that leaves the others room) and the
// "Abrir" button.
struct SavedReportColumns
{
    static constexpr int kButtonWidth = 76;
    static constexpr int kSpacing = 12;
    static constexpr int kInset = 8;
    static std::array<QRect, 6> of(const QRect &row, int minDateWidth = 0);
};

// The reports destination of the farm: the herd declaration for the state
// animal-health agency (OEDA) of a chosen farm on a reference date, previewed,
// named and saved on this computer, and the list of saved reports. A saved
// report opens in a page of its own. Portuguese only.
class ReportsPage : public QWidget
{
    Q_OBJECT
public:
    // Side margins of 24 above this window width, else 16.
    static constexpr int kWideMarginsAbove = 900;
    // The farm and the date side by side above this card content width.
    static constexpr int kPickersSideBySideAbove = 520;
    // The name field and its button side by side above this box width.
    static constexpr int kNameSideBySideAbove = 480;
    // The saved list in columns above this window width.
    static constexpr int kWideListAbove = 700;

    // Where the page leads; its host builds and shows the other pages.
    struct Actions
    {
        // A saved report as a page of its own: the page shown, none when
        // it could not be.
        std::function<QWidget *(const QString &reportId)> openReport;
    };

    ReportsPage(ServiceContainer &services, Actions actions, QWidget *parent = nullptr);
    ~ReportsPage() override;

    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    std::optional<QString> bootError() const { return m_bootError; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    std::optional<QString> chosenFarm() const { return m_chosenFarm; }
    QDateTime referenceDate() const { return m_reference; }
    const std::optional<Json> &preview() const { return m_preview; }
    bool isListWide() const { return m_listWide; }
    const SavedReportsModel &savedReports() const { return *m_savedModel; }

    // Reads the farms, chooses the first and previews it; starts the live
    // list of saved reports. Runs when the page is first shown and again for
    // a new database.
    void boot();
    // "Gerar prévia".
    void generatePreview();
    // "Salvar relatório": stores the preview and opens the saved report.
    QCoro::Task<> save();
    // Opens a saved report as a page of its own: the page shown, none when
    // it could not be.
    QWidget *openReport(const QString &reportId);

Q_SIGNALS:
    // A boot ended, with the farms read or with the failure shown.
    void booted();
    // A save ended, saved or not.
    void saveFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollArea *buildContent();
    Card *buildDeclarationCard();
    QWidget *buildPreviewSection();
    Card *buildSavedCard();
    void watchSaved();
    void chooseFarm(int index);
    void pickDate(const QDate &date);
    void onDatabaseChanged();
    void placeParts();
    void render();
    void renderSaved();
    SnackBar *snackBar();

    ServiceContainer &m_services;
    Actions m_actions;

    LoadFaces m_faces;
    QBoxLayout *m_column = nullptr;
    Card *m_declarationCard = nullptr;
    QBoxLayout *m_pickers = nullptr;
    QComboBox *m_farmChoice = nullptr;
    QDateEdit *m_dateEdit = nullptr;
    ActionButton *m_previewButton = nullptr;
    QWidget *m_previewSection = nullptr;
    OedaTable *m_previewTable = nullptr;
    QFrame *m_nameBox = nullptr;
    QBoxLayout *m_nameRow = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    ActionButton *m_saveButton = nullptr;
    QLabel *m_savedEmpty = nullptr;
    QLabel *m_savedError = nullptr;
    QWidget *m_savedHeader = nullptr;
    QListView *m_savedList = nullptr;
    SavedReportsModel *m_savedModel = nullptr;
    db::LiveQuery<db::RowSequence<db::SavedReportRow>> *m_savedQuery = nullptr;

    QList<db::FarmRow> m_farms;
    std::optional<QString> m_chosenFarm;
    QDateTime m_reference;
    std::optional<Json> m_preview;
    bool m_busy = false;
    bool m_loading = true;
    bool m_booted = false;
    bool m_listWide = false;
    std::optional<QString> m_bootError;
    std::optional<QString> m_savedFailure;
};

} // namespace bovira
