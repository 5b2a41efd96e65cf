#pragma once

#include "data/gmd/gmd_projection.h"
#include "data/map/stocking.h"

#include <QFrame>
#include <QList>
#include <QRect>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace bovira {

class ActionButton;
class GmdChart;

// The animals of a lot, one painted row each: the sex mark, name or uid,
// uid and tag on one line cut with an ellipsis, then the small outlined
// buttons "Editar" and "Ficha". As tall as its rows, so that the panel's
// scroll area scrolls it; only the rows on screen are painted.
class LotAnimalList : public QWidget
{
    Q_OBJECT
public:
    enum class Button { Edit, Sheet };
    static constexpr int kRowHeight = 34;

    explicit LotAnimalList(QWidget *parent = nullptr);

    void setAnimals(QList<map::HerdLotAnimal> animals);
    const QList<map::HerdLotAnimal> &animals() const { return m_animals; }
    // Where a row's button is, in this widget.
    QRect buttonRect(int row, Button button) const;
    QString rowText(int row) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void editRequested(const QString &cattleId);
    void sheetRequested(const QString &cattleId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QList<map::HerdLotAnimal> m_animals;
};

// The panel of one map lot along the right edge of the map: its head count
// by sex, animal units, the stocking of its module, its time in the paddock,
// its place, the lock, its projected daily gain with a chart, and its
// animals; the footer locks or unlocks it. Shows what the page hands it;
// every action goes back to the page as a signal. Portuguese only.
class LotSidePanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kChartHeight = 140;

    explicit LotSidePanel(QWidget *parent = nullptr);

    void setLot(const map::HerdLot &lot);
    std::optional<map::HerdLot> lot() const { return m_lot; }
    // The weight-gain block: empty for none.
    void setGain(const std::optional<gmd::GmdProjection> &projection);
    LotAnimalList *animalList() const { return m_animals; }

Q_SIGNALS:
    void closeRequested();
    void lockRequested(const bovira::map::HerdLot &lot);
    void editRequested(const QString &cattleId);
    void sheetRequested(const QString &cattleId);

private:
    QLabel *addDetail(QVBoxLayout *column, const char *objectName, const QString &label);

    QLabel *m_title;
    QToolButton *m_close;
    QScrollArea *m_scroll;
    QWidget *m_countsValue;
    QLabel *m_males;
    QLabel *m_females;
    QLabel *m_total;
    QLabel *m_ua;
    QLabel *m_stocking;
    QLabel *m_days;
    QLabel *m_place;
    QLabel *m_lockedLine;
    QWidget *m_gainBlock;
    QLabel *m_gainLine;
    GmdChart *m_gainChart = nullptr;
    LotAnimalList *m_animals;
    QLabel *m_noAnimals;
    ActionButton *m_lockButton;
    std::optional<map::HerdLot> m_lot;
};

} // namespace bovira
