#pragma once

#include "l10n/domain_labels.h"
#include "ui/widgets/card.h"

#include <QAbstractButton>
#include <QList>
#include <QString>

class QGraphicsOpacityEffect;

namespace bovira {

// A small choice chip: a radio mark and a label, tinted and outlined in the
// primary colour when selected. A chip that is not tappable ignores taps.
class RadioChip : public QAbstractButton
{
    Q_OBJECT
public:
    explicit RadioChip(const QString &label, QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isTappable() const { return m_tappable; }
    void setTappable(bool tappable);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool m_selected = false;
    bool m_tappable = false;
};

// The chute page's pregnancy panel: the animal's sex and, for a female, its
// pregnancy status. Dimmed while the animal is not a female; the pregnancy
// chips can be tapped only for a female, and nothing while the panel is not
// editable (read-only session, or a record being sent).
class BretePregnancyPanel : public Card
{
    Q_OBJECT
public:
    // The pregnancy codes in display order; the empty code is no status.
    static const QStringList &pregnancyCodes();
    static constexpr double kDimmedOpacity = 0.45;

    explicit BretePregnancyPanel(const DomainLabels &labels, QWidget *parent = nullptr);

    // Set by the page (lookups, details, clearing): no signal.
    void setSex(const QString &sex);
    void setPregnancyStatus(const QString &status);
    void setEditable(bool editable);
    // The herd labels follow the interface language.
    void setLabels(const DomainLabels &labels);

    const QString &sex() const { return m_sex; }
    const QString &pregnancyStatus() const { return m_pregnancy; }
    bool isEditable() const { return m_editable; }
    bool isDimmed() const;

Q_SIGNALS:
    // The user changed the sex; choosing "M" also empties the status.
    void sexChanged(const QString &sex);
    void pregnancyStatusChanged(const QString &status);

private:
    void render();
    void chooseSex(const QString &sex);
    void choosePregnancy(const QString &status);

    QString m_sex = QStringLiteral("M");
    QString m_pregnancy;
    bool m_editable = true;
    QList<RadioChip *> m_pregnancyChips;
    QList<RadioChip *> m_sexChips;
    QGraphicsOpacityEffect *m_dim;
};

} // namespace bovira
