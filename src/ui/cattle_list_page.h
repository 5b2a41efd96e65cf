#pragma once

#include "data/cattle/cattle_list_filter.h"
#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"
#include "data/sync/sync_repository.h"
#include "providers/service_container.h"
#include "ui/cattle_filter_panel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QAction;
class QVBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QItemSelection;
class QItemSelectionModel;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace bovira {

class CattleDetailPage;

class ActionButton;
class Card;
class CattleCardView;
class CattleListModel;
class CattleTableView;
class FlowLayout;
class SnackBar;
class Spinner;

// The herd page of the farm shell: one live list of every animal of every
// farm, narrowed by the search, the farm selector and the advanced filters,
// as a table on wide windows and as cards on compact ones; the selection by
// animal id with its actions, the pending changes with "Enviar", the sync
// and the overflow menu, and one animal's record in a second tab. Reads the
// local database only. Portuguese only, but for the herd code labels.
class CattleListPage : public QWidget
{
    Q_OBJECT
public:
    enum Tab { ListTab = 0, RecordTab = 1 };

    // Where the page leads; its host builds and shows the other pages.
    struct Actions
    {
        // "Sair": the shell's own sign-out.
        std::function<void()> logout;
        // "Backup .hbx": the backup page.
        std::function<void()> openBackup;
        // "Adicionar" and "Editar": the form of a new animal (of the farm,
        // when there is one) or of an existing one; `closed` hears whether
        // it saved, once the form is gone.
        std::function<void(const std::optional<QString> &farmId, const std::optional<db::CattleRow> &animal,
                           std::function<void(bool saved)> closed)>
            openForm;
        // The record of an animal, shown in the record tab.
        std::function<CattleDetailPage *(const QString &cattleId)> makeRecord;
    };

    CattleListPage(ServiceContainer &services, Actions actions, QWidget *parent = nullptr);
    ~CattleListPage() override;

    int tab() const { return m_tab; }
    bool isCompact() const { return m_compact; }
    bool isSyncing() const { return m_syncing; }
    bool isFilterPanelOpen() const { return m_panelOpen; }
    // The selected animals, in the order they were selected.
    QStringList selection() const;
    const cattle::CattleListFilter &filter() const { return m_filter; }
    // The first list has arrived from the database.
    bool hasDelivered() const { return m_delivered; }
    // The list holds the first rows only while the rest are read: the count
    // says so, and the actions on the selection wait for the whole list.
    bool isLoading() const { return m_loading; }
    std::optional<QString> liveError() const { return m_liveError; }
    std::optional<QString> metaError() const { return m_metaError; }
    CattleListModel *model() const { return m_model; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    std::optional<QDateTime> lastSyncAt() const { return m_lastSyncAt; }
    qint64 pendingCount() const { return m_pendingCount; }
    SnackBar *snackBar();

    // The search text becomes the applied search and the list is filtered
    // again with the panel's texts as typed.
    void applyFilters();
    // Empties every text, the search and every choice; the sort is "recent".
    void clearFilters();
    void chooseFarm(const std::optional<QString> &farmId);
    void setTab(int tab);
    // The animal alone selected, and its record shown.
    void openRecord(const QString &id);
    // Reads the farms, modules, paddocks and the last sync time; false (with
    // the error shown and a way to try again) when a read fails.
    bool loadMeta();
    void followLastSync(const std::optional<QString> &farmId);

    // The sync of the chosen farm, or of every farm, then its result. Does
    // nothing while any sync of the application runs.
    QCoro::Task<> sync(bool full = false);
    QCoro::Task<> bulkEditSelected();
    QCoro::Task<> moveSelected();
    QCoro::Task<> excludeSelected();
    void editSelected();
    void openForm(const std::optional<db::CattleRow> &existing);
    void logout();

    static QString countLine(int shown);
    static inline const QString kLoadingText = QStringLiteral("Carregando o rebanho…");
    // "Último sync: …" and the pending count, joined; empty when neither.
    static QString statusLine(const std::optional<QDateTime> &lastSyncAt, qint64 pending);
    static QString syncResultText(const sync::FullSyncResult &result);
    static std::chrono::milliseconds syncResultDuration(const sync::FullSyncResult &result);
    static QString syncResultText(const sync::AllFarmsSyncResult &result);
    static std::chrono::milliseconds syncResultDuration(const sync::AllFarmsSyncResult &result);

    static inline const QString kRecordEmptyText = QStringLiteral("Selecione um animal na listagem para ver a ficha.");

Q_SIGNALS:
    // The shown rows were worked out again and the model holds them.
    void shownRowsChanged();
    void metaLoaded();
    void syncFinished();
    // An action on the selection ended (done, refused or failed).
    void actionFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The parts of the page, from the top. The list tab's scroll area takes
    // its place in the tabs before it is given the tab's widgets.
    void buildListTab();
    QWidget *buildHeader();
    QWidget *buildPendingBanner();
    QWidget *buildTabs();
    Card *buildFilterCard();
    // The advanced filters, made when first needed: opened, or once the
    // page shows its whole list.
    CattleFilterPanel *buildPanel();
    QWidget *buildSelectionBar();
    Card *buildListCard();
    QWidget *buildRecordTab();
    QMenu *buildMenu();

    void startLive();
    void watchPending();
    void onLiveRows(const db::RowSequence<db::CattleRow> &rows, bool complete);
    void onLiveFailed(const QString &message);
    void refilter();
    void onViewSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    // Makes the views' selection show the selected ids.
    void syncViewSelection();
    void selectionEdited();
    void toggleAllShown();
    void choose(CattleFilterPanel::Choice choice, const std::optional<QString> &value);
    void setPanelOpen(bool open);
    void showSnack(const QString &text, std::chrono::milliseconds duration = std::chrono::seconds(4));
    QList<db::CattleRow> selectedLiveRows() const;

    void render();
    void renderHeader();
    void renderList();
    void renderSelection();
    void renderRecord();
    // Shows the record of this animal (none: no record).
    void showRecordOf(const std::optional<QString> &id);
    void renderFarms();
    void renderPanel();
    void renderLayout();
    void placeFilterFields();

    ServiceContainer &m_services;
    Actions m_actions;

    // State.
    cattle::CattleListFilter m_filter;
    db::RowSequence<db::CattleRow> m_liveRows;
    bool m_delivered = false;
    bool m_loading = false;
    std::optional<QString> m_liveError;
    std::optional<QString> m_metaError;
    QList<db::FarmRow> m_farms;
    QList<db::ModuleRow> m_modules;
    QList<db::PaddockRow> m_paddocks;
    std::optional<QDateTime> m_lastSyncAt;
    // The farm whose last sync the header tells, and the query that follows it.
    std::optional<QString> m_lastSyncFarm;
    QObject *m_lastSyncLive = nullptr;
    qint64 m_pendingCount = 0;
    int m_tab = ListTab;
    bool m_panelOpen = false;
    bool m_compact = false;
    bool m_syncing = false;
    bool m_started = false;
    bool m_updatingView = false; // the views' selection follows the model
    bool m_returnScheduled = false;

    db::LiveQuery<db::RowSequence<db::CattleRow>> *m_live = nullptr;
    ServiceContainer::PendingCount *m_pending = nullptr;
    CattleListModel *m_model;
    QItemSelectionModel *m_viewSelection = nullptr;

    // Widgets.
    QStackedWidget *m_tabs;
    QWidget *m_listContent = nullptr;
    QScrollArea *m_listScroll = nullptr;
    QWidget *m_listCard = nullptr;
    QLabel *m_countLine;
    QLabel *m_statusLine;
    ActionButton *m_addButton;
    QPushButton *m_importButton;
    QToolButton *m_moreButton;
    QMenu *m_menu;
    QAction *m_syncAction;
    QAction *m_fullSyncAction;
    QAction *m_importAction;
    QFrame *m_metaErrorBar;
    QLabel *m_metaErrorText;
    QFrame *m_pendingBanner;
    QLabel *m_pendingText;
    QPushButton *m_sendButton;
    QPushButton *m_listTabButton;
    QPushButton *m_recordTabButton;
    Card *m_filterCard;
    QWidget *m_filterFields;
    QWidget *m_filterRow;
    QList<QWidget *> m_filterButtons;
    bool m_filterFieldsPlaced = false;
    QLineEdit *m_search;
    QComboBox *m_farmSelector;
    QPushButton *m_filtersButton;
    QFrame *m_panelDivider;
    CattleFilterPanel *m_panel = nullptr;
    QFrame *m_selectionBar;
    QList<QPushButton *> m_selectionActions;
    QList<QPushButton *> m_wholeListActions; // wait for the whole list
    QLabel *m_selectionCount;
    QPushButton *m_viewRecordButton;
    QPushButton *m_editButton;
    QStackedWidget *m_listStack;
    Spinner *m_listSpinner;
    CattleTableView *m_table;
    QWidget *m_cardsPage;
    QCheckBox *m_selectAllShown;
    CattleCardView *m_cards;
    QLabel *m_emptyText;
    QWidget *m_errorPage;
    QLabel *m_errorText;
    QLabel *m_recordEmpty;
    QPushButton *m_recordBackButton = nullptr;
    // What held the keyboard in the list when the record was shown.
    QPointer<QWidget> m_listFocus;
    QVBoxLayout *m_recordHost = nullptr;
    QWidget *m_recordStretch = nullptr;
    QPointer<CattleDetailPage> m_record;
};

} // namespace bovira
