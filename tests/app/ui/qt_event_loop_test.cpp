// The Qt event loop keeps the promises of the EventLoop interface that the link relies on.
#include "app/ui/qt_event_loop.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>
#include <vector>

using kestrel::QtEventLoop;

class QtEventLoopTest : public QObject {
    Q_OBJECT

  private:
    // Runs the loop until quit() or the guard's time is up (a failing test ends instead of
    // hanging); returns run()'s result, -1 from the guard.
    static int runGuarded(QtEventLoop& loop, int guardMs) {
        auto guard = loop.createTimer();
        guard->setHandler([&] { loop.quit(-1); });
        guard->arm(guardMs);
        return loop.run();
    }

  private slots:
    // Posted functions run after the running handler, in order; a handler that runs an event
    // loop of its own (a modal dialog's exec(), processEvents) is counted, so that a test can
    // fail on it.
    void postRunsLaterAndNestedLoopsAreCounted() {
        QtEventLoop loop;
        std::vector<int> seen;
        auto t = loop.createTimer();
        t->setHandler([&] {
            t->setEnabled(false);
            loop.post([&] {
                seen.push_back(2);
                loop.quit(0);
            });
            seen.push_back(1);
        });
        t->arm(1);
        const uint64_t before = loop.nestedLoops();
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(seen, (std::vector<int>{1, 2}));
        QCOMPARE(loop.nestedLoops(), before);

        QtEventLoop nesting;
        auto n = nesting.createTimer();
        n->setHandler([&] {
            n->setEnabled(false);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);  // the fault
            nesting.quit(0);
        });
        n->arm(1);
        QCOMPARE(runGuarded(nesting, 5000), 0);
        QVERIFY(nesting.nestedLoops() > before);
    }

    void timerFiresRepeatedlyFromWhenItWasArmed() {
        QtEventLoop loop;
        auto t = loop.createTimer();
        std::vector<int64_t> at;
        const int64_t start = loop.nowMs();
        t->setHandler([&] {
            at.push_back(loop.nowMs() - start);
            if (at.size() == 3) loop.quit(0);
        });
        t->arm(40);
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(at.size(), std::size_t{3});
        // Never early; each tick one interval after the previous one.
        QVERIFY(at[0] >= 40);
        QVERIFY(at[1] - at[0] >= 30);
        QVERIFY(at[2] >= 120);
    }

    void reArmingRestartsTheFullInterval() {
        QtEventLoop loop;
        auto t = loop.createTimer();
        auto rearm = loop.createTimer();
        int64_t firedAt = -1;
        const int64_t start = loop.nowMs();
        t->setHandler([&] {
            firedAt = loop.nowMs() - start;
            loop.quit(0);
        });
        t->arm(150);
        rearm->setHandler([&] {
            rearm->setEnabled(false);
            t->arm(150);  // like a resend re-arming its time-out
        });
        rearm->arm(100);
        QCOMPARE(runGuarded(loop, 5000), 0);
        QVERIFY2(firedAt >= 250, qPrintable(QString::number(firedAt)));
    }

    void enablingARunningTimerKeepsItsSchedule() {
        QtEventLoop loop;
        auto t = loop.createTimer();
        t->setInterval(100);
        t->setEnabled(true);
        t->setEnabled(true);
        QVERIFY(t->enabled());
        QCOMPARE(t->interval(), 100);
        t->setEnabled(false);
        QVERIFY(!t->enabled());
    }

    void disabledAndDestroyedTimersNeverFire() {
        QtEventLoop loop;
        auto a = loop.createTimer();
        auto b = loop.createTimer();
        int fired = 0;
        a->setHandler([&] { ++fired; });
        b->setHandler([&] { ++fired; });
        a->arm(10);
        b->arm(10);
        a->setEnabled(false);
        b.reset();
        auto end = loop.createTimer();
        end->setHandler([&] { loop.quit(0); });
        end->arm(100);
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(fired, 0);
    }

    void aHandlerThatProcessesEventsDoesNotReenterItself() {
        QtEventLoop loop;
        auto t = loop.createTimer();
        auto other = loop.createTimer();
        int depth = 0, maxDepth = 0, otherFired = 0, calls = 0;
        t->setHandler([&] {
            ++calls;
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            QElapsedTimer spin;
            spin.start();
            // Until the other timer has run twice more: this one is due again meanwhile (its
            // interval is as short), however slowly a loaded machine runs.
            const int until = otherFired + 2;
            while (otherFired < until && spin.elapsed() < 5000) loop.processPendingEvents();
            --depth;
            if (calls == 2) loop.quit(0);
        });
        other->setHandler([&] { ++otherFired; });
        t->arm(10);
        other->arm(10);
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(maxDepth, 1);
        QVERIFY(otherFired >= 2);  // other timers do run inside the handler
    }

    void aHandlerMayDestroyItsOwnTimer() {
        QtEventLoop loop;
        auto t = loop.createTimer();
        int fired = 0;
        t->setHandler([&] {
            ++fired;
            t.reset();
            loop.quit(0);
        });
        t->arm(5);
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(fired, 1);
    }

    void readableDescriptorRunsTheHandlerAtOnce() {
        QtEventLoop loop;
        int fds[2];
        QCOMPARE(pipe(fds), 0);
        char c = 'x';
        QCOMPARE(write(fds[1], &c, 1), ssize_t{1});
        bool read = false;
        auto w = loop.watchReadable(fds[0], [&] {
            char r;
            QCOMPARE(::read(fds[0], &r, 1), ssize_t{1});
            read = true;
            loop.quit(7);
        });
        QCOMPARE(runGuarded(loop, 5000), 7);
        QVERIFY(read);
        close(fds[0]);
        close(fds[1]);
    }

    void hangUpRunsTheHandlerSoThatTheReaderFindsOut() {
        QtEventLoop loop;
        int fds[2];
        QCOMPARE(pipe(fds), 0);
        close(fds[1]);
        ssize_t got = -2;
        auto w = loop.watchReadable(fds[0], [&] {
            char r;
            got = ::read(fds[0], &r, 1);
            loop.quit(0);
        });
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(got, ssize_t{0});
        close(fds[0]);
    }

    void theWatchIsOffWhileItsHandlerProcessesEvents() {
        QtEventLoop loop;
        int fds[2];
        QCOMPARE(pipe(fds), 0);
        char c = 'x';
        QCOMPARE(write(fds[1], &c, 1), ssize_t{1});
        int depth = 0, maxDepth = 0, calls = 0;
        std::unique_ptr<kestrel::FdWatch> w;
        w = loop.watchReadable(fds[0], [&] {
            ++calls;
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            for (int i = 0; i < 20; ++i) loop.processPendingEvents();  // still readable here
            char r;
            QCOMPARE(::read(fds[0], &r, 1), ssize_t{1});
            --depth;
            loop.quit(0);
        });
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(maxDepth, 1);
        QCOMPARE(calls, 1);
        QVERIFY(w->enabled());
        close(fds[0]);
        close(fds[1]);
    }

    void disabledWatchStaysQuiet() {
        QtEventLoop loop;
        int fds[2];
        QCOMPARE(pipe(fds), 0);
        char c = 'x';
        QCOMPARE(write(fds[1], &c, 1), ssize_t{1});
        int calls = 0;
        auto w = loop.watchReadable(fds[0], [&] { ++calls; });
        w->setEnabled(false);
        auto end = loop.createTimer();
        end->setHandler([&] { loop.quit(0); });
        end->arm(50);
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(calls, 0);
        close(fds[0]);
        close(fds[1]);
    }

    void watchOnAClosedDescriptorDoesNotSpin() {
        QtEventLoop loop;
        int fds[2];
        QCOMPARE(pipe(fds), 0);
        close(fds[0]);
        close(fds[1]);
        int calls = 0;
        auto w = loop.watchReadable(fds[0], [&] { ++calls; });
        w->setEnabled(true);
        auto end = loop.createTimer();
        end->setHandler([&] { loop.quit(0); });
        end->arm(30);
        QCOMPARE(runGuarded(loop, 5000), 0);
        QCOMPARE(calls, 0);
        QVERIFY(!w->enabled());
    }

    void quitOutsideRunLeavesOtherLoopsAlone() {
        QtEventLoop loop;
        loop.quit(0);  // e.g. the window closed while a test drives events by hand
        QEventLoop dialogLoop;
        bool ran = false;
        QTimer::singleShot(20, [&] {
            ran = true;
            dialogLoop.quit();
        });
        dialogLoop.exec();
        QVERIFY(ran);
    }

    void quitBeforeRunReturnsAtOnce() {
        QtEventLoop loop;
        loop.quit(3);
        QVERIFY(loop.quitRequested());
        QCOMPARE(loop.run(), 3);
    }
};

QTEST_GUILESS_MAIN(QtEventLoopTest)
#include "qt_event_loop_test.moc"
