#include "vandofinder.h"

#include "form/finderform.h"

#include "desktopcapture.h"
#include "desktopmarkers.h"
#include "globalhotkeys.h"
#include "learnloop.h"
#include "outputfile.h"
#include "remotecontrol.h"
#include "scanengine.h"
#include "alertsender.h"
#include "scansession.h"
#include "scanwatch.h"
#include "signaturefile.h"
#include "translate.h"
#include "windowsettle.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const Qt::WindowFlags normalFlags =
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

const QSize collapsedSize(100, 50);
const QSize expandedSize(660, 560);

const char resultsFileName[] = "results.dat";
const QString scanAction = QStringLiteral("scan");
const QString hideAction = QStringLiteral("hide-markers");
const QString watchOnAction = QStringLiteral("watch-on");
const QString watchOffAction = QStringLiteral("watch-off");
enum HotkeyId { ScanKey, HideKey };
const char screenFileName[] = "screen.png";

} // namespace

VandoFinder::VandoFinder(int argc, char *argv[], QWidget *parent)
    : QMainWindow(parent), ui(new FinderForm), session(new ScanSession(this)), settle(new WindowSettle(this)),
      desktopMarkers(std::make_unique<DesktopMarkers>())
{
    learnLoop = std::make_unique<LearnLoop>();
    setWindowFlags(normalFlags);
    ui->setUp(this);
    setWindowTitle(QStringLiteral("VANDO Finder build 13-11-23"));

    // Debug mode: the first argument that Qt left is exactly "-d"; nothing else decides it.
    debugMode = argc > 1 && std::strcmp(argv[1], "-d") == 0;
    if (debugMode) {
        ui->notelabel->hide();
        ui->debugloadButton->show();
        ui->debugsaveButton->show();
    } else {
        ui->notelabel->show();
        ui->debugloadButton->hide();
        ui->debugsaveButton->hide();
        ui->fixlabel2->hide();
        ui->timelabel->hide();
    }

    if (debugMode) {
        ui->screenlabel->installEventFilter(this); // Ctrl+click learns a signature, Ctrl+Z takes back an example
        ui->screenlabel->setFocusPolicy(Qt::ClickFocus);
    }
    ui->screenlabel->setText(QString());
    ui->screenlabel->hide();
    ui->findButton->hide();
    resize(collapsedSize);

    connect(settle, &WindowSettle::settled, this, &VandoFinder::captureSettled);
    connect(session, &ScanSession::captureFinished, this, &VandoFinder::captureFinished);
    connect(session, &ScanSession::findFinished, this, &VandoFinder::findFinished);
    connect(session, &ScanSession::learnFinished, this, &VandoFinder::learnFinished);
    setUpWatch(); // after the window's own connections: its findFinished sees the watch's rounds first
    readOptions(argc, argv);

    const QString engineError = ScanEngines::settingError();
    if (!engineError.isEmpty())
        reportFailure(tr("%1; scanning with auto").arg(engineError));
}

VandoFinder::~VandoFinder()
{
    delete session; // its work stops and is waited for before anything else goes
    delete ui;      // the record only: the widgets go with the window
}

// The options beside "-d": every "--signatures FILE" (or "--signatures=FILE"), whose sets joined
// replace the built-in table. Every other argument is left alone, as before.
void VandoFinder::readOptions(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments += fileNameFromBytes(QByteArray(argv[i]));
    const QCommandLineOption signaturesOption(QStringLiteral("signatures"), QString(), QStringLiteral("FILE"));
    QCommandLineParser parser;
    const QCommandLineOption scanOption(QStringLiteral("scan"));
    const QCommandLineOption hideOption(QStringLiteral("hide-markers"));
    const QCommandLineOption hotkeyOption(QStringLiteral("hotkey"), QString(), QStringLiteral("KEYS"));
    const QCommandLineOption hideHotkeyOption(QStringLiteral("hide-hotkey"), QString(), QStringLiteral("KEYS"));
    const QCommandLineOption watchOption(QStringLiteral("watch"));
    const QCommandLineOption watchRateOption(QStringLiteral("watch-rate"), QString(), QStringLiteral("HZ"));
    const QCommandLineOption watchOnOption(watchOnAction);
    const QCommandLineOption watchOffOption(watchOffAction);
    const QCommandLineOption alertOption(QStringLiteral("alert"), QString(), QStringLiteral("NAME"));
    parser.addOptions({signaturesOption, scanOption, hideOption, hotkeyOption, hideHotkeyOption, watchOption,
                       watchRateOption, watchOnOption, watchOffOption, alertOption});
    // Unknown options and plain arguments are no error here; the only error that is: the option
    // last, without its file (the parser takes any next argument as the value).
    parser.parse(arguments);
    if (arguments.size() > 1 && arguments.last() == QLatin1String("--signatures")) {
        optionError = tr("--signatures takes a file name");
        return;
    }
    if (arguments.size() > 1 && arguments.last() == QLatin1String("--alert")) {
        optionError = tr("--alert takes the name of an object");
        return;
    }
    if (parser.isSet(watchRateOption)) {
        bool number = false;
        const QString text = parser.value(watchRateOption);
        const double rate = text.toDouble(&number);
        if (!number || !ScanWatch::validRate(rate)) {
            optionError = tr("--watch-rate takes the scans a second, a number above 0 and at most %1, not \"%2\"")
                                  .arg(ScanWatch::maxRate)
                                  .arg(text);
            return;
        }
        watch->setRate(rate);
    }
    watchAtStart = parser.isSet(watchOption);
    if (parser.isSet(scanOption))
        requestedAction = scanAction;
    else if (parser.isSet(hideOption))
        requestedAction = hideAction;
    else if (parser.isSet(watchOnOption))
        requestedAction = watchOnAction;
    else if (parser.isSet(watchOffOption))
        requestedAction = watchOffAction;
    scanKeys = parser.value(hotkeyOption);
    hideKeys = parser.value(hideHotkeyOption);
    const QStringList files = parser.values(signaturesOption);
    if (!files.isEmpty() && !session->readSignatureFiles(files, &optionError))
        return;
    setUpAlerts(parser.values(alertOption));
}

// --alert NAME: the names of the set in use (built-in or from the signature files) whose new
// objects in the watch's rounds become desktop notifications. Nothing goes on the bus without one.
bool VandoFinder::setUpAlerts(const QStringList &names)
{
    if (names.isEmpty())
        return true;
    std::vector<int> kinds;
    if (!alertKinds(session->signatureSet(), names, &kinds, &optionError))
        return false;
    alertSender = new AlertSender(ObjectAlerts(session->signatureSet(), kinds), DesktopNotifier::create(), this);
    connect(alertSender, &AlertSender::unavailable, this, [this](const QString &message) {
        if (!watchNotes.contains(message))
            watchNotes.append(message);
        reportFailure(message);
    });
    alertClock.start();
    return true;
}

bool VandoFinder::start()
{
    if (!optionError.isEmpty()) {
        std::fprintf(stderr, "vandofinder: %s\n", qPrintable(optionError));
        return false;
    }
    show();
    listenOutside();
    if (requestedAction == scanAction) // no instance ran: this one scans at once
        scanFromOutside();
    if (watchAtStart || requestedAction == watchOnAction)
        startWatch();
    return true;
}

int VandoFinder::handOn()
{
    if (requestedAction.isEmpty() || !optionError.isEmpty())
        return -1;
    remote = RemoteControl::create();
    QString error;
    switch (remote->send(requestedAction, &error)) {
    case RemoteControl::Delivered:
        return 0;
    case RemoteControl::NoInstance:
        if (requestedAction == scanAction || requestedAction == watchOnAction)
            return -1;
        error = tr("no VANDO Finder runs on this desktop");
        break;
    case RemoteControl::Failed:
        break;
    }
    std::fprintf(stderr, "vandofinder: --%s: %s\n", qPrintable(requestedAction), qPrintable(error));
    return 1;
}

// The actions of other processes and the hot keys. The first instance on a desktop listens; a
// later one (a second window) does not, which is no error.
void VandoFinder::listenOutside()
{
    if (!remote)
        remote = RemoteControl::create();
    QString error;
    if (remote->listen(&error))
        connect(remote.get(), &RemoteControl::actionRequested, this, &VandoFinder::act);
    if (scanKeys.isEmpty() && hideKeys.isEmpty())
        return;
    hotkeys = GlobalHotkeys::create();
    if (!hotkeys) {
        reportFailure(tr("The desktop binds the keys here: bind \"vandofinder --scan\" and \"vandofinder "
                         "--hide-markers\" to keys in its keyboard settings (see README)"));
        std::fprintf(stderr, "vandofinder: %s\n", qPrintable(statusBar()->currentMessage()));
        return;
    }
    connect(hotkeys.get(), &GlobalHotkeys::pressed, this,
            [this](int id) { act(id == ScanKey ? scanAction : hideAction); });
    QStringList failures;
    for (const auto &[id, keys] : {std::pair(ScanKey, scanKeys), std::pair(HideKey, hideKeys)}) {
        if (keys.isEmpty())
            continue;
        const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
        if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown)
            failures += tr("\"%1\" is not a key").arg(keys);
        else if (!hotkeys->grab(id, sequence, &error))
            failures += error;
    }
    if (failures.isEmpty())
        return;
    const QString message = tr("No hot key: %1").arg(failures.join(QStringLiteral("; ")));
    std::fprintf(stderr, "vandofinder: %s\n", qPrintable(message));
    reportFailure(message);
}

void VandoFinder::act(const QString &action)
{
    if (action == scanAction)
        scanFromOutside();
    else if (action == hideAction)
        desktopMarkers->hide();
    else if (action == watchOnAction)
        startWatch();
    else if (action == watchOffAction)
        stopWatch();
}

// A scan asked for from outside: Take Screen and Find Objects with the markers over the desktop,
// but the window stays as it is (no collapse, no raise, no focus) and its hits are left out. The
// markers go first and the capture waits until the window system has taken them away.
void VandoFinder::scanFromOutside()
{
    if (isWorking()) {
        statusBar()->showMessage(tr("The work under way goes on; the scan asked for from outside was not started"));
        return;
    }
    outsideScan = true;
    emit outsideScanStarted();
    desktopMarkers->hide();
    settle->start(isVisible() ? windowHandle() : nullptr, size());
}

// The window with its frame in device pixels of the desktop picture.
QRect VandoFinder::ownFrame() const
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *const on = screen();
    const int index = int(screens.indexOf(on));
    const QList<QRect> places = screenPlaces(screens);
    if (index < 0 || index >= places.size())
        return QRect();
    const qreal ratio = on->devicePixelRatio();
    const QRect frame = frameGeometry().translated(-on->geometry().topLeft());
    const QPoint topLeft(int(std::floor(frame.x() * ratio)), int(std::floor(frame.y() * ratio)));
    const QPoint bottomRight(int(std::ceil((frame.x() + frame.width()) * ratio)),
                             int(std::ceil((frame.y() + frame.height()) * ratio)));
    return QRect(places[index].topLeft() + topLeft, places[index].topLeft() + bottomRight - QPoint(1, 1));
}

bool VandoFinder::isWorking() const
{
    return session->isBusy() || settle->isWaiting() || watch->isRunning();
}

void VandoFinder::on_ontopcheckbox_clicked()
{
    if (ui->ontopcheckbox->isChecked())
        setWindowFlags(Qt::WindowStaysOnTopHint);
    else
        setWindowFlags(normalFlags);
    show(); // new flags hide the window
}

void VandoFinder::on_onscreencheckbox_clicked()
{
    if (!ui->onscreencheckbox->isChecked() && !watch->isRunning()) // the watch shows its markers either way
        desktopMarkers->hide();
}

void VandoFinder::closeEvent(QCloseEvent *event)
{
    watch->stop();
    desktopMarkers->hide();
    settle->cancel();
    QMainWindow::closeEvent(event);
}

void VandoFinder::on_resizeButton_clicked()
{
    desktopMarkers->hide();
    resize(collapsedSize);
    ui->findButton->hide();
}

// Take Screen: the window collapses, and once the screen shows it collapsed (and without markers),
// the desktop is grabbed; a click while a capture or a scan runs does nothing.
void VandoFinder::on_takeButton_clicked()
{
    if (isWorking())
        return;
    outsideScan = false;
    statusBar()->clearMessage();
    desktopMarkers->hide(); // never in the capture
    resize(collapsedSize);
    settle->start(isVisible() ? windowHandle() : nullptr, collapsedSize);
}

void VandoFinder::captureSettled()
{
    QString error;
    if (!session->startCapture(&error))
        captureFinished(false, error);
}

void VandoFinder::captureFinished(bool grabbed, const QString &error)
{
    showPicture(true);
    ui->screenlabel->show();
    if (!outsideScan)
        resize(expandedSize);
    ui->findButton->show();
    if (!grabbed)
        reportFailure(tr("Could not capture the screen: %1").arg(error));
    emit captured();
    if (!outsideScan)
        return;
    if (!grabbed) {
        outsideScan = false;
        return;
    }
    FindRequest request = findRequest();
    request.markerLayer = true;
    request.excludedAreas = {ownFrame()};
    session->startFind(request);
}

// Find Objects: the scan, results.dat, the circles and the thumbnail are the session's work, beside
// the window, which keeps repainting and says what is going on; a click meanwhile does nothing.
void VandoFinder::on_findButton_clicked()
{
    if (isWorking())
        return;
    const QImage &picture = session->screenImage();
    statusBar()->showMessage(tr("Finding objects in the picture of %1 x %2 pixels...")
                                     .arg(picture.width())
                                     .arg(picture.height()));
    desktopMarkers->hide();
    learnLoop->end(); // the places of the object learned give way to the circles
    FindRequest request = findRequest();
    request.markerLayer = ui->onscreencheckbox->isChecked() && session->pictureIsCapture();
    session->startFind(request);
}

FindRequest VandoFinder::findRequest() const
{
    FindRequest request;
    request.resultsFile = QString::fromLatin1(resultsFileName);
    const qreal ratio = ui->screenlabel->devicePixelRatio();
    request.thumbnailFit = ui->screenlabel->size() * ratio;
    request.thumbnailRatio = ratio;
    return request;
}

void VandoFinder::findFinished()
{
    if (watch->isScanning()) // a round of the watch: it shows what it found itself
        return;
    const FindResult &result = session->lastFind();
    const bool fromOutside = outsideScan;
    outsideScan = false;
    statusBar()->clearMessage();
    if (result.outcome == FindResult::OutOfMemory) {
        showPicture(false);
        reportFailure(tr("%1; the picture stays, results.dat is as it was").arg(result.error));
        emit scanned();
        return;
    }
    const bool markersFailed = !result.markerLayer.isNull() && (fromOutside || ui->onscreencheckbox->isChecked())
            && !desktopMarkers->show(result.markerLayer);
    showPicture(false);
    ui->countlabel->setText(QString::number(result.hitCount));
    if (debugMode)
        ui->timelabel->setText(QString::number(result.elapsedMs));
    if (desktopMarkers->isShown())
        showObjectCount(qsizetype(result.objects.size()));
    if (markersFailed)
        reportFailure(tr("Could not show the circles over the desktop: %1").arg(desktopMarkers->errorString()));
    if (!result.resultsWritten)
        reportFailure(tr("Could not write results.dat: %1").arg(result.resultsError));
    emit scanned();
}

void VandoFinder::on_debugsaveButton_clicked()
{
    statusBar()->clearMessage();
    QString error;
    if (!session->save(QString::fromLatin1(screenFileName), &error))
        reportFailure(tr("Could not save screen.png: %1").arg(error));
}

void VandoFinder::on_debugloadButton_clicked()
{
    if (isWorking())
        return;
    statusBar()->clearMessage();
    QString error;
    const bool loaded = session->load(QString::fromLatin1(screenFileName), &error);
    desktopMarkers->hide(); // the positions of a stored picture need not be the desktop's
    showPicture(loaded);    // on failure the previous picture, shown again
    if (!loaded)
        reportFailure(tr("Could not load screen.png: %1; the previous picture stays").arg(error));
    emit this->loaded();
}

// The label shows the marked picture smooth-scaled to its size at the screen's device resolution,
// so that on a high-DPI screen the thumbnail is as sharp as the screen.
void VandoFinder::showPicture(bool newPicture)
{
    const qreal ratio = ui->screenlabel->devicePixelRatio();
    QImage shown = session->thumbnail(ui->screenlabel->size() * ratio, ratio, newPicture);
    if (!learnLoop->isOn(session->screenImage()))
        learnLoop->end();
    learnLoop->mark(&shown, session->screenImage().size());
    ui->screenlabel->setPixmap(QPixmap::fromImage(shown));
}

void VandoFinder::reportFailure(const QString &message)
{
    statusBar()->showMessage(message);
}

bool VandoFinder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->screenlabel && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier)) {
            learnAt(mouse->position().toPoint());
            return true;
        }
    }
    if (watched == ui->screenlabel && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo)) {
        takeBackExample();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Ctrl+click in debug mode: learns a signature for the object at that spot of the full-resolution
// picture, beside the window, adds it to the set in use and offers to save the set. While the places
// of an object learned on this picture are shown (see LearnLoop), the spot is one more example of
// that object instead, which is learned again from all its examples.
void VandoFinder::learnAt(const QPoint &labelPosition)
{
    if (isWorking())
        return;
    statusBar()->clearMessage();
    // where the label draws its scaled copy of the picture, and the pixel of the picture under the
    // middle of the clicked pixel of that copy
    const QLabel *label = ui->screenlabel;
    const QPixmap shown = label->pixmap();
    const QRect drawn = QStyle::alignedRect(label->layoutDirection(),
                                            QStyle::visualAlignment(label->layoutDirection(), label->alignment()),
                                            shown.deviceIndependentSize().toSize(), label->contentsRect());
    const QImage &picture = session->screenImage();
    if (picture.isNull() || drawn.isEmpty() || !drawn.contains(labelPosition)) {
        reportFailure(tr("Ctrl+click on the picture to learn the object there"));
        return;
    }
    const int x = int(std::floor((labelPosition.x() - drawn.x() + 0.5) * picture.width() / drawn.width()));
    const int y = int(std::floor((labelPosition.y() - drawn.y() + 0.5) * picture.height() / drawn.height()));

    LearnLoop::Asked asked;
    asked.again = learnLoop->isOn(picture);
    asked.setBefore = session->signatureSet();
    QString name;
    if (asked.again) {
        name = learnLoop->name();
        asked.examples = learnLoop->last().examples;
    } else {
        bool named = false;
        name = QInputDialog::getText(this, tr("Learn a signature"), tr("Name of the object at %1 %2:").arg(x).arg(y),
                                     QLineEdit::Normal, QString(), &named);
        if (!named || name.isEmpty())
            return;
    }
    asked.examples.push_back(LearnExample{0, x, y});
    if (!session->startLearn(name.toUtf8(), {{picture, tr("the picture"), false}}, asked.examples, LearnSettings(),
                             asked.again))
        return;
    learningName = name;
    learningAt = QPoint(x, y);
    learnLoop->asked = std::move(asked);
    // The user's text goes in last, in one piece: a "%1" in a name stays as it is.
    if (learnLoop->asked.again)
        statusBar()->showMessage(::tr("Learning \"%1\" again with the copy at %2 %3, from %n example(s)...",
                                      int(learnLoop->asked.examples.size()))
                                         .arg(name, QString::number(x), QString::number(y)));
    else
        statusBar()->showMessage(tr("Learning \"%1\" at %2 %3...").arg(name, QString::number(x), QString::number(y)));
    setCursor(Qt::BusyCursor);
}

// What the places shown mean and how to go on, after a learning or a take back.
static QString loopHint(int places)
{
    return ::tr("finds %n place(s) on the picture (the squares); Ctrl+click a copy it missed to add it, "
                "Ctrl+Z takes back the last example", places);
}

void VandoFinder::learnFinished()
{
    unsetCursor();
    statusBar()->clearMessage();
    const LearnResult &learned = session->lastLearn();
    const QString x = QString::number(learningAt.x());
    const QString y = QString::number(learningAt.y());
    LearnLoop::Asked asked = std::move(learnLoop->asked);
    learnLoop->asked = LearnLoop::Asked();
    const QString error = learned.outcome != LearnResult::Learned ? learned.message : session->lastLearnError();
    if (!error.isEmpty()) {
        if (asked.again)
            reportFailure(::tr("Could not learn \"%1\" again with the copy at %2 %3: %4; it keeps its %n example(s)",
                               int(asked.examples.size()) - 1)
                                  .arg(learningName, x, y, error));
        else
            reportFailure(tr("Could not learn \"%1\" at %2 %3: %4").arg(learningName, x, y, error));
        emit this->learned();
        return;
    }
    if (!asked.again)
        learnLoop->begin(learningName, session->screenImage(), asked.setBefore);
    LearnLoop::Step step;
    step.examples = asked.examples;
    step.learned = learned.store;
    step.places = learnedPlaces(learned, 0, LearnSettings().size);
    step.tests = int(learned.tests.size());
    const int places = int(step.places.size());
    learnLoop->add(std::move(step));
    showPicture(false);
    const QString hint = loopHint(places);
    if (asked.again)
        statusBar()->showMessage(::tr("Learned \"%1\" again with the copy at %2 %3, from %n example(s)",
                                      int(asked.examples.size()))
                                         .arg(learningName, x, y)
                                 + ::tr(" with %n test(s); it ", int(learned.tests.size())) + hint);
    else
        statusBar()->showMessage(::tr("Learned \"%1\" at %2 %3 with %n test(s)", int(learned.tests.size()))
                                         .arg(learningName, x, y)
                                 + QStringLiteral("; it ") + hint);
    emit this->learned();

    QString saveError;
    const QString fileName = QFileDialog::getSaveFileName(
            this, tr("Save the signature set with \"%1\"").arg(learningName), QStringLiteral("signatures.json"),
            tr("Signature files (*.json)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (!fileName.isEmpty()
        && !writeWholeFile(fileName, signatureFileText(session->signatureSet()), &saveError))
        reportFailure(tr("Could not save %1: %2").arg(fileName, saveError));
}

// Ctrl+Z on the picture while the places of a learned object are shown: the last example goes, and
// the object's signature and places are those of its examples before (nothing to learn again: the
// loop kept them); the first example taken back leaves the set as it was before the object.
void VandoFinder::takeBackExample()
{
    if (isWorking() || !learnLoop->isOn(session->screenImage()))
        return;
    const LearnExample gone = learnLoop->last().examples.back();
    const QString name = learnLoop->name();
    const QString x = QString::number(gone.x);
    const QString y = QString::number(gone.y);
    if (learnLoop->stepCount() == 1) {
        session->setSignatureSet(learnLoop->setBefore());
        learnLoop->end();
        showPicture(false);
        statusBar()->showMessage(tr("Took back the example at %1 %2: \"%3\" is not learned any more").arg(x, y, name));
        return;
    }
    SignatureStore inUse = session->signatureSet();
    QString error;
    if (!replaceLearnedSignature(&inUse, learnLoop->step(learnLoop->stepCount() - 2).learned, &error)) {
        reportFailure(error); // the set held it before: only where the set was changed since
        return;
    }
    learnLoop->takeBack();
    session->setSignatureSet(inUse);
    showPicture(false);
    statusBar()->showMessage(::tr("Took back the example at %1 %2: \"%3\" is learned from %n example(s) again",
                                  int(learnLoop->last().examples.size()))
                                     .arg(x, y, name)
                             + ::tr(" with %n test(s); it ", learnLoop->last().tests)
                             + loopHint(int(learnLoop->last().places.size())));
}

// Watch: the session's loop of grab, scan, objects, markers and results.dat (ScanWatch); the window
// gives it the results file, its own frame to leave out and its windows for the grab, shows its
// markers whether or not "onScreen" is checked, and the count after each round.
void VandoFinder::setUpWatch()
{
    watch = new ScanWatch(session, this);
    watch->setRequestSource([this] {
        FindRequest request = findRequest();
        if (isVisible())
            request.excludedAreas = {ownFrame()};
        return request;
    });
    watch->setOwnWindows([this] {
        QList<quintptr> windows;
        if (isVisible())
            windows.append(quintptr(winId()));
        for (const QWidget *marker : desktopMarkers->windows())
            windows.append(quintptr(marker->winId()));
        return windows;
    });
    watch->setMarkerUpdate([this](const std::vector<FoundObject> &objects) { showWatchMarkers(objects); });
    connect(watch, &ScanWatch::roundFinished, this, &VandoFinder::watchRoundFinished);
    connect(watch, &ScanWatch::roundFailed, this, [this](const QString &message) {
        watchRoundFailed = true;
        reportFailure(message);
    });
    connect(watch, &ScanWatch::runningChanged, ui->watchcheckbox, &QCheckBox::setChecked);
}

void VandoFinder::on_watchcheckbox_clicked()
{
    if (ui->watchcheckbox->isChecked())
        startWatch();
    else
        stopWatch();
}

void VandoFinder::startWatch()
{
    if (!watch->isRunning()) {
        statusBar()->clearMessage();
        // Before the rings show: the grab sets up what it needs to leave them out.
        QString reason;
        if (!session->canLeaveOutOwnWindows(&reason)) {
            const QString note = tr("the rings are in the captures here (%1)").arg(reason);
            if (!watchNotes.contains(note))
                watchNotes.append(note);
        }
        if (alertSender)
            alertSender->alerts().forgetLastScan();
    }
    watch->start();
}

// The loop stops; the last round's markers stay where "onScreen" is checked, as after a Find
// Objects, and go where it is not.
void VandoFinder::stopWatch()
{
    watch->stop();
    if (!ui->onscreencheckbox->isChecked())
        desktopMarkers->hide();
}

void VandoFinder::watchRoundFinished()
{
    ui->countlabel->setText(QString::number(watch->hitCount()));
    if (!watchRoundFailed && alertSender)
        alertSender->takeScan(watch->objects(), alertClock.elapsed());
    if (!watchRoundFailed && watch->isRunning())
        showObjectCount(qsizetype(watch->objects().size()));
    watchRoundFailed = false;
}

void VandoFinder::showWatchMarkers(const std::vector<FoundObject> &objects)
{
    if (!desktopMarkers->update(objects, session->signatureSet().signatures())) {
        watchRoundFailed = true;
        reportFailure(tr("Could not show the circles over the desktop: %1").arg(desktopMarkers->errorString()));
    }
}

// The objects that the markers over the desktop circle, one ring each.
void VandoFinder::showObjectCount(qsizetype objects)
{
    const QString count = objects == 1 ? tr("1 object") : tr("%1 objects").arg(objects);
    statusBar()->showMessage(watch->isRunning() && !watchNotes.isEmpty()
                                     ? count + QStringLiteral("; ") + watchNotes.join(QStringLiteral("; "))
                                     : count);
}
