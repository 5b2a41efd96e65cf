#pragma once

#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <functional>

class QBoxLayout;
class QLabel;

namespace bovira {

class ServiceContainer;

// A tappable card with a title and a subtitle.
class ActionCard : public QPushButton
{
    Q_OBJECT
public:
    static constexpr int kWidth = 260;

    ActionCard(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
};

// The first page of the farm: the farms in one line, two counts and the
// shortcuts to the other pages. Portuguese only.
class DashboardPage : public QWidget
{
    Q_OBJECT
public:
    // What the shortcuts open.
    struct Actions
    {
        std::function<void()> openHerd;
        std::function<void()> openMap;
        std::function<void()> openChute;
        std::function<void()> addAnimal;
        std::function<void()> openFinance;
    };

    // Counts side by side only when wider than this.
    static constexpr int kSideBySideAbove = 700;

    DashboardPage(ServiceContainer &services, Actions actions, QWidget *parent = nullptr);

    // Reads the counts again from the open database.
    void refresh();

    QString farmSummary() const;
    qint64 activeCattle() const { return m_activeCattle; }
    qsizetype farmCount() const { return m_farmCount; }
    bool countsSideBySide() const;

Q_SIGNALS:
    void snackBarRequested(const QString &text, std::chrono::milliseconds duration);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeCounts();

    ServiceContainer &m_services;
    Actions m_actions;
    QWidget *m_content;
    QLabel *m_summary;
    QLabel *m_cattleValue;
    QLabel *m_farmsValue;
    QBoxLayout *m_counts;
    qint64 m_activeCattle = 0;
    qsizetype m_farmCount = 0;
};

} // namespace bovira
