#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace bovira {

class AppLocalizations;
class Spinner;

// The interface language chooser of the account pages: a globe, a caption
// and the three languages, valued "pt-BR", "en" and "es".
class LanguageSelector : public QWidget
{
    Q_OBJECT
public:
    explicit LanguageSelector(QWidget *parent = nullptr);

    // Texts in the catalogue's language.
    void retranslate(const AppLocalizations &texts);
    // Shows the language with this (normalised) code without announcing it.
    void setValue(const QString &code);
    QString value() const;
    QComboBox *comboBox() const { return m_combo; }
    // Busy while the choice is being saved: the list is disabled and a small
    // spinner takes the globe's place.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    // The user chose a language.
    void languageChosen(const QString &code);

private:
    QLabel *m_globe;
    Spinner *m_spinner;
    QLabel *m_caption;
    QComboBox *m_combo;
    bool m_busy = false;
};

} // namespace bovira
