#pragma once

#include "data/brete/session_summaries.h"
#include "data/db/tables/farms.h"
#include "ui/widgets/failure_view.h"
#include "util/json.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QScrollArea;
class QSettings;
class QTableView;

namespace bovira {

class ActionButton;
class ActiveSessionsModel;
class Card;
class RecentSessionsModel;
class ServiceContainer;

// The chute destination of the farm: the chute sessions of every farm of the
// user, the sessions in progress to resume, a new session started on the
// server, and the work page of the session chosen, which the shell shows
// over itself (Actions::openWorkPage). The last session opened is remembered
// in the preferences. Portuguese only.
class BreteHomePage : public QWidget
{
    Q_OBJECT
public:
    // The new-session and continue cards stand side by side above this width.
    static constexpr int kCardsSideBySideAbove = 800;

    struct Actions
    {
        // Shows the work page of a session; gives the page shown, which is
        // deleted when it closes, or null when none could be shown.
        std::function<QWidget *(const QString &farmId, const QString &sessionId, const QString &name,
                                bool readOnly)>
            openWorkPage;
    };

    BreteHomePage(ServiceContainer &services, Actions actions, QWidget *parent = nullptr);
    ~BreteHomePage() override;

    // Stores the session opened last; completes once the store has it.
    static QCoro::Task<> rememberLastSession(QSettings &settings, QString farmId, QString sessionId, QString name);

    bool isLoading() const { return m_loading; }
    bool isStarting() const { return m_starting; }
    std::optional<QString> listingError() const { return m_errorText; }
    const QList<Json> &sessions() const { return m_sessions; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    QString sessionName() const { return m_sessionName; }
    std::optional<QString> selectedFarm() const { return m_selectedFarm; }
    const brete::LastChuteSession &lastSession() const { return m_last; }
    bool cardsSideBySide() const { return m_sideBySide; }
    // The work page opened from here, while it is open.
    QWidget *workPage() const;

    // Reads the farms and the sessions again (the server's, else the local copies).
    QCoro::Task<> load();
    // "Iniciar sessão".
    QCoro::Task<> startSession();
    // Remembers the session and shows its work page until it closes; then
    // loads again.
    QCoro::Task<> openSession(QString farmId, QString sessionId, QString name, bool readOnly = false);

Q_SIGNALS:
    void loadFinished();
    void startFinished();
    void workPageOpened();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollArea *buildContent();
    QWidget *buildLastCard();
    Card *buildNewCard();
    Card *buildContinueCard();
    Card *buildRecentCard();
    void onDatabaseChanged();
    void placeCards();
    void render();
    void renderLists();
    void fitRecentColumns();
    // Opens a session from a button, reporting a failure to remember it.
    void openFromList(const Json &session, bool fromRecent);
    QCoro::Task<> openReporting(QString farmId, QString sessionId, QString name, bool readOnly);
    void openLast();

    ServiceContainer &m_services;
    Actions m_actions;

    LoadFaces m_faces;
    QLabel *m_errorLine = nullptr;
    QWidget *m_lastCard = nullptr;
    QLabel *m_lastName = nullptr;
    QBoxLayout *m_cards = nullptr;
    Card *m_newCard = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QComboBox *m_farmChoice = nullptr;
    ActionButton *m_startButton = nullptr;
    QLabel *m_noActive = nullptr;
    QListView *m_activeList = nullptr;
    QLabel *m_noRecent = nullptr;
    QTableView *m_recentTable = nullptr;
    ActiveSessionsModel *m_activeModel = nullptr;
    RecentSessionsModel *m_recentModel = nullptr;
    QPointer<QWidget> m_workPage;

    bool m_loading = true;
    bool m_starting = false;
    bool m_loaded = false;
    bool m_sideBySide = false;
    std::optional<QString> m_errorText;
    std::optional<QString> m_farmsFailure;
    QList<Json> m_sessions;
    QList<db::FarmRow> m_farms;
    QString m_sessionName;
    std::optional<QString> m_selectedFarm;
    brete::LastChuteSession m_last;
    // Each load counts one up; a load that a newer one overtook applies nothing.
    int m_loadRun = 0;
};

} // namespace bovira
