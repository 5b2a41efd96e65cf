#pragma once

#include "data/brete/medication_cards.h"
#include "ui/widgets/card.h"
#include "util/json.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace bovira {

namespace brete {
class MedicationCatalogue;
}

// One medication of the chute page's panel: its name, the dose and cost
// for the animal's weight, a bar in its kind's colour; tinted when ticked.
// Painted by itself; a tap announces clicked() when the card can be ticked.
class MedicationCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 172;

    MedicationCard(brete::MedicationCardInfo info, bool ticked, bool editable, QWidget *parent = nullptr);

    const brete::MedicationCardInfo &info() const { return m_info; }
    bool isTicked() const { return m_ticked; }
    void setTicked(bool ticked);
    // Ticking needs an editable panel and an id.
    bool isTickable() const { return m_editable && !m_info.id.isEmpty(); }
    // The name as painted: at most two lines, the second cut with "…".
    QStringList nameLines() const { return m_nameLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void clicked();
    // The three-dot button (only on an editable panel).
    void editRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void layoutText();

    brete::MedicationCardInfo m_info;
    bool m_ticked;
    bool m_editable;
    bool m_pressed = false;
    QToolButton *m_menu = nullptr;
    QStringList m_nameLines;
    int m_height = 0;
};

// The chute page's medication panel: the farm's catalogue as cards grouped
// by kind, each with the dose and cost for the weight in the weight box; a
// tap ticks or unticks the medication given to the animal on the chute.
// With an editable panel "+ Adicionar" and each card's menu open the edit
// dialog, whose outcome is saved to (or deleted from) the catalogue.
class BreteMedicationPanel : public Card
{
    Q_OBJECT
public:
    using CatalogueProvider = std::function<std::shared_ptr<brete::MedicationCatalogue>()>;

    BreteMedicationPanel(CatalogueProvider catalogue, QString farmId, bool readOnly, QWidget *parent = nullptr);

    // The catalogue entries, as the page loaded them (no signal).
    void setVaccines(QList<Json> vaccines);
    const QList<Json> &vaccines() const { return m_vaccines; }
    // Reads the catalogue for the session (the server's, else the farm's
    // local entries); a failure leaves the list as it was.
    QCoro::Task<> load(QString sessionId);

    // The weight box's text: the cards follow it.
    void setWeightText(const QString &text);
    // The weight the cards dose for; none doses as with no weight.
    void setWeightKg(std::optional<double> kg);
    std::optional<double> weightKg() const { return m_weightKg; }
    // False while the session is read-only or a record is being sent.
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }

    // The ticked ids, in the order they were ticked.
    const QStringList &selectedIds() const { return m_selected; }
    // The ticks as the page holds them (no signal).
    void setSelectedIds(QStringList ids);
    void clearSelection();
    // Ticks or unticks a card's medication (on an editable panel).
    void toggle(const QString &id);

    // Opens the edit dialog for a new entry, or for `existing`, and applies
    // its outcome: a save replaces or appends the entry and ticks it; a
    // confirmed delete removes and unticks it.
    QCoro::Task<> openEditor(std::optional<Json> existing = std::nullopt);

    QList<MedicationCard *> cards() const;

Q_SIGNALS:
    // The operator ticked or unticked, or an edit changed the ticks.
    void selectionChanged(const QStringList &ids);
    // An entry was saved or deleted from the panel.
    void catalogueChanged();
    // An editor opened from the panel has ended, whatever its outcome.
    void editorFinished();

private:
    void rebuild();
    QCoro::Task<> runEditor(std::optional<Json> existing);
    QCoro::Task<bool> confirmDelete();

    CatalogueProvider m_catalogue;
    const QString m_farmId;
    const bool m_readOnly;
    bool m_editable;
    QList<Json> m_vaccines;
    QStringList m_selected;
    std::optional<double> m_weightKg;

    QPushButton *m_add;
    QLabel *m_empty;
    QWidget *m_holder = nullptr;
    QPointer<QWidget> m_list;
};

} // namespace bovira
