// Shows one page full size in one of the engine's views, with the launcher's engine settings,
// so the frame-rate benchmark can compare the ways a view can reach the screen:
//   bench_view_host widget|quick|container URL WIDTHxHEIGHT [--timeline SECONDS] [--kick]
// widget: the widget view the game window uses; quick: the Qt Quick view in a window of its
// own; container: the Qt Quick view in a window embedded in a widget window.
// --timeline (widget only) times each frame's way through the view on the GUI thread, after
// a warm-up, and prints it: from the engine's "frame ready" call arriving to the frame sent
// to the X server. --kick (with --timeline) has the widget view take each frame at once rather
// than after its batching timer: whether that timer is what holds the engine back.
#include "web/EngineSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<QQuickWindow> QuickView(QQmlEngine &engine, const QUrl &url, QSize size)
{
    auto window = std::make_unique<QQuickWindow>();
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtWebEngine\nWebEngineView {}\n", QUrl());
    auto *view = qobject_cast<QQuickItem *>(component.create());
    if (!view) {
        std::fprintf(stderr, "bench_view_host: %s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    view->setParent(window.get());
    view->setParentItem(window->contentItem());
    view->setSize(size);
    view->setProperty("url", url);
    window->resize(size);
    return window;
}

// One frame on the GUI thread, in ns from its "ready" call.
struct FrameTimes {
    qint64 ready = 0;      // the engine's queued update() reaches the GUI thread
    qint64 render = -1;    // the view's render starts (after its batching timer)
    qint64 acked = -1;     // the frame is taken (the engine may draw the next one)
    qint64 rendered = -1;  // the view's scene is drawn into its image
    qint64 flushed = -1;   // the window's repaint done: painted and sent to the X server
};

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    void Watch(QObject *item, QQuickWidget *view, QWidget *top)
    {
        m_item = item;
        m_view = view;
        m_top = top;
        connect(view->quickWindow(), &QQuickWindow::afterSynchronizing, this,
                [this] { Mark(&FrameTimes::acked); }, Qt::DirectConnection);
    }
    void Start() { m_recording = true; }
    // Renders a frame as soon as it is ready rather than after the view's batching timer, by
    // firing that timer (its id learnt from its first shot) at once.
    void SetKick(bool kick) { m_kick = kick; }
    const std::vector<FrameTimes> &Frames() const { return m_frames; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_item) return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (m_kick && receiver == m_view && type == QEvent::Timer)
            m_updateTimerId = static_cast<QTimerEvent *>(event)->timerId();
        if (m_kick && m_updateTimerId && receiver == m_item && type == QEvent::MetaCall) {
            if (m_recording) m_frames.push_back({m_clock.nsecsElapsed()});
            const bool result = QApplication::notify(receiver, event);
            QTimerEvent fire(m_updateTimerId);
            if (m_recording) Mark(&FrameTimes::render);
            QApplication::notify(m_view, &fire);
            if (m_recording) Mark(&FrameTimes::rendered);
            return result;
        }
        if (!m_recording) return QApplication::notify(receiver, event);
        if (receiver == m_item && type == QEvent::MetaCall) {
            m_frames.push_back({m_clock.nsecsElapsed()});
        } else if (receiver == m_view && type == QEvent::Timer) {
            Mark(&FrameTimes::render);
            const bool result = QApplication::notify(receiver, event);
            Mark(&FrameTimes::rendered);
            return result;
        } else if (receiver == m_top && type == QEvent::UpdateRequest) {
            const bool result = QApplication::notify(receiver, event);
            Mark(&FrameTimes::flushed);
            return result;
        }
        return QApplication::notify(receiver, event);
    }

private:
    void Mark(qint64 FrameTimes::*stage)
    {
        if (m_frames.empty() || m_frames.back().*stage >= 0) return;
        m_frames.back().*stage = m_clock.nsecsElapsed() - m_frames.back().ready;
    }

    QObject *m_item = nullptr;
    QQuickWidget *m_view = nullptr;
    QWidget *m_top = nullptr;
    bool m_recording = false;
    bool m_kick = false;
    int m_updateTimerId = 0;
    QElapsedTimer m_clock{[] { QElapsedTimer t; t.start(); return t; }()};
    std::vector<FrameTimes> m_frames;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

void PrintTimeline(const std::vector<FrameTimes> &frames, double seconds)
{
    std::vector<double> gaps, render, acked, rendered, flushed;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameTimes &f = frames[i];
        if (i > 0) gaps.push_back((f.ready - frames[i - 1].ready) / 1e6);
        if (f.render >= 0) render.push_back(f.render / 1e6);
        if (f.acked >= 0) acked.push_back(f.acked / 1e6);
        if (f.rendered >= 0) rendered.push_back(f.rendered / 1e6);
        if (f.flushed >= 0) flushed.push_back(f.flushed / 1e6);
    }
    std::printf("frames ready on the GUI thread: %zu in %.0f s (%.1f /s)\n", frames.size(), seconds,
                double(frames.size()) / seconds);
    std::printf("ms after ready           median    p10    p90\n");
    const auto row = [](const char *what, const std::vector<double> &v) {
        std::printf("  %-22s %6.1f %6.1f %6.1f  (%zu frames)\n", what, Percentile(v, 0.5), Percentile(v, 0.1),
                    Percentile(v, 0.9), v.size());
    };
    row("render starts", render);
    row("frame taken (ack)", acked);
    row("scene drawn", rendered);
    row("painted and flushed", flushed);
    row("next frame ready", gaps);
    int buckets[5] = {};
    for (double g : gaps) ++buckets[g < 20 ? 0 : g < 36 ? 1 : g < 53 ? 2 : g < 70 ? 3 : 4];
    std::printf("gaps between frames: <20 ms %d, 20-36 %d, 36-53 %d, 53-70 %d, more %d\n", buckets[0], buckets[1],
                buckets[2], buckets[3], buckets[4]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_view_host widget|quick|container URL WIDTHxHEIGHT\n");
        return 2;
    }
    const QByteArray mode = argv[1];
    // Before the launcher's settings: it would choose OpenGL for the scene itself.
    QtWebEngineQuick::initialize();
    ApplyEngineSettings();
    EngineArgv appArgv(argc, argv);
    TimedApplication app(appArgv.Count(), appArgv.Values());
    FinishEngineSettings();
    const QUrl url(QString::fromLocal8Bit(argv[2]));
    const QStringList wh = QString::fromLocal8Bit(argv[3]).split(u'x');
    const QSize size(wh.value(0).toInt(), wh.value(1).toInt());

    QQmlEngine engine;
    std::unique_ptr<QWidget> widget;
    std::unique_ptr<QQuickWindow> quick;
    if (mode == "widget") {
        auto *view = new QWebEngineView;
        widget.reset(view);
        view->resize(size);
        view->load(url);
        view->move(0, 0);
        view->show();
        int timeline = 0;
        bool kick = false;
        for (int i = 4; i < argc; ++i) {
            if (std::strcmp(argv[i], "--timeline") == 0 && i + 1 < argc) timeline = std::atoi(argv[++i]);
            if (std::strcmp(argv[i], "--kick") == 0) kick = true;
        }
        if (timeline > 0) {
            // The view's own Qt Quick widget comes with the page's first frame.
            auto *watch = new QTimer(&app);
            QObject::connect(watch, &QTimer::timeout, &app, [&app, view, watch, timeline, kick] {
                auto *quickView = qobject_cast<QQuickWidget *>(view->focusProxy());
                if (!quickView || !quickView->rootObject() || quickView->rootObject()->childItems().isEmpty())
                    return;
                watch->stop();
                app.SetKick(kick);
                app.Watch(quickView->rootObject()->childItems().first(), quickView, view);
                // After a warm-up as the benchmark's.
                QTimer::singleShot(3000, &app, [&app, timeline] {
                    app.Start();
                    QTimer::singleShot(timeline * 1000, &app,
                                       [&app, timeline] { PrintTimeline(app.Frames(), timeline); });
                });
            });
            watch->start(100);
        }
    } else if (mode == "quick" || mode == "container") {
        quick = QuickView(engine, url, size);
        if (!quick) return 1;
        if (mode == "quick") {
            quick->setPosition(0, 0);
            quick->show();
        } else {
            widget = std::make_unique<QWidget>();
            QWidget *container = QWidget::createWindowContainer(quick.release(), widget.get());
            container->resize(size);
            widget->resize(size);
            widget->move(0, 0);
            widget->show();
        }
    } else {
        std::fprintf(stderr, "bench_view_host: no view %s\n", mode.constData());
        return 2;
    }
    return app.exec();
}
