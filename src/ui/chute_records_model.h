#pragma once

#include "data/brete/separation_types.h"
#include "util/json.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QStringView>

#include <optional>

namespace bovira {

class AppLocalizations;
class DomainLabels;

// The records of one chute session as the work page's table shows them, one
// row per record in the order given, with the animal's separation group in
// the first column. A record is a map in the server's form, or a local
// record in the same form; every key read is optional.
class ChuteRecordsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        SepColumn,
        SequenceColumn,
        UidColumn,
        NameColumn,
        TagColumn,
        RfidColumn,
        BrandingColumn,
        WeightColumn,
        SexColumn,
        CategoryColumn,
        BreedColumn,
        PregnancyColumn,
        VaccinesColumn,
        TimeColumn,
        ColumnCount
    };
    enum Role {
        // The record's animal id ("cattle"'s "id", else "cattle_id"), or empty.
        AnimalIdRole = Qt::UserRole + 1,
        // The animal's group number and colour; invalid when it is in none.
        GroupNumberRole,
        GroupColorRole,
    };

    explicit ChuteRecordsModel(QObject *parent = nullptr);

    void setRecords(QList<Json> records);
    const QList<Json> &records() const { return m_records; }
    // The herd codes' labels follow this catalogue's language.
    void setLocalizations(const AppLocalizations &localizations);
    // The groups and assignments that colour the rows.
    void setSeparation(const brete::SessionSepState &state);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The text of one field of a record: "uid", "name", "tag", "rfid",
    // "branding", "weight", "sex", "category", "breed", "pregnancy",
    // "vaccines" or "time"; "—" for any other key or a missing value.
    static QString sessionLabel(const Json &record, QStringView key, const DomainLabels &labels);
    // The record's "cattle" when it is a map; none otherwise.
    static std::optional<Json> cattleOf(const Json &record);
    static QString animalIdOf(const Json &record);
    // A group colour: "#" and six hexadecimal digits; any other text gives
    // the palette colour of the group's number.
    static QColor groupColor(const brete::SepGroup &group);
    static QStringList columnTitles();

private:
    // Whether the record names its animal's uid.
    static bool hasUid(const Json &record);
    // The group of the record's animal, if it is in one that exists.
    std::optional<brete::SepGroup> groupOf(const Json &record) const;

    QList<Json> m_records;
    const AppLocalizations *m_localizations;
    brete::SessionSepState m_separation;
};

} // namespace bovira
