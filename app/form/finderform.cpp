#include "finderform.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

namespace {

template <typename Widget>
Widget *createChild(QWidget *parent, const char *objectName, int x, int y, int width, int height)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromUtf8(objectName));
    widget->setGeometry(x, y, width, height);
    return widget;
}

} // namespace

void FinderForm::setUp(QMainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QString::fromUtf8("VandoFinder"));
    window->resize(660, 560);
    window->setContextMenuPolicy(Qt::DefaultContextMenu);
    window->setToolButtonStyle(Qt::ToolButtonIconOnly);
    window->setAnimated(true);
    window->setTabShape(QTabWidget::Rounded);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QString::fromUtf8("centralWidget"));

    takeButton = createChild<QPushButton>(centralWidget, "takeButton", 20, 5, 75, 23);
    findButton = createChild<QPushButton>(centralWidget, "findButton", 110, 5, 75, 23);
    screenlabel = createChild<QLabel>(centralWidget, "screenlabel", 10, 40, 640, 480);
    resizeButton = createChild<QPushButton>(centralWidget, "resizeButton", 200, 5, 31, 23);
    debugsaveButton = createChild<QPushButton>(centralWidget, "debugsaveButton", 430, 5, 75, 23);
    debugloadButton = createChild<QPushButton>(centralWidget, "debugloadButton", 520, 5, 75, 23);

    QFont labelFont;
    labelFont.setPointSize(12);
    fixlabel = createChild<QLabel>(centralWidget, "fixlabel", 250, 10, 91, 16);
    fixlabel->setFont(labelFont);
    countlabel = createChild<QLabel>(centralWidget, "countlabel", 340, 10, 31, 16);
    countlabel->setFont(labelFont);
    notelabel = createChild<QLabel>(centralWidget, "notelabel", 380, 10, 221, 16);
    notelabel->setFont(labelFont);

    ontopcheckbox = createChild<QCheckBox>(centralWidget, "ontopcheckbox", 602, 8, 51, 17);
    ontopcheckbox->setChecked(false);
    onscreencheckbox = createChild<QCheckBox>(centralWidget, "onscreencheckbox", 10, 500, 81, 17);
    onscreencheckbox->setChecked(false);
    fixlabel2 = createChild<QLabel>(centralWidget, "fixlabel2", 630, 500, 21, 16);
    timelabel = createChild<QLabel>(centralWidget, "timelabel", 580, 500, 46, 16);
    timelabel->setLayoutDirection(Qt::RightToLeft);
    timelabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QString::fromUtf8("menuBar"));
    menuBar->setGeometry(0, 0, 660, 21);
    window->setMenuBar(menuBar);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QString::fromUtf8("statusBar"));
    window->setStatusBar(statusBar);

    setTexts(window);
    QMetaObject::connectSlotsByName(window);
}

void FinderForm::setTexts(QMainWindow *window)
{
    auto text = [](const char *source) {
        return QCoreApplication::translate("VandoFinder", source, nullptr);
    };
    window->setWindowTitle(text("VANDO Finder"));
    takeButton->setText(text("Take Screen"));
    findButton->setText(text("Find Objects"));
    screenlabel->setText(text("Label"));
    resizeButton->setText(text("<<"));
    debugsaveButton->setText(text("Save Screen"));
    debugloadButton->setText(text("Load Screen"));
    fixlabel->setText(text("Discovered:"));
    countlabel->setText(text("0"));
    notelabel->setText(text("!!Zoom out as far as possible!!"));
    ontopcheckbox->setText(text("onTop"));
    onscreencheckbox->setText(text("onScreen"));
    fixlabel2->setText(text("ms"));
    timelabel->setText(text("0"));
}
