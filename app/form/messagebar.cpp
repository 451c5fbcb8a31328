/*
 * Paints the status message itself, shortened to the room between the margins, and keeps the tool
 * tip in step with each message change. Without a message, painting is left to QStatusBar.
 */
#include "messagebar.h"

#include <QPainter>
#include <QStyle>

MessageBar::MessageBar(QWidget *parent) : QStatusBar(parent)
{
    connect(this, &QStatusBar::messageChanged, this, [this](const QString &message) {
        setToolTip(message);
        update();
    });
}

QRect MessageBar::messageArea() const
{
    const int margin = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
    const int grip = isSizeGripEnabled() ? style()->pixelMetric(QStyle::PM_SizeGripSize, nullptr, this) : 0;
    // A style may return -1 for the spacing, hence the minimum of 2, which leaves 4 pixels at each
    // side.
    return rect().adjusted(qMax(margin, 2) + 2, 0, -(qMax(margin, 2) + 2 + grip), 0);
}

QString MessageBar::shownText() const
{
    // In a very narrow bar the margins exceed the width.
    return fontMetrics().elidedText(currentMessage(), Qt::ElideMiddle, qMax(0, messageArea().width()));
}

void MessageBar::paintEvent(QPaintEvent *event)
{
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().windowText().color());
    painter.drawText(messageArea(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
