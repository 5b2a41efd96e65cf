#pragma once

#include "data/db/tables/farms.h"
#include "data/gmd/season_config.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <array>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace bovira {

class ActionButton;
class ServiceContainer;
class SnackBar;

// The farm's own season settings ("Estação / GMD"): the dry season's first
// and last month, the base daily gain per head in the dry and the wet
// season, and the feed-trough factors, which the gain projection uses in
// place of the defaults of the farm's state. It opens with the settings in
// force and says where they come from. Only the farms on which the user may
// keep finance are offered. Portuguese only.
//
// The page hands its end to whoever opened it: closed(true) after a
// successful save, closed(false) when it is left by the back button.
class FinanceSeasonPage : public QWidget
{
    Q_OBJECT
public:
    // The five number fields, in the page's order.
    enum Field { GainDry, GainWet, FactorActive, FactorPaused, FactorNone, FieldCount };

    // What a field holds when saved empty.
    static double defaultValue(Field field);
    // "Override da fazenda", "Default UF " and the state, or "Default".
    static QString sourceLabel(const gmd::SeasonConfig &config);

    // `farmId`: the farm chosen on the finance home (may be none); the first
    // finance farm is taken when it is not one of them.
    FinanceSeasonPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent = nullptr);
    ~FinanceSeasonPage() override;

    bool isSaving() const { return m_saving; }
    std::optional<QString> loadError() const { return m_loadError; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    std::optional<QString> selectedFarm() const { return m_farmId; }
    int dryStartMonth() const { return m_dryStart; }
    int dryEndMonth() const { return m_dryEnd; }
    QString source() const { return m_source; }

    // Reads the finance farms, then loads the selected farm.
    QCoro::Task<> boot();
    // "Salvar".
    QCoro::Task<> save();

Q_SIGNALS:
    void closed(bool saved);
    // A load ended, read or failed.
    void loaded();
    void saveFinished();

private:
    QWidget *buildForm();
    // Reads the selected farm's settings into the form.
    void loadFarm();
    void chooseFarm(int index);
    void setSaving(bool saving);
    void render();
    void renderSeasonLine();

    ServiceContainer &m_services;

    QList<db::FarmRow> m_farms;
    std::optional<QString> m_farmId;
    int m_dryStart = 5;
    int m_dryEnd = 9;
    QString m_source;
    bool m_saving = false;
    std::optional<QString> m_loadError;
    int m_loadRun = 0;

    QToolButton *m_back = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failure = nullptr;
    QScrollArea *m_scroll = nullptr;
    QComboBox *m_farmChoice = nullptr;
    QLabel *m_seasonLine = nullptr;
    QComboBox *m_dryStartChoice = nullptr;
    QComboBox *m_dryEndChoice = nullptr;
    std::array<QLineEdit *, FieldCount> m_fields{};
    std::array<QLabel *, FieldCount> m_fieldErrors{};
    ActionButton *m_saveButton = nullptr;
    SnackBar *m_snackBar = nullptr;
};

} // namespace bovira
