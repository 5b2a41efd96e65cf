#pragma once

#include "data/db/tables/map_tables.h"
#include "ui/widgets/bottom_sheet.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <optional>

class QLabel;
class QListView;
class QStandardItemModel;

namespace bovira {

class ActionButton;
class ServiceContainer;
class Spinner;

// The sheet that moves a set of animals of one farm into a paddock chosen
// among that farm's active paddocks. The move is local: the animals' rows
// change and one change is queued for the sync. Portuguese only.
//
// It reads the paddocks once it shows (a failed read shows the error and
// "Tentar de novo"); "Confirmar movimentação" moves the animals, closes the
// sheet accepted and announces the move in the snack bar of the page under
// it. A failed move shows its message and keeps the sheet open with the same
// choice. While the move runs the sheet cannot be dismissed.
class MoveCattleSheet : public BottomSheet
{
    Q_OBJECT
public:
    static constexpr int kListHeight = 280;

    MoveCattleSheet(ServiceContainer &services, QStringList cattleIds, QString farmId, QWidget *parent = nullptr);
    ~MoveCattleSheet() override;

    bool isLoading() const { return m_loading; }
    bool isMoving() const { return m_moving; }
    // Why the paddocks could not be read, while that is so.
    std::optional<QString> loadError() const { return m_loadError; }
    const QList<db::PaddockRow> &paddocks() const { return m_paddocks; }
    std::optional<QString> chosenPaddockId() const { return m_chosen; }
    // How many animals the last confirmed move moved.
    std::optional<int> movedCount() const { return m_movedCount; }

    // The second line of a paddock's entry: its module name and code, the
    // non-empty ones, joined by " · ".
    static QString paddockSubtitle(const db::PaddockRow &paddock);
    // The snack bar's text after a move.
    static QString movedText(int moved, const QString &paddockName);

Q_SIGNALS:
    // A read of the paddocks ended, with them or with its error.
    void loadFinished();
    // A confirmed move ended, moved or failed.
    void moveFinished();

private:
    void load();
    void readPaddocks();
    QCoro::Task<> confirm();
    void setMoving(bool moving);
    void fillList();
    void render();

    ServiceContainer &m_services;
    const QStringList m_cattleIds;
    const QString m_farmId;

    QLabel *m_title;
    QLabel *m_subtitle;
    Spinner *m_spinner;
    QLabel *m_empty;
    QLabel *m_loadErrorLine;
    ActionButton *m_retry;
    QListView *m_list;
    QStandardItemModel *m_model;
    QLabel *m_error;
    ActionButton *m_confirm;

    QList<db::PaddockRow> m_paddocks;
    std::optional<QString> m_chosen;
    std::optional<QString> m_loadError;
    std::optional<int> m_movedCount;
    bool m_loading = true;
    bool m_moving = false;
};

// Shows the move sheet over `parent` for these animals of the farm and
// completes with true once they were moved, false when the sheet was
// dismissed (or its page went away).
QCoro::Task<bool> showMoveCattleSheet(QWidget *parent, ServiceContainer &services, QStringList cattleIds,
                                      QString farmId);

} // namespace bovira
