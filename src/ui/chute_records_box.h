#pragma once

#include <QFrame>

class QLabel;
class QTableView;

namespace bovira {

namespace brete {
class ChuteWorkState;
}

class AppLocalizations;
class ChuteRecordsModel;

// The chute work page's table of the animals that passed in the session,
// coloured by their separation groups. In separation mode a tap on a row
// puts its animal in the active group (writable sessions only). The table is
// as wide as its columns and as tall as its rows, up to a dozen.
class ChuteRecordsBox : public QFrame
{
    Q_OBJECT
public:
    explicit ChuteRecordsBox(brete::ChuteWorkState &state, QWidget *parent = nullptr);

    // The herd codes' labels follow this catalogue's language.
    void setLocalizations(const AppLocalizations &localizations);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void fitTable();

    brete::ChuteWorkState &m_state;
    ChuteRecordsModel *m_model;
    QLabel *m_title = nullptr;
    QLabel *m_empty = nullptr;
    QTableView *m_table = nullptr;
};

} // namespace bovira
