#include "ui/widgets/language_selector.h"

#include "config/bovira_theme.h"
#include "l10n/app_localizations.h"
#include "ui/widgets/material_icons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace bovira {

LanguageSelector::LanguageSelector(QWidget *parent)
    : QWidget(parent)
    , m_caption(new QLabel)
    , m_combo(new QComboBox)
{
    setObjectName(QStringLiteral("languageSelector"));
    m_combo->setObjectName(QStringLiteral("language"));
    m_caption->setTextFormat(Qt::PlainText);
    for (const char *code : {"pt-BR", "en", "es"})
        m_combo->addItem(QString(), QString::fromLatin1(code));

    auto *globe = new QLabel;
    globe->setPixmap(MaterialIcons::icon(QStringLiteral("language"), BoviraTheme::mutedOf(this), 20).pixmap(20, 20));
    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(globe);
    head->addWidget(m_caption, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(head);
    layout->addWidget(m_combo);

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
    m_combo->setCurrentIndex(m_combo->findData(code));
}

QString LanguageSelector::value() const
{
    return m_combo->currentData().toString();
}

} // namespace bovira
