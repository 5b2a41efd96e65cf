#pragma once

#include "data/db/tables/feed_tables.h"
#include "data/db/tables/map_tables.h"
#include "data/feed/cocho_repository.h"

#include <QDate>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace bovira {

class ActionButton;
class DateField;

// The base of the feed page's three dialogs: a title, the fields, and
// "Cancelar" with the confirming button at the bottom. The confirming button
// closes the dialog accepted once every number typed reads (an empty field
// counts as not given); "Cancelar", Escape and the window's close button
// close it rejected. Portuguese only.
class FeedDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 420;

    void accept() override;

protected:
    FeedDialog(const QString &title, const QString &confirmLabel, QWidget *parent);

    void showEvent(QShowEvent *event) override;

    // The column the fields go in.
    QVBoxLayout *fields() const { return m_fields; }
    // A number field with its message line under it, checked on confirming.
    QWidget *numberField(const QString &label, QLineEdit *edit);
    // Any other field with a message line under it, for refusals().
    QWidget *checkedField(const QString &label, QWidget *field);
    // What the values typed break of the rules their write checks, each
    // beside its field; the dialog stays open while there is any.
    virtual QList<QPair<QWidget *, QString>> refusals() const { return {}; }

private:
    // Makes the dialog as tall as its fields, up to the limit.
    void fitFields();

    QScrollArea *m_scroll;
    QVBoxLayout *m_fields;
    QList<QPair<QLineEdit *, QLabel *>> m_numbers;
    // The message line under each field that has one.
    QHash<QWidget *, QLabel *> m_messages;
};

// "Novo produto": name, price per kg, the expected consumption's mode and
// value.
class FeedProductDialog : public FeedDialog
{
    Q_OBJECT
public:
    explicit FeedProductDialog(QWidget *parent = nullptr);

    // The product as typed, for `farmId`: the name as it stands (the
    // repository trims it), the numbers 0 when not given.
    feed::NewFeedProduct product(const QString &farmId) const;

protected:
    QList<QPair<QWidget *, QString>> refusals() const override;

private:
    QLineEdit *m_name;
    QLineEdit *m_price;
    QComboBox *m_mode;
    QLineEdit *m_expected;
};

// "Novo programa": a product given to a paddock's or a map lot's animals
// from a start date. It starts with the first product and that product's
// mode and expected value; choosing another product changes neither.
class FeedProgramDialog : public FeedDialog
{
    Q_OBJECT
public:
    // `products` by name; `paddocks` by name; `mapLotIds` in the order met.
    FeedProgramDialog(QList<db::FeedProductRow> products, QList<db::PaddockRow> paddocks, QStringList mapLotIds,
                      QWidget *parent = nullptr);

    // How a map lot is offered: "Lote " and the first 8 characters of its id.
    static QString mapLotLabel(const QString &mapLotId);

    feed::NewLotProgram program(const QString &farmId) const;

private:
    QComboBox *m_product;
    QComboBox *m_paddock;
    QComboBox *m_mapLot;
    QComboBox *m_mode;
    QLineEdit *m_expected;
    QComboBox *m_allocation;
    DateField *m_start;
    QString m_productId;
    QString m_modeValue;
    QString m_allocationValue;
};

// "Fornecimento": a delivery of an active programme's product.
class FeedSupplyDialog : public FeedDialog
{
    Q_OBJECT
public:
    // `programs`: the active ones, in the page's order.
    explicit FeedSupplyDialog(QList<db::LotSupplementProgramRow> programs, QWidget *parent = nullptr);

    QString programId() const { return m_programId; }
    QDate supplyDate() const;
    // 0 when not given: the repository then asks for it.
    double quantityKg() const;
    // None when not given: the product's default price is used.
    std::optional<double> pricePerKg() const;

protected:
    QList<QPair<QWidget *, QString>> refusals() const override;

private:
    QComboBox *m_program;
    QLineEdit *m_quantity;
    QLineEdit *m_price;
    DateField *m_date;
    QString m_programId;
};

} // namespace bovira
