#pragma once

#include "data/db/tables/farms.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace bovira {

class ActionButton;
class Card;
class LanguageSelector;
class SegmentedChoice;
class ServiceContainer;
class SnackBar;
class Spinner;

// The account's preferences on this computer: theme, interface language
// (also kept on the server), visual-tag ear, the farms with a way to create
// another, and the scale settings of the chute page. Every change applies
// and is stored at once.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    // Where the page leads; its host builds and shows the other pages.
    struct Actions
    {
        // "Backup": the backup page.
        std::function<void()> openBackup;
        // "Criar fazenda": the form of a new farm. `notice` shows its
        // messages on this page; `closed` runs once it is gone, created or
        // left.
        std::function<void(std::function<void(const QString &)> notice, std::function<void()> closed)>
            openCreateFarm;
    };

    SettingsPage(ServiceContainer &services, Actions actions, QWidget *parent = nullptr);

    // A weight with no decimals when whole, else with one ("15", "12.5").
    static QString formatKg(double kg);

    bool isLoading() const { return m_loading; }
    bool isSavingLanguage() const { return m_savingLanguage; }
    QString theme() const { return m_theme; }
    QString language() const { return m_language; }
    QString visualEar() const { return m_ear; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    SnackBar *snackBar() const { return m_snackBar; }

Q_SIGNALS:
    // The back button: the page is done.
    void closeRequested();
    // A load of everything the page shows has finished.
    void loaded();
    // A language choice was saved, or failed to be, on the server.
    void languageSaveFinished();

private:
    QCoro::Task<> load();
    void setTheme(const QString &value);
    QCoro::Task<> setLanguage(QString code);
    void setVisualEar(const QString &value);
    void setScaleAutoFill(bool on);
    void setScaleMinFilter(bool on);
    void setScaleAutoConnect(bool on);
    void saveScaleMinKg();
    void openCreateFarm();
    // Runs a store of a preference; a store that cannot be written is told
    // in the snack bar.
    template <typename Store>
    void store(Store &&write);

    // The parts of the page, from the top.
    QWidget *buildAppBar();
    Card *buildThemeCard();
    Card *buildLanguageCard();
    Card *buildVisualTagCard();
    Card *buildFarmsCard();
    Card *buildScaleCard();
    Card *buildUpdatesCard();
    QWidget *buildMinKgRow();
    // The way to the backup page.
    Card *buildBackupCard();
    QScrollArea *buildBody(const QList<Card *> &cards);
    void connectControls();

    void retranslate();
    void render();
    void renderFarms();

    ServiceContainer &m_services;
    Actions m_actions;

    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    Spinner *m_loadingSpinner = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_intro = nullptr;
    QLabel *m_themeTitle = nullptr;
    QLabel *m_themeDescription = nullptr;
    SegmentedChoice *m_themeChoice = nullptr;
    QLabel *m_languageTitle = nullptr;
    QLabel *m_languageDescription = nullptr;
    LanguageSelector *m_languageSelector = nullptr;
    QLabel *m_earTitle = nullptr;
    SegmentedChoice *m_earChoice = nullptr;
    QLabel *m_farmsTitle = nullptr;
    QVBoxLayout *m_farmLines = nullptr;
    ActionButton *m_createFarm = nullptr;
    QCheckBox *m_autoFillSwitch = nullptr;
    QCheckBox *m_minFilterSwitch = nullptr;
    QLabel *m_minFilterSubtitle = nullptr;
    QWidget *m_minKgRow = nullptr;
    QLineEdit *m_minKgField = nullptr;
    ActionButton *m_saveMinKg = nullptr;
    QCheckBox *m_autoConnectSwitch = nullptr;
    QLabel *m_backupTitle = nullptr;
    ActionButton *m_backupButton = nullptr;
    SnackBar *m_snackBar = nullptr;
    QLabel *m_updatesTitle = nullptr;
    QLabel *m_installedVersion = nullptr;
    QLabel *m_updatesDescription = nullptr;
    std::optional<QString> m_installedLabel;

    QList<db::FarmRow> m_farms;
    bool m_loading = true;
    QString m_ear;
    QString m_theme;
    QString m_language;
    bool m_savingLanguage = false;
    bool m_minFilterOn = true;
    double m_minKg = 15.0;
    bool m_autoFill = true;
    bool m_autoConnect = true;
    // Only the latest of overlapping loads is taken.
    int m_loadRun = 0;
};

} // namespace bovira
