#include "ui/widgets/dialog_result.h"

#include <QCoroSignal>
#include <QDialog>

namespace bovira {

namespace {

// Announces once how a dialog ended: its finished() code, or Rejected when
// it is destroyed before it finished. It lives in the awaiting frame, so the
// wait ends even when the dialog does not outlive it.
class DialogEnd : public QObject
{
    Q_OBJECT
public:
    explicit DialogEnd(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, &DialogEnd::end);
        connect(dialog, &QObject::destroyed, this, [this] { end(QDialog::Rejected); });
    }

Q_SIGNALS:
    void ended(int result);

private:
    void end(int result)
    {
        if (m_ended)
            return;
        m_ended = true;
        Q_EMIT ended(result);
    }

    bool m_ended = false;
};

} // namespace

QCoro::Task<int> openDialog(QDialog *dialog)
{
    DialogEnd end(dialog);
    dialog->open();
    const std::optional<int> result = co_await qCoro(&end, &DialogEnd::ended);
    co_return result.value_or(int(QDialog::Rejected));
}

} // namespace bovira

#include "dialog_result.moc"
