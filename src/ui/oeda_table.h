#pragma once

#include "util/json.h"

#include <QList>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

namespace bovira {

// A herd declaration payload (see data/reports/herd_declaration.h) shown as
// a table: its title, the farm and reference line, one row per age bracket
// with the males, females and total, a total row, the count by sex and the
// notes. The other counts are not shown, so a row's total can be more than
// its males plus females. Used by the reports page and the report page.
class OedaTable : public QWidget
{
    Q_OBJECT
public:
    // What the table shows of a payload, as text.
    struct Row
    {
        QString label;
        QString male;
        QString female;
        QString total;
        bool operator==(const Row &) const = default;
    };
    struct Content
    {
        QString title;
        QString subtitle; // empty when the payload names neither farm nor date
        QList<Row> brackets;
        Row totals;
        QString summary;
        QString notes;
    };

    // Reads a payload as the table shows it: a missing title is the
    // declaration's own; bracket entries that are not objects are skipped,
    // and a "brackets" value that is not a list gives no rows; "totals" that
    // is not an object counts as empty; a missing count is 0.
    static Content contentOf(const Json &payload);

    explicit OedaTable(QWidget *parent = nullptr);

    void setPayload(const Json &payload);
    const Content &content() const { return m_content; }

private:
    void render();

    Content m_content;
    QLabel *m_title;
    QLabel *m_subtitle;
    QGridLayout *m_grid;
    QLabel *m_summary;
    QLabel *m_notes;
};

} // namespace bovira
