#include "finderform.h"
#include "messagebar.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <vector>

namespace {

template <typename Widget>
Widget *createChild(QWidget *parent, const char *objectName, int x, int y, int width, int height)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromUtf8(objectName));
    widget->setGeometry(x, y, width, height);
    return widget;
}

constexpr int formWidth = 660; // the window's working width
constexpr int gap = 2;           // between two widgets that had to move

// The width that shows the widget's text whole: a button's text and its margins (its size hint
// adds a minimum width that the table's "<<" never had), a label's or a check box's size hint.
int neededWidth(QWidget *widget)
{
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        const QStyle *style = button->style();
        return button->fontMetrics().horizontalAdvance(button->text())
                + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
                + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    }
    return widget->sizeHint().width();
}

// A label's size hint for the widest text it will show.
int widestHint(QLabel *label, const QString &widest)
{
    const QString text = label->text();
    label->setText(widest);
    const int width = label->sizeHint().width();
    label->setText(text);
    return width;
}

// One row of widgets in the order of their table places: each keeps its place where it can, moves
// right where its left neighbour grew into it, and the whole row moves left by the least amount
// that makes it end inside the window: first only the widgets after the first three buttons, whose
// places are where the user looks for them, then, where that is not enough, all of them.
struct RowPlace
{
    QWidget *widget;
    int x;     // the table's place
    int width; // the width it needs
};

constexpr size_t keptButtons = 3;

std::vector<int> placeRow(const std::vector<RowPlace> &row, int shift)
{
    const int buttonShift = std::max(0, shift - row.back().x);
    std::vector<int> xs;
    int right = 0;
    for (const RowPlace &place : row) {
        const int moved = xs.size() < keptButtons ? buttonShift : std::min(shift, place.x);
        const int x = std::max(place.x - moved, xs.empty() ? 0 : right + gap);
        xs.push_back(x);
        right = x + place.width;
    }
    return xs;
}

int rowEnd(const std::vector<RowPlace> &row, int shift)
{
    const std::vector<int> xs = placeRow(row, shift);
    return xs.back() + row.back().width;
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
    watchcheckbox = createChild<QCheckBox>(centralWidget, "watchcheckbox", 100, 500, 81, 17);
    watchcheckbox->setChecked(false);
    fixlabel2 = createChild<QLabel>(centralWidget, "fixlabel2", 630, 500, 21, 16);
    timelabel = createChild<QLabel>(centralWidget, "timelabel", 580, 500, 46, 16);
    timelabel->setLayoutDirection(Qt::RightToLeft);
    timelabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QString::fromUtf8("menuBar"));
    menuBar->setGeometry(0, 0, 660, 21);
    window->setMenuBar(menuBar);

    statusBar = new MessageBar(window); // long messages cut in the middle, whole as its tool tip
    statusBar->setObjectName(QString::fromUtf8("statusBar"));
    window->setStatusBar(statusBar);

    setTexts(window);
    fitTexts();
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
    watchcheckbox->setText(text("watch"));
    fixlabel2->setText(text("ms"));
    timelabel->setText(text("0"));
}

void FinderForm::fitTexts()
{
    // Heights: the labels' 12-point text is taller than their 16 pixels; each grows about its
    // middle.
    for (QWidget *widget : {static_cast<QWidget *>(fixlabel), static_cast<QWidget *>(countlabel),
                            static_cast<QWidget *>(notelabel), static_cast<QWidget *>(ontopcheckbox),
                            static_cast<QWidget *>(fixlabel2), static_cast<QWidget *>(timelabel),
                            static_cast<QWidget *>(takeButton), static_cast<QWidget *>(findButton),
                            static_cast<QWidget *>(resizeButton), static_cast<QWidget *>(debugsaveButton),
                            static_cast<QWidget *>(debugloadButton), static_cast<QWidget *>(onscreencheckbox),
                            static_cast<QWidget *>(watchcheckbox)}) {
        const int height = std::max(widget->height(), widget->sizeHint().height());
        const int middle = widget->y() + widget->height() / 2;
        widget->setGeometry(widget->x(), std::max(0, middle - height / 2), widget->width(), height);
    }

    const auto width = [](QWidget *widget) { return std::max(widget->width(), neededWidth(widget)); };
    const int countWidth = std::max(countlabel->width(), widestHint(countlabel, QStringLiteral("99999999")));
    // The note: on one line where the row leaves room for it, else on two, in the same place.
    int noteWidth = width(notelabel);
    const std::vector<RowPlace> common{{takeButton, takeButton->x(), width(takeButton)},
                                       {findButton, findButton->x(), width(findButton)},
                                       {resizeButton, resizeButton->x(), width(resizeButton)},
                                       {fixlabel, fixlabel->x(), width(fixlabel)},
                                       {countlabel, countlabel->x(), countWidth}};
    const auto normalRow = [&](int note) {
        std::vector<RowPlace> row = common;
        row.push_back({notelabel, notelabel->x(), note});
        row.push_back({ontopcheckbox, ontopcheckbox->x(), width(ontopcheckbox)});
        return row;
    };
    std::vector<RowPlace> debugRow = common;
    debugRow.push_back({debugsaveButton, debugsaveButton->x(), width(debugsaveButton)});
    debugRow.push_back({debugloadButton, debugloadButton->x(), width(debugloadButton)});
    debugRow.push_back({ontopcheckbox, ontopcheckbox->x(), width(ontopcheckbox)});

    if (rowEnd(normalRow(noteWidth), takeButton->x()) > formWidth) {
        const QString text = notelabel->text();
        const qsizetype middle = text.size() / 2;
        qsizetype split = text.lastIndexOf(QLatin1Char(' '), middle);
        const qsizetype after = text.indexOf(QLatin1Char(' '), middle);
        if (split < 0 || (after >= 0 && after - middle < middle - split))
            split = after;
        if (split > 0) {
            const QFontMetrics metrics = notelabel->fontMetrics();
            noteWidth = std::max(metrics.horizontalAdvance(text.left(split)),
                                 metrics.horizontalAdvance(text.mid(split + 1)))
                    + notelabel->sizeHint().width() - metrics.horizontalAdvance(text);
            notelabel->setWordWrap(true);
            const int height = notelabel->heightForWidth(noteWidth);
            const int middleY = notelabel->y() + notelabel->height() / 2;
            notelabel->setGeometry(notelabel->x(), std::max(0, middleY - height / 2), noteWidth, height);
        }
    }

    // The least shift to the left that fits both rows; the check box, in both, takes the place
    // further right.
    const std::vector<RowPlace> rowNormal = normalRow(noteWidth);
    int shift = 0;
    // (A shift beyond the last widget's place moves the first buttons too, by the excess.)
    const int largestShift = ontopcheckbox->x() + takeButton->x();
    while (shift < largestShift
           && std::max(rowEnd(rowNormal, shift), rowEnd(debugRow, shift)) > formWidth)
        ++shift;
    const std::vector<int> normalXs = placeRow(rowNormal, shift);
    const std::vector<int> debugXs = placeRow(debugRow, shift);
    for (size_t k = 0; k < debugRow.size(); ++k) {
        QWidget *widget = debugRow[k].widget;
        const int x = widget == ontopcheckbox ? std::max(debugXs[k], normalXs.back()) : debugXs[k];
        widget->setGeometry(x, widget->y(), debugRow[k].width, widget->height());
    }
    notelabel->setGeometry(normalXs[common.size()], notelabel->y(), noteWidth, notelabel->height());

    // "onScreen" stands alone under the picture: it grows to the right.
    onscreencheckbox->setGeometry(onscreencheckbox->x(), onscreencheckbox->y(), width(onscreencheckbox),
                                  onscreencheckbox->height());
    // "watch" beside it, 9 pixels to its right.
    watchcheckbox->setGeometry(onscreencheckbox->x() + onscreencheckbox->width() + 9, watchcheckbox->y(),
                               width(watchcheckbox), watchcheckbox->height());

    // The time grows to the left from its right edge, next to "ms".
    const int timeWidth = std::max(timelabel->width(), widestHint(timelabel, QStringLiteral("9999999")));
    const int timeRight = timelabel->x() + timelabel->width();
    timelabel->setGeometry(timeRight - timeWidth, timelabel->y(), timeWidth, timelabel->height());
    fixlabel2->setGeometry(fixlabel2->x(), fixlabel2->y(), std::max(fixlabel2->width(), width(fixlabel2)),
                           fixlabel2->height());
}
