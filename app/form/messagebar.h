#ifndef VANDOFINDER_MESSAGEBAR_H
#define VANDOFINDER_MESSAGEBAR_H

#include <QStatusBar>

// The window's status bar: a message wider than the bar is shown cut in the middle ("...") rather
// than at the bar's edge, so that its start and its end (where the reason stands) stay in view, and
// the whole message is the bar's tool tip. currentMessage() stays the whole message.
class MessageBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit MessageBar(QWidget *parent = nullptr);

    // The text that the bar shows for its current message at its current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect messageArea() const;
};

#endif
