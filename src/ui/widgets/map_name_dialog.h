#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

namespace bovira {

// The name of a new map object: one field "Nome" with a hint, empty and
// focused; "Salvar" or Enter closes it with the text trimmed, "Cancelar"
// without an answer. Portuguese only.
class MapNameDialog : public QDialog
{
    Q_OBJECT
public:
    MapNameDialog(const QString &title, const QString &hint, QWidget *parent = nullptr);

    // The trimmed text (possibly empty).
    QString name() const;
    QLineEdit *field() const { return m_field; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_field;
};

// Asks the name over `parent`: the trimmed text, possibly empty, or none
// when cancelled or dismissed (or the parent went away).
QCoro::Task<std::optional<QString>> askMapObjectName(QWidget *parent, QString hint, QString title);

} // namespace bovira
