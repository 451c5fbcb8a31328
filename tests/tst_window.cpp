// The window and its form: construction, the widget table, and the two slots that act on the
// window alone ("onTop" and "<<"), driven by mouse clicks.

#include "windowprobe.h"
#include "scanwatch.h"
#include "form/messagebar.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <tuple>
#include <QStyle>

namespace {

// Builds real VandoFinder windows, and bare forms in a plain QMainWindow, and compares their
// flags, sizes, texts and places with fixed expectations. Where the public interface does not
// reach, a test reads the window through VandoFinderProbe, whose ui() gives the widgets to click,
// fill and measure. The arguments handed to the constructor, normalArgs or debugArgs, pick the
// mode, and the mode decides which widgets are shown. The tests share no window, so their order
// does not matter, while the steps inside a test build on one another.
const Qt::WindowFlags normalHints =
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// The constructor's flags: a title bar with a close button and no minimise or maximise button
// (Qt adds the system menu hint that goes with them).
bool hasNormalFlags(const QWidget &window)
{
    const Qt::WindowFlags flags = window.windowFlags();
    // The first comparison needs the three hints together, so one missing hint fails it.
    // WindowMinMaxButtonsHint is a mask of two bits, and the negation holds when neither of them
    // is set.
    return (flags & normalHints) == normalHints && !(flags & Qt::WindowMinMaxButtonsHint)
            && !(flags & Qt::WindowStaysOnTopHint);
}

// "onTop": stay-on-top alone, which leaves Qt's default decorations of a top-level window.
bool hasOnTopFlags(const QWidget &window)
{
    const Qt::WindowFlags flags = window.windowFlags();
    // Adding the stay-on-top flag to the constructor's flags would not pass: CustomizeWindowHint
    // has to be gone too, as with it Qt shows just the decorations that are asked for.
    return (flags & Qt::WindowStaysOnTopHint) && !(flags & Qt::CustomizeWindowHint);
}


} // namespace

// Qt Test runs the private slots in the order of declaration and calls a slot named like a test
// plus "_data" before it, to fill the rows the test is repeated for. A failed QVERIFY or QCOMPARE
// returns from the running function, so the lines after a check may rely on it.
class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void longMessagesShownWhole();
    void construction_data();
    void construction();
    void formWidgets_data();
    void formWidgets();
    void formTextsShownWhole_data();
    void formTextsShownWhole();
    void formKeepsAnObjectName();
    void eachSlotIsBoundOnce();
    void watchCheckBox();
    void collapse();
    void onTop();
};

void WindowTest::construction_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("normal") << false;
    QTest::newRow("debug") << true;
}

void WindowTest::construction()
{
    QFETCH(bool, debug);
    // The count and the array belong together, like argc and argv: 2 goes with debugArgs and 1
    // with normalArgs.
    VandoFinder window(debug ? 2 : 1, debug ? debugArgs : normalArgs);
    VandoFinderProbe probe(window);
    QCOMPARE(window.objectName(), QString("VandoFinder"));
    // Title and size differ from what the form alone sets (formWidgets expects "VANDO Finder" and
    // 660 x 560), so the constructor has to change both after the form is set up.
    QCOMPARE(window.windowTitle(), QString("VANDO Finder build 13-11-23"));
    QCOMPARE(window.size(), QSize(100, 50));
    QVERIFY(hasNormalFlags(window));
    QVERIFY(window.isWindow());
    QCOMPARE(probe.debugMode(), debug);

    const FinderForm &ui = probe.ui();
    // The window is not shown in this test, so isVisible() would be false for its children
    // whatever their state. isHidden() tells whether the widget itself was hidden.
    QVERIFY(ui.findButton->isHidden());
    QVERIFY(ui.screenlabel->isHidden());
    QVERIFY(ui.screenlabel->text().isEmpty());
    // The note and the two debug buttons take turns: in the form's table the note covers x 380 to
    // 600, and the buttons start at 430 and 520 in the same row.
    QCOMPARE(ui.notelabel->isHidden(), debug);
    QCOMPARE(ui.debugsaveButton->isHidden(), !debug);
    QCOMPARE(ui.debugloadButton->isHidden(), !debug);
    QCOMPARE(ui.fixlabel2->isHidden(), !debug);
    QCOMPARE(ui.timelabel->isHidden(), !debug);
    // The casts give the list one element type; the range-for cannot deduce one from pointers to
    // different widget classes.
    for (QWidget *shown : {static_cast<QWidget *>(ui.takeButton), static_cast<QWidget *>(ui.resizeButton),
                           static_cast<QWidget *>(ui.fixlabel), static_cast<QWidget *>(ui.countlabel),
                           static_cast<QWidget *>(ui.ontopcheckbox),
                           static_cast<QWidget *>(ui.onscreencheckbox), static_cast<QWidget *>(ui.watchcheckbox)})
        QVERIFY2(!shown->isHidden(), qPrintable(shown->objectName()));
    QVERIFY(!ui.watchcheckbox->isChecked());

    QCOMPARE(probe.signatureCount(), Signatures::signatureCount);
    QCOMPARE(probe.scanMargin(), Signatures::scanMargin);
    QCOMPARE(probe.bufferWidth(), 0);
    QCOMPARE(probe.bufferHeight(), 0);
    QVERIFY(probe.screenPixmap().isNull());
    QVERIFY(probe.screenImage().isNull());
    // The window's signatures must equal the built-in table field by field. A field added to
    // ObjectSignature or PixelTest is not compared until it is added here.
    for (int k = 0; k < probe.signatureCount(); ++k) {
        const ObjectSignature &copy = probe.signatures()[k];
        const ObjectSignature &original = Signatures::table[k];
        QCOMPARE(QByteArray(copy.name), QByteArray(original.name));
        QCOMPARE(copy.testCount, original.testCount);
        QCOMPARE(copy.requiredHits, original.requiredHits);
        QCOMPARE(copy.markColor, original.markColor);
        QCOMPARE(copy.markStyle, original.markStyle);
        // Both test counts were found equal above, so t stays within the count of either
        // signature.
        for (int t = 0; t < copy.testCount; ++t) {
            const PixelTest &a = copy.tests[t];
            const PixelTest &b = original.tests[t];
            // The two ties must list the same members in the same order, as the tuples are
            // compared position by position.
            QCOMPARE(std::tie(a.redMin, a.redMax, a.greenMin, a.greenMax, a.blueMin, a.blueMax, a.dx, a.dy, a.exclude),
                     std::tie(b.redMin, b.redMax, b.greenMin, b.greenMax, b.blueMin, b.blueMax, b.dx, b.dy, b.exclude));
        }
    }
}

void WindowTest::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("largeFont");

    // The name serves twice: as the row's tag in the test output and as the object name
    // formWidgets() looks the widget up by.
    auto row = [](const char *name, const char *className, QRect geometry, const char *text,
                  bool largeFont = false) {
        QTest::newRow(name) << QString(name) << QByteArray(className) << geometry << QString(text)
                            << largeFont;
    };
    row("takeButton", "QPushButton", QRect(20, 5, 75, 23), "Take Screen");
    row("findButton", "QPushButton", QRect(110, 5, 75, 23), "Find Objects");
    // The picture reaches from y 40 to 519, so the widgets at y 500 lie over its lower edge. The
    // overlap check in formTextsShownWhole() leaves it out for that reason.
    row("screenlabel", "QLabel", QRect(10, 40, 640, 480), "Label");
    row("resizeButton", "QPushButton", QRect(200, 5, 31, 23), "<<");
    row("debugsaveButton", "QPushButton", QRect(430, 5, 75, 23), "Save Screen");
    row("debugloadButton", "QPushButton", QRect(520, 5, 75, 23), "Load Screen");
    row("fixlabel", "QLabel", QRect(250, 10, 91, 16), "Discovered:", true);
    row("countlabel", "QLabel", QRect(340, 10, 31, 16), "0", true);
    row("notelabel", "QLabel", QRect(380, 10, 221, 16), "!!Zoom out as far as possible!!", true);
    row("ontopcheckbox", "QCheckBox", QRect(602, 8, 51, 17), "onTop");
    row("onscreencheckbox", "QCheckBox", QRect(10, 500, 81, 17), "onScreen");
    row("watchcheckbox", "QCheckBox", QRect(100, 500, 81, 17), "watch");
    row("fixlabel2", "QLabel", QRect(630, 500, 21, 16), "ms");
    row("timelabel", "QLabel", QRect(580, 500, 46, 16), "0");
}

void WindowTest::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, largeFont);

    // A plain QMainWindow shows what setUp() does by itself: nothing is hidden yet, and the
    // picture label still has its "Label" text, which the VandoFinder constructor leaves empty.
    QMainWindow window;
    FinderForm form;
    form.setUp(&window);
    QCOMPARE(window.size(), QSize(660, 560));
    QCOMPARE(window.windowTitle(), QString("VANDO Finder"));
    QCOMPARE(window.centralWidget(), form.centralWidget);
    QCOMPARE(form.centralWidget->objectName(), QString("centralWidget"));
    // QMainWindow::menuBar() and statusBar() create a bar when there is none, so a non-null result
    // would prove nothing. Comparing the pointers shows that the form's own bars are installed.
    QCOMPARE(window.menuBar(), form.menuBar);
    QCOMPARE(form.menuBar->objectName(), QString("menuBar"));
    QCOMPARE(form.menuBar->geometry(), QRect(0, 0, 660, 21));
    QVERIFY(form.menuBar->actions().isEmpty());
    QCOMPARE(window.statusBar(), form.statusBar);
    QCOMPARE(form.statusBar->objectName(), QString("statusBar"));

    // The search does not descend, so a widget nested deeper in the central widget counts as not
    // found.
    QWidget *widget = form.centralWidget->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(widget);
    QCOMPARE(QByteArray(widget->metaObject()->className()), className);
    // The table's place, or near it where a text needs more room with the fonts in use (a note
    // that the row has no room for goes on two lines, narrower).
    const QRect place = widget->geometry();
    // Null for buttons and check boxes, so the wrapping exception below is for labels alone, and
    // it relaxes the width but not the height.
    const auto *label = qobject_cast<QLabel *>(widget);
    const bool wrapped = label && label->wordWrap();
    // The centre is compared rather than the top, so a widget may grow in height around its line.
    // For countlabel, expected at 340,10 with 31 x 16, this accepts x from 300 to 380, a width of
    // 31 or more and a centre y from 16 to 18.
    QVERIFY2((place.width() >= geometry.width() || wrapped) && place.height() >= geometry.height()
                     && qAbs(place.x() - geometry.x()) <= 40
                     && qAbs(place.center().y() - geometry.center().y()) <= 1,
             qPrintable(QString("%1,%2 %3x%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())));
    // The picture label gets none of this slack, as its size does not follow from a text.
    if (name == "screenlabel")
        QCOMPARE(place, geometry);
    QVERIFY(!widget->isHidden());
    // QAbstractButton takes in push buttons and check boxes. What is left is a QLabel, as the
    // table names no other class and the class name was compared above, so the cast in the else
    // branch is not null.
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        QCOMPARE(button->text(), text);
        QVERIFY(button->shortcut().isEmpty()); // no mnemonic
    } else {
        QCOMPARE(qobject_cast<QLabel *>(widget)->text(), text);
    }
    if (largeFont) {
        QCOMPARE(widget->font().pointSize(), 12);
        // The mask records which font attributes were set explicitly. With the size alone in it,
        // family and weight keep following the application's font.
        QCOMPARE(widget->font().resolveMask(), uint(QFont::SizeResolved));
    } else {
        QVERIFY(!widget->testAttribute(Qt::WA_SetFont));
    }
    if (name == "timelabel") {
        QCOMPARE(widget->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(int(qobject_cast<QLabel *>(widget)->alignment()), 0x82);
    }
    if (auto *box = qobject_cast<QCheckBox *>(widget))
        QVERIFY(!box->isChecked());
}

void WindowTest::formTextsShownWhole_data()
{
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("count");
    // Two modes by nine counts make 18 rows, with the counts covering each length from one to
    // eight digits.
    for (const bool debug : {false, true}) {
        for (const char *count : {"0", "7", "42", "158", "1588", "83640", "836405", "8364050", "99999999"})
            QTest::addRow("%s, %s hits", debug ? "debug" : "normal", count) << debug << QString(count);
    }
}

// Every text of the form is shown whole with the platform's default font, the count of hits up to
// eight digits and the milliseconds up to seven: each shown widget is wide and high enough for its
// text, lies inside the window's working width, and overlaps no other (but the picture, which the
// time lies over by design).
void WindowTest::formTextsShownWhole()
{
    QFETCH(bool, debug);
    QFETCH(QString, count);
    VandoFinder window(debug ? 2 : 1, debug ? debugArgs : normalArgs);
    const FinderForm &ui = VandoFinderProbe(window).ui();
    // The places are read below without a turn of the event loop, so the room for these texts has
    // to be there as soon as they are set.
    ui.countlabel->setText(count);
    ui.timelabel->setText("9999999");
    ui.findButton->show(); // as after a capture

    QList<QWidget *> shown;
    // Widgets hidden in the current mode are skipped, since they may share their place with shown
    // ones.
    for (QWidget *widget : ui.centralWidget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (widget->isHidden() || widget == ui.screenlabel)
            continue;
        shown.append(widget);
        const QString name = widget->objectName();
        const QRect place = widget->geometry();
        // 660 is the form's full width; the window itself is still collapsed to 100 x 50, so its
        // own width cannot serve as the limit. right() is the last column inside, so a widget
        // ending flush with the edge has 659 and passes.
        QVERIFY2(place.left() >= 0 && place.right() < 660 && place.top() >= 0, qPrintable(name));
        // Check boxes are no QPushButton and go to the last branch, where the size hint also
        // counts the box beside the text.
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            // The text and the style's margins; a button's size hint adds a minimum width.
            const int needed = button->fontMetrics().horizontalAdvance(button->text())
                    + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
                    + 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            QVERIFY2(place.width() >= needed, qPrintable(QString("%1: %2 < %3").arg(name).arg(place.width()).arg(needed)));
            QVERIFY2(place.height() >= button->sizeHint().height(), qPrintable(name));
        } else if (auto *label = qobject_cast<QLabel *>(widget); label && label->wordWrap()) {
            const QStringList words = label->text().split(' ');
            // Wrapping breaks between words, so a single word wider than the label would be cut
            // however high the label is.
            for (const QString &word : words)
                QVERIFY2(label->fontMetrics().horizontalAdvance(word) <= place.width(), qPrintable(word));
            QVERIFY2(label->heightForWidth(place.width()) <= place.height(), qPrintable(name));
        } else {
            const QSize hint = widget->sizeHint();
            QVERIFY2(place.width() >= hint.width() && place.height() >= hint.height(),
                     qPrintable(QString("%1: %2 x %3 < hint %4 x %5").arg(name).arg(place.width())
                                        .arg(place.height()).arg(hint.width()).arg(hint.height())));
        }
    }
    for (QWidget *one : shown) {
        for (QWidget *other : shown) {
            // Rectangles that share one column already intersect. The places in the form's table
            // would fail here: fixlabel covers x 250 to 340 and countlabel starts at 340, so the
            // form has to set them apart.
            QVERIFY2(one == other || !one->geometry().intersects(other->geometry()),
                     qPrintable(one->objectName() + " overlaps " + other->objectName()));
        }
    }
}

void WindowTest::formKeepsAnObjectName()
{
    QMainWindow window;
    // The name is given before setUp(), which therefore may not overwrite a name that is already
    // there.
    window.setObjectName("customName");
    FinderForm form;
    form.setUp(&window);
    QCOMPARE(window.objectName(), QString("customName"));
}

void WindowTest::eachSlotIsBoundOnce()
{
    VandoFinder window(1, normalArgs);
    const FinderForm &ui = VandoFinderProbe(window).ui();
    // disconnect() looks a connection up by these signature strings, so a slot that is renamed or
    // never connected to its widget makes it return false. The slot's string is also the failure
    // message.
    const QList<QPair<QObject *, const char *>> bindings = {
        {ui.takeButton, SLOT(on_takeButton_clicked())},
        {ui.resizeButton, SLOT(on_resizeButton_clicked())},
        {ui.debugloadButton, SLOT(on_debugloadButton_clicked())},
        {ui.findButton, SLOT(on_findButton_clicked())},
        {ui.debugsaveButton, SLOT(on_debugsaveButton_clicked())},
        {ui.ontopcheckbox, SLOT(on_ontopcheckbox_clicked())},
        {ui.onscreencheckbox, SLOT(on_onscreencheckbox_clicked())},
        {ui.watchcheckbox, SLOT(on_watchcheckbox_clicked())},
    };
    for (const auto &[sender, slot] : bindings) {
        // Exactly one connection: the first disconnect removes it, the second finds none.
        QVERIFY2(QObject::disconnect(sender, SIGNAL(clicked()), &window, slot), slot);
        QVERIFY2(!QObject::disconnect(sender, SIGNAL(clicked()), &window, slot), slot);
    }
}

// "watch" turns the loop on and off; meanwhile the buttons' work is refused, and a round that cannot
// grab (there is no screen to grab here) says so in the status bar while the loop goes on.
void WindowTest::watchCheckBox()
{
    VandoFinder window(1, normalArgs);
    VandoFinderProbe probe(window);
    // The loop object is found as a child of the window, so it has to keep the window, or an
    // object below it, as its parent.
    auto *watch = window.findChild<ScanWatch *>();
    QVERIFY(watch);
    QVERIFY(!watch->isRunning());
    probe.ui().watchcheckbox->click();
    QVERIFY(watch->isRunning());
    QVERIFY(window.isWorking());
    // Two rounds, not one: the second shows that a round without a picture does not end the loop.
    QVERIFY(QTest::qWaitFor([watch] { return watch->rounds() >= 2; }, 10000));
    QVERIFY2(window.statusBar()->currentMessage().startsWith("Could not capture the screen"),
             qPrintable(window.statusBar()->currentMessage()));
    probe.ui().watchcheckbox->click();
    QVERIFY(!watch->isRunning());
    QVERIFY(!probe.ui().watchcheckbox->isChecked());
    // Stopping the loop does not by itself mean that work already begun has ended. The count is
    // read once the window is idle, so that a late round cannot change it.
    QVERIFY(probe.waitIdle());
    const qint64 rounds = watch->rounds();
    // qWait() keeps the event loop running, so a timer left active would fire here and raise the
    // count. A plain sleep would hide it.
    QTest::qWait(300);
    QCOMPARE(watch->rounds(), rounds);
}

void WindowTest::collapse()
{
    VandoFinder window(1, normalArgs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const FinderForm &ui = VandoFinderProbe(window).ui();

    // Before any capture "<<" changes nothing.
    QTest::mouseClick(ui.resizeButton, Qt::LeftButton);
    QCOMPARE(window.size(), QSize(100, 50));
    QVERIFY(ui.findButton->isHidden());
    QVERIFY(ui.screenlabel->isHidden());

    // Sets up by hand the state a capture leaves, large and with both widgets shown, so that the
    // click has something to collapse without a screen to grab.
    window.resize(660, 560);
    ui.findButton->show();
    ui.screenlabel->show();
    QTest::mouseClick(ui.resizeButton, Qt::LeftButton);
    QCOMPARE(window.size(), QSize(100, 50));
    QVERIFY(ui.findButton->isHidden());
    QVERIFY(!ui.screenlabel->isHidden()); // the picture label keeps its state
    QVERIFY(window.isVisible());
}

void WindowTest::onTop()
{
    VandoFinder window(2, debugArgs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A size and a place other than the starting ones, so that a window put back to its defaults
    // by the change of flags is noticed.
    window.resize(660, 560);
    window.move(40, 60);
    const FinderForm &ui = VandoFinderProbe(window).ui();
    // Read back rather than taken as 40,60, since the window system may put the window elsewhere.
    const QPoint position = window.pos();

    QTest::mouseClick(ui.ontopcheckbox, Qt::LeftButton);
    QVERIFY(ui.ontopcheckbox->isChecked());
    QVERIFY(hasOnTopFlags(window));
    // Qt hides a widget when its window flags change, so the slot has to show the window again.
    QVERIFY(window.isVisible());
    QCOMPARE(window.size(), QSize(660, 560));
    QCOMPARE(window.pos(), position);
    QVERIFY(!ui.debugsaveButton->isHidden()); // same mode, same widgets
    QVERIFY(ui.notelabel->isHidden());

    QTest::mouseClick(ui.ontopcheckbox, Qt::LeftButton);
    QVERIFY(!ui.ontopcheckbox->isChecked());
    // Unchecking has to bring back the constructor's hints, not just drop the stay-on-top flag.
    QVERIFY(hasNormalFlags(window));
    QVERIFY(window.isVisible());
    QCOMPARE(window.size(), QSize(660, 560));
    QCOMPARE(window.pos(), position);
}

// A status message wider than the window is cut in the middle, not at the window's edge: its start
// and its end (the reason) stay in view, and the whole message is the bar's tool tip.
void WindowTest::longMessagesShownWhole()
{
    VandoFinder window(1, normalArgs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(660, 560);
    // Null if the window has a plain QStatusBar, which has no shownText() to ask.
    auto *bar = qobject_cast<MessageBar *>(window.statusBar());
    QVERIFY(bar);
    // 29 characters, 200 times x and 22 more make 251, which the test counts on being too wide for
    // the 660 pixel window.
    const QString message = QStringLiteral("Could not write results.dat: ") + QString(200, QLatin1Char('x'))
            + QStringLiteral(" the reason at the end");
    bar->showMessage(message);
    QCOMPARE(bar->currentMessage(), message);
    QCOMPARE(bar->toolTip(), message);
    // currentMessage() keeps the full text and shownText() gives the cut one, so code that reads
    // the message back is not affected by the window's width.
    const QString shown = bar->shownText();
    QVERIFY2(shown.startsWith("Could not write results.dat: x") && shown.endsWith("the reason at the end")
                     && shown.contains(QChar(0x2026)),
             qPrintable(shown));
    QVERIFY(bar->fontMetrics().horizontalAdvance(shown) < bar->width());
    // A message that fits must appear uncut, and it replaces the long one in the tool tip as well.
    bar->showMessage(QStringLiteral("Short"));
    QCOMPARE(bar->shownText(), QStringLiteral("Short"));
    QCOMPARE(bar->toolTip(), QStringLiteral("Short"));
}

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
