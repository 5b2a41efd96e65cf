#pragma once

#include "data/gmd/season_config.h"
#include "ui/finance_form_parts.h"

#include <QList>

#include <array>

class QLineEdit;

namespace bovira {

// The farm's own season settings ("Estação / GMD"): the dry season's first
// and last month, the base daily gain per head in the dry and the wet
// season, and the feed-trough factors, which the gain projection uses in
// place of the defaults of the farm's state. It opens with the settings in
// force and says where they come from. Only the farms on which the user may
// keep finance are offered. Portuguese only.
class FinanceSeasonPage : public FinanceFormPage
{
    Q_OBJECT
public:
    // The five number fields, in the page's order.
    enum Field { GainDry, GainWet, FactorActive, FactorPaused, FactorNone, FieldCount };

    // What a field holds when saved empty.
    static double defaultValue(Field field);
    // "Override da fazenda", "Default UF " and the state, or "Default".
    static QString sourceLabel(const gmd::SeasonConfig &config);

    FinanceSeasonPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent = nullptr);
    ~FinanceSeasonPage() override;

    int dryStartMonth() const { return m_dryStart; }
    int dryEndMonth() const { return m_dryEnd; }
    QString source() const { return m_source; }

    // Reads the finance farms, then loads the selected farm.
    QCoro::Task<> boot() override;
    // "Salvar".
    QCoro::Task<> save();

    // A month or a number changed from the settings the page read.
    bool hasEntries() const override;

private:
    QWidget *buildForm();
    // Reads the selected farm's settings into the form.
    void loadFarm();
    void farmChosen() override;
    void render() override;
    void renderSeasonLine();

    int m_dryStart = 5;
    int m_dryEnd = 9;
    QString m_source;
    // What the page read, as its fields showed it.
    int m_readDryStart = 5;
    int m_readDryEnd = 9;
    std::array<QString, FieldCount> m_readTexts{};

    QLabel *m_seasonLine = nullptr;
    QComboBox *m_dryStartChoice = nullptr;
    QComboBox *m_dryEndChoice = nullptr;
    std::array<QLineEdit *, FieldCount> m_fields{};
    std::array<QLabel *, FieldCount> m_fieldErrors{};
    ActionButton *m_saveButton = nullptr;
};

} // namespace bovira
