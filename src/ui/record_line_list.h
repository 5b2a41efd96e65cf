#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QString>

namespace bovira {

// One line of a short record list: a bold title, a muted line under it, an
// optional text at the end (an amount) and an optional text button after it
// (an action on that record).
struct RecordLine
{
    QString id;
    QString title;
    QString subtitle;
    QString trailing;
    QString action;
    bool operator==(const RecordLine &) const = default;
};

class RecordLineModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SubtitleRole,
        TrailingRole,
        ActionRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setLines(QList<RecordLine> lines);
    const QList<RecordLine> &lines() const { return m_lines; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<RecordLine> m_lines;
};

// The lines of a RecordLineModel painted one under another, each with a
// rule under it, as tall as all its lines (the page around it scrolls).
// A click on a line's action button, or Enter on the current line, asks for
// that line's action.
class RecordLineList : public QListView
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 60;
    static constexpr int kInset = 4;

    explicit RecordLineList(const char *objectName, QWidget *parent = nullptr);

    RecordLineModel *lines() const { return m_model; }
    void setLines(QList<RecordLine> lines);

    // Where the action button of `row` is, in the viewport; empty when the
    // line has no action.
    QRect actionRect(int row) const;

Q_SIGNALS:
    void actionTriggered(int row, const QString &id);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    RecordLineModel *m_model;
    int m_pressedAction = -1;
};

} // namespace bovira
