#pragma once

#include "data/db/tables/farms.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bovira {

class ActionButton;
class FarmRepository;

// Creates a farm on the server and keeps it locally: the first farm of a
// user (inside the shell) or another one (from the settings). Portuguese only.
class CreateFarmPage : public QWidget
{
    Q_OBJECT
public:
    CreateFarmPage(std::shared_ptr<FarmRepository> farms, bool fromSettings,
                   std::function<void()> onCreated = {}, std::function<void()> onLogout = {},
                   QWidget *parent = nullptr);

    // The 27 federal units, code and name, in the order offered.
    static const QList<QPair<QString, QString>> &states();

    std::optional<db::FarmRow> createdFarm() const { return m_created; }
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    // A farm was created; without an onCreated callback the page is done and
    // hands back createdFarm().
    void farmCreated();
    // "← Voltar às configurações": closed without a result.
    void closeRequested();
    void snackBarRequested(const QString &text);
    void requestFinished();

private:
    QCoro::Task<> submit();
    void setBusy(bool busy);

    std::shared_ptr<FarmRepository> m_farms;
    bool m_fromSettings;
    std::function<void()> m_onCreated;
    std::function<void()> m_onLogout;
    QLineEdit *m_name;
    QComboBox *m_state;
    QLineEdit *m_code;
    QLabel *m_nameError;
    QLabel *m_stateError;
    QLabel *m_error;
    ActionButton *m_create;
    QPushButton *m_back = nullptr;
    bool m_busy = false;
    std::optional<db::FarmRow> m_created;
};

} // namespace bovira
