#pragma once

#include "data/cattle/cattle_repository.h"
#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QStringList>

#include <optional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace bovira {

class ActionButton;
class ServiceContainer;

// The dialog that changes the selected animals in one step: status, breed,
// sex, category, pregnancy and brand, a move to another farm or paddock,
// the removal from the paddock, or a new lot on the map. Every field starts
// at "— não alterar —", which leaves that value of the animals as it is.
// "Aplicar alterações" hands the choices to CattleRepository::bulkUpdateLocal
// and closes the dialog accepted with a summary of what changed; a failure
// shows its message and leaves the dialog open with every choice. Portuguese
// only, but for the herd code labels, which follow the interface language.
class BulkEditDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kMaxHeight = 640;
    // Two fields a row when the fields have more room than this.
    static constexpr int kTwoColumnsAbove = 420;

    // `farms` and `paddocks` by name; `animals` in the herd list's order.
    BulkEditDialog(ServiceContainer &services, QList<db::FarmRow> farms, QList<db::PaddockRow> paddocks,
                   QList<db::CattleRow> animals, QWidget *parent = nullptr);
    ~BulkEditDialog() override;

    // The change that "Aplicar alterações" asks for, from the choices as
    // they stand.
    cattle::BulkUpdate changeSet() const;
    // Whether any field would change something.
    bool hasChoice() const;
    bool isBusy() const { return m_busy; }
    // The text the dialog closed with after a successful apply.
    std::optional<QString> summary() const { return m_summary; }
    // The paddocks "Mover para piquete" offers, in the order given.
    QList<db::PaddockRow> offeredPaddocks() const;
    // The fields in rows of one or two.
    int columnCount() const { return m_columns; }

    // What an apply tells the herd list.
    static QString summaryText(const cattle::BulkUpdateResult &result);

    void reject() override;

Q_SIGNALS:
    // An apply ended, with its summary or its failure.
    void applyFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addHead(QVBoxLayout *column);
    QScrollArea *buildFields();
    void addFoot(QVBoxLayout *column);
    QWidget *field(const QString &label, QWidget *control, const QString &hint = {});
    QComboBox *dropDown(const char *objectName);
    void arrangeFields(int columns);
    void chooseFarm(const std::optional<QString> &farmId);
    void choosePaddock(const std::optional<QString> &paddockId);
    void chooseLocation(bool removeFromPaddock);
    QCoro::Task<> submit();
    void setBusy(bool busy);
    void fillPaddocks();
    void render();

    QStringList selectedFarmIds() const;
    QString farmName(const QString &farmId) const;

    ServiceContainer &m_services;
    const QList<db::FarmRow> m_farms;
    const QList<db::PaddockRow> m_paddocks;
    const QList<db::CattleRow> m_animals;

    QToolButton *m_close;
    QLabel *m_mixedFarms;
    QWidget *m_fieldsArea;
    QGridLayout *m_grid;
    QList<QWidget *> m_fields;
    QComboBox *m_farm;
    QComboBox *m_paddock;
    QComboBox *m_location;
    QComboBox *m_mapLot;
    QComboBox *m_status;
    QComboBox *m_breed;
    QComboBox *m_sex;
    QComboBox *m_category;
    QComboBox *m_pregnancy;
    QLineEdit *m_brand;
    QLabel *m_error;
    ActionButton *m_apply;
    ActionButton *m_cancel;

    // The choices; none leaves the value as it is.
    std::optional<QString> m_farmChoice;
    std::optional<QString> m_paddockChoice;
    bool m_removeFromPaddock = false;
    int m_columns = 0;
    bool m_busy = false;
    std::optional<QString> m_summary;
};

// Shows the bulk edit dialog over `parent` for these animals and completes
// with its summary after a successful apply; none when it was closed or
// dismissed (or its page went away).
QCoro::Task<std::optional<QString>> showBulkEditDialog(QWidget *parent, ServiceContainer &services,
                                                       QList<db::FarmRow> farms, QList<db::PaddockRow> paddocks,
                                                       QList<db::CattleRow> animals);

} // namespace bovira
