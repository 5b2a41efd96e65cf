#pragma once

#include <QFrame>

#include <array>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace bovira {

namespace brete {
class ChuteWorkState;
}

class AppLocalizations;
class ChoiceListModel;

// The chute work page's folding panel "Detalhes do animal": name, sex,
// category, breed, birth date, status, paddock, sire, dam and notes of the
// animal on the chute. It shows the page's state and writes the operator's
// changes to it; its cells stand three, two or one per line as it narrows.
class ChuteDetailsPanel : public QFrame
{
    Q_OBJECT
public:
    explicit ChuteDetailsPanel(brete::ChuteWorkState &state, const AppLocalizations &localizations,
                               QWidget *parent = nullptr);

    // The choices' labels follow this catalogue's language.
    void setLocalizations(const AppLocalizations &localizations);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The fields, made once, when the panel first opens.
    void buildContent();
    void layOut(int columns);
    // The code choices, in the catalogue's language.
    void fillChoices();
    // The farm's animals, offered as sire and dam.
    void fillAnimals();
    void render();

    brete::ChuteWorkState &m_state;
    const AppLocalizations *m_localizations;
    // Set while the panel writes the state's texts into its fields.
    bool m_showing = false;
    int m_columns = 0;
    QToolButton *m_toggle = nullptr;
    QWidget *m_content = nullptr;
    QGridLayout *m_grid = nullptr;
    QList<QWidget *> m_cells;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_birth = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QComboBox *m_sex = nullptr;
    // The code choices, in the order of brete::ChuteChoice.
    std::array<QComboBox *, 6> m_choices{};
    // The farm's animals, offered by the sire and dam choices alike, and the
    // row of each animal's id in them.
    ChoiceListModel *m_animals = nullptr;
};

} // namespace bovira
