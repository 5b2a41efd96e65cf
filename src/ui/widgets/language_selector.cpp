/*
 * Builds a combo box whose entries carry a language code as item data and get their visible text
 * later, from retranslate. A choice by the user leaves as languageChosen with that code, while
 * setValue moves the selection silently, so that a value set by the program is not announced as a
 * choice. setBusy swaps globe and spinner and locks the list.
 */
#include "ui/widgets/language_selector.h"

#include "l10n/app_localizations.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/spinner.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace bovira {

LanguageSelector::LanguageSelector(QWidget *parent)
    : QWidget(parent)
    , m_globe(new IconLabel(QStringLiteral("language"), ThemeColor::Muted, 20))
    , m_spinner(new Spinner(20))
    , m_caption(new QLabel)
    , m_combo(new ElidedComboBox)
{
    setObjectName(QStringLiteral("languageSelector"));
    m_combo->setObjectName(QStringLiteral("language"));
    m_caption->setTextFormat(Qt::PlainText);
    // The order matters: retranslate writes its texts to indexes 0, 1 and 2, so a code added or
    // moved here needs the same change there.
    for (const char *code : {"pt-BR", "en", "es"})
        m_combo->addItem(QString(), QString::fromLatin1(code));

    m_globe->setObjectName(QStringLiteral("languageGlobe"));
    m_spinner->setObjectName(QStringLiteral("languageSpinner"));
    m_spinner->hide();
    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(m_globe);
    head->addWidget(m_spinner);
    head->addWidget(m_caption, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(head);
    layout->addWidget(m_combo);

    // activated comes from user interaction alone, and also when the entry already shown is picked
    // again.
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        const QString code = m_combo->itemData(index).toString();
        if (!code.isEmpty())
            Q_EMIT languageChosen(code);
    });
}

void LanguageSelector::retranslate(const AppLocalizations &texts)
{
    m_caption->setText(texts.interfaceLanguage());
    m_combo->setItemText(0, texts.languagePortuguese());
    m_combo->setItemText(1, texts.languageEnglish());
    m_combo->setItemText(2, texts.languageSpanish());
}

void LanguageSelector::setValue(const QString &code)
{
    const QSignalBlocker quiet(m_combo);
    // A code not in the list gives index -1: nothing is selected and value() returns an empty
    // string.
    m_combo->setCurrentIndex(m_combo->findData(code));
}

void LanguageSelector::setBusy(bool busy)
{
    m_busy = busy;
    m_globe->setVisible(!busy);
    m_spinner->setVisible(busy);
    m_combo->setEnabled(!busy);
}

QString LanguageSelector::value() const
{
    return m_combo->currentData().toString();
}

} // namespace bovira
