#pragma once

#include "data/cattle/cattle_form_rules.h"
#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"
#include "data/db/live_query.h"
#include "data/db/row_sequence.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace bovira {

class ActionButton;
class ChoiceListModel;
class DateField;
class PageRest;
class ServiceContainer;
class SnackBar;

// The full page on which one animal of the herd register is added or edited:
// farm and paddock, identifiers, herd data, parents, entry on the farm (the
// price only for users allowed to see finance), notes and a photo. Saving
// writes the local database through the herd writer; the change reaches the
// server at the next sync. Portuguese only, but for the herd code labels,
// which follow the interface language.
//
// The page hands its end to whoever opened it: closed(true) after a
// successful save, closed(false) when it is left by "Voltar" (or Esc) or
// "Cancelar" with nothing written. The opener removes the page.
class CattleFormPage : public QWidget
{
    Q_OBJECT
public:
    // `farmId`: the farm to add to, or the animal's farm (may be none).
    // `animal`: the animal to edit; none adds a new animal.
    CattleFormPage(ServiceContainer &services, std::optional<QString> farmId, std::optional<db::CattleRow> animal,
                   QWidget *parent = nullptr);
    ~CattleFormPage() override;

    // The dates offered by the date fields: 1 January 1990 to 1 January of
    // next year.
    static QDate firstOfferedDate();
    static QDate lastOfferedDate();

    bool isEditing() const { return m_animal.has_value(); }
    bool isSaving() const { return m_saving; }
    // The farms, the paddocks and the parent candidates of the chosen farm
    // have been read (the candidates over the turns after the farm is
    // chosen, the parent lists off meanwhile), and the whole form is made.
    bool isLoaded() const { return m_loaded; }
    // The state behind the drop-downs; it may hold values no item shows.
    std::optional<QString> farmChoice() const { return m_farmChoice; }
    std::optional<QString> paddockChoice() const { return m_paddockChoice; }
    std::optional<QString> sireChoice() const { return m_sireChoice; }
    std::optional<QString> damChoice() const { return m_damChoice; }
    QString sexChoice() const { return m_sex; }
    QString categoryChoice() const { return m_category; }
    QString breedChoice() const { return m_breed; }
    QString statusChoice() const { return m_status; }
    QString pregnancyChoice() const { return m_pregnancy; }
    std::optional<QString> photoPath() const { return m_photoPath; }
    // Whether the entry price is shown and saved.
    bool canEditFinance() const;

    // Runs the save as "Salvar" does.
    QCoro::Task<> save();
    // Takes a picked image file as the photo to save.
    void choosePhoto(const QString &file);

Q_SIGNALS:
    // The page is done: `saved` when the animal was written.
    void closed(bool saved);
    // The farms, paddocks and the parent candidates have been read.
    void loaded();
    // A save ended, written or not.
    void saveFinished();

private:
    // Every entry of the form as text, to tell whether the user changed any.
    QStringList entries() const;
    bool hasEntries() const;
    // What the page reads, and the parent candidates of the chosen farm.
    void loadMeta();
    void loadHerd();
    // The parent lists take the herd read, once the whole form is made.
    void showHerd();

    // The parts of the page: the form's first sections and its buttons with
    // the page, the rest ("Entrada na fazenda" on) on the turn after its
    // first frame, or at once when a key comes first (see PageRest).
    QWidget *buildAppBar();
    QWidget *buildForm();
    void buildRest(bool forKey);
    QWidget *buildPhotoRow();
    QComboBox *dropDown(const char *objectName);
    QLineEdit *textField(const char *objectName, const QString &text);
    DateField *dateField(const char *objectName, const std::optional<QString> &stored);

    // Changes made by the user on the drop-downs.
    void chooseFarm(int index);
    void chooseSex(int index);

    // Opens the file-open dialog for an image; a file picked there becomes
    // the chosen photo.
    void pickPhoto();
    bool validate();
    void setSaving(bool saving);
    void close(bool saved);
    // Shows the state on the drop-downs, the price field and the photo row.
    void render();
    void renderPhoto();
    // The items of the paddock list (the chosen farm's) and of the parent
    // lists (the herd).
    void fillPaddocks();
    void fillParents();

    ServiceContainer &m_services;
    const std::optional<QString> m_pageFarmId;
    // The animal being edited: the one given, then the one last saved.
    std::optional<db::CattleRow> m_animal;

    // State.
    std::optional<QString> m_farmChoice;
    std::optional<QString> m_paddockChoice;
    std::optional<QString> m_sireChoice;
    std::optional<QString> m_damChoice;
    QString m_sex;
    QString m_category;
    QString m_breed;
    QString m_status;
    QString m_pregnancy;
    std::optional<QString> m_photoPath;
    std::optional<QString> m_chosenPhoto;
    // The entries as the filled form first showed them.
    std::optional<QStringList> m_initialEntries;
    QList<db::FarmRow> m_farms;
    QList<db::PaddockRow> m_paddocks;
    // The parent candidates of the chosen farm.
    QList<cattle::form::ParentCandidate> m_herd;
    bool m_loaded = false;
    // The chosen farm's herd is to be read once the whole form is made.
    bool m_herdDue = false;
    // The herd was read and waits for the whole form.
    bool m_herdWaiting = false;
    bool m_saving = false;
    // Something was written while the page was open.
    bool m_written = false;
    int m_herdRun = 0;
    // The read of the parent candidates under way, if any.
    QPointer<db::LiveQuery<db::RowSequence<db::CattleChoiceRow>>> m_herdLive;
    bool m_herdReading = false;

    // Controls. Those of the rest of the form are null until it is made.
    PageRest *m_rest = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_sections = nullptr;
    QToolButton *m_back = nullptr;
    QLabel *m_loadError = nullptr;
    QPushButton *m_retryLoad = nullptr;
    QComboBox *m_farm = nullptr;
    QComboBox *m_paddock = nullptr;
    QComboBox *m_sexBox = nullptr;
    QComboBox *m_categoryBox = nullptr;
    QComboBox *m_breedBox = nullptr;
    QComboBox *m_statusBox = nullptr;
    QComboBox *m_pregnancyBox = nullptr;
    QComboBox *m_sire = nullptr;
    QComboBox *m_dam = nullptr;
    // The items of the sire and dam lists, shared by both.
    ChoiceListModel *m_parentList = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_rfid = nullptr;
    QLineEdit *m_tagL = nullptr;
    QLineEdit *m_tagR = nullptr;
    QLineEdit *m_tattoo = nullptr;
    QLineEdit *m_branding = nullptr;
    QLineEdit *m_weight = nullptr;
    QLineEdit *m_acquisitionWeight = nullptr;
    QLineEdit *m_purchasePrice = nullptr;
    QWidget *m_purchasePriceField = nullptr;
    DateField *m_birthDate = nullptr;
    DateField *m_acquisitionDate = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QLabel *m_farmError = nullptr;
    QLabel *m_sexError = nullptr;
    QLabel *m_weightError = nullptr;
    QLabel *m_acquisitionWeightError = nullptr;
    QLabel *m_purchasePriceError = nullptr;
    ActionButton *m_photoButton = nullptr;
    QLabel *m_photoName = nullptr;
    QLabel *m_thumbnail = nullptr;
    ActionButton *m_saveButton = nullptr;
    ActionButton *m_cancelButton = nullptr;
    SnackBar *m_snackBar = nullptr;
};

} // namespace bovira
