#ifndef VANDOFINDER_FINDERFORM_H
#define VANDOFINDER_FINDERFORM_H

class QCheckBox;
class QLabel;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QWidget;

// The window's child widgets at their fixed positions. The record only points to them: the
// widgets belong to the window through Qt's parent chain.
struct FinderForm
{
    QWidget *centralWidget = nullptr;
    QPushButton *takeButton = nullptr;
    QPushButton *findButton = nullptr;
    QLabel *screenlabel = nullptr;
    QPushButton *resizeButton = nullptr;
    QPushButton *debugsaveButton = nullptr;
    QPushButton *debugloadButton = nullptr;
    QLabel *fixlabel = nullptr;
    QLabel *countlabel = nullptr;
    QLabel *notelabel = nullptr;
    QCheckBox *ontopcheckbox = nullptr;
    QCheckBox *onscreencheckbox = nullptr;
    QCheckBox *watchcheckbox = nullptr;
    QLabel *fixlabel2 = nullptr;
    QLabel *timelabel = nullptr;
    QMenuBar *menuBar = nullptr;
    QStatusBar *statusBar = nullptr;

    // Builds the widgets on the window, sets their texts and binds the window's slots by name.
    void setUp(QMainWindow *window);
    void setTexts(QMainWindow *window);
    // Widens the widgets whose texts do not fit at the table's sizes with the fonts in use (the
    // count for up to eight digits, the time for up to seven), keeping their places as far as
    // the width of the window allows and nothing overlapping.
    void fitTexts();
};

#endif
