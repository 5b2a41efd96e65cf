#include "ui/widgets/material_icons.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QResource>

namespace bovira {

namespace {

// Draws the glyph in the theme's colour at the time of painting.
class ThemedIconEngine : public QIconEngine
{
public:
    ThemedIconEngine(QString name, ThemeColor color, ThemeColor checked)
        : m_name(std::move(name))
        , m_color(color)
        , m_checked(checked)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        QColor color = BoviraTheme::color(state == QIcon::On ? m_checked : m_color);
        if (mode == QIcon::Disabled)
            color.setAlphaF(0.38f);
        MaterialIcons::paint(*painter, rect, m_name, color);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, pixmap.rect(), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new ThemedIconEngine(*this); }
    QString key() const override { return QStringLiteral("bovira-themed"); }

private:
    QString m_name;
    ThemeColor m_color;
    ThemeColor m_checked;
};

} // namespace

QString MaterialIcons::family()
{
    static const QString loaded = [] {
        // The system's fonts are listed first: a font added before them loses
        // to the system's own copies of the family, and the WOFF2 one among
        // them is unpacked (Brotli) the first time an icon is drawn.
        QFontDatabase::families();
        // The font is built in uncompressed, so the font engine reads it where
        // it lies instead of from a copy on the heap.
        const QResource resource(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QByteArray data = resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size())
            : resource.uncompressedData();
        const int id = data.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(data);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return loaded;
}

QFont MaterialIcons::font(int pixelSize)
{
    QFont font(family());
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void MaterialIcons::paint(QPainter &painter, const QRect &rect, const QString &name, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(qMin(rect.width(), rect.height())));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, name); // the ligature draws the glyph
    painter.restore();
}

QIcon MaterialIcons::icon(const QString &name, const QColor &color, int pixelSize)
{
    QPixmap pixmap(pixelSize, pixelSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, pixmap.rect(), name, color);
    painter.end();
    return QIcon(pixmap);
}

QIcon MaterialIcons::themedIcon(const QString &name, ThemeColor color)
{
    return themedIcon(name, color, color);
}

QIcon MaterialIcons::themedIcon(const QString &name, ThemeColor color, ThemeColor checked)
{
    return QIcon(new ThemedIconEngine(name, color, checked));
}

IconLabel::IconLabel(QString name, ThemeColor color, int pixelSize, QWidget *parent)
    : QLabel(parent)
    , m_name(std::move(name))
    , m_color(color)
    , m_pixelSize(pixelSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize IconLabel::sizeHint() const
{
    return {m_pixelSize, m_pixelSize};
}

QSize IconLabel::minimumSizeHint() const
{
    return sizeHint();
}

void IconLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect box((width() - m_pixelSize) / 2, (height() - m_pixelSize) / 2, m_pixelSize, m_pixelSize);
    MaterialIcons::paint(painter, box, m_name, BoviraTheme::color(m_color));
}

} // namespace bovira
