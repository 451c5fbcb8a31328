// The scan from the game: the time from the press of the hot key (sent through the X server's XTEST
// extension, as a keyboard sends it, while another window has the focus) until the markers of the
// scan are on the screen and painted. On a real X server: make bench runs it under Xvfb with one
// screen of each of DESKTOP_BENCH_SIZES, with the game-like picture of the screen's size on the
// desktop (a window beneath the tool's). Real (wall-clock) time; 20 presses, their median.

#include "benchpictures.h"
#include "windowprobe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// A keyboard of the X server's own: presses and releases keys through XTEST.
class FakeKeyboard
{
public:
    FakeKeyboard() : connection(xcb_connect(nullptr, nullptr)), symbols(xcb_key_symbols_alloc(connection))
    {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~FakeKeyboard()
    {
        xcb_key_symbols_free(symbols);
        xcb_disconnect(connection);
    }
    FakeKeyboard(const FakeKeyboard &) = delete;
    FakeKeyboard &operator=(const FakeKeyboard &) = delete;

    // Presses the keys in their order and releases them in the other, and waits for the server.
    void type(const std::vector<xcb_keysym_t> &keysyms)
    {
        std::vector<xcb_keycode_t> codes;
        for (xcb_keysym_t keysym : keysyms) {
            xcb_keycode_t *found = xcb_key_symbols_get_keycode(symbols, keysym);
            codes.push_back(found ? found[0] : 0);
            std::free(found);
        }
        for (xcb_keycode_t code : codes)
            xcb_test_fake_input(connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, root, 0, 0, 0);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            xcb_test_fake_input(connection, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, root, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

private:
    xcb_connection_t *connection;
    xcb_key_symbols_t *symbols;
    xcb_window_t root = 0;
};

constexpr xcb_keysym_t controlKey = 0xffe3;
constexpr xcb_keysym_t altKey = 0xffe9;

void keyToMarkers(benchmark::State &state)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    QTemporaryDir directory;
    QDir::setCurrent(directory.path());

    // The desktop: the game-like picture in a window of the screen's size, beneath the tool's.
    QLabel desktop;
    desktop.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    QPixmap shown = QPixmap::fromImage(bench::picture(bench::Game, size.width(), size.height()));
    shown.setDevicePixelRatio(screen->devicePixelRatio());
    desktop.setPixmap(shown);
    desktop.setGeometry(screen->geometry());
    desktop.show();
    if (!QTest::qWaitForWindowExposed(&desktop)) {
        state.SkipWithError("the desktop's picture is not shown");
        return;
    }

    char program[] = "vandofinder";
    char hotkey[] = "--hotkey";
    char scanKeys[] = "Ctrl+Alt+F";
    char hideHotkey[] = "--hide-hotkey";
    char hideKeys[] = "Ctrl+Alt+H";
    char *argv[] = {program, hotkey, scanKeys, hideHotkey, hideKeys, nullptr};
    VandoFinder window(5, argv);
    window.start();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the tool's window is not shown");
        return;
    }
    if (!window.statusBar()->currentMessage().isEmpty()) {
        state.SkipWithError(qPrintable(window.statusBar()->currentMessage()));
        return;
    }
    const MarkerView markers;
    FakeKeyboard keyboard;
    for (auto _ : state) {
        keyboard.type({controlKey, altKey, 'f'});
        while (!markers.isShown())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        waitShown(markers);
        state.PauseTiming();
        keyboard.type({controlKey, altKey, 'h'});
        if (!QTest::qWaitFor([&markers] { return !markers.isShown(); })) {
            state.SkipWithError("Ctrl+Alt+H does not take the markers away");
            break;
        }
        state.ResumeTiming();
    }
    VandoFinderProbe probe(window);
    state.counters["hits"] = probe.found();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    const std::string name = "hot key to markers/" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    benchmark::RegisterBenchmark(name.c_str(), keyToMarkers)
            ->Iterations(1)
            ->Repetitions(20)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
            ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
