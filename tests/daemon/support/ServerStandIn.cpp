#include "ServerStandIn.h"

#include "OxThreadHandoff.h"

#include "OxDaemon.h"
#include "OxServer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace {

// Delivers what is posted to its thread and nothing else (the stand-in
// needs no sockets nor timers); tells of each post as it is made.
class WatchingDispatcher : public QAbstractEventDispatcher
{
public:
    explicit WatchingDispatcher(ServerStandIn::Posted onPosted)
        : onPosted(std::move(onPosted))
    {
    }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        emit awake();
        QCoreApplication::sendPostedEvents();
        std::unique_lock<std::mutex> lock(mutex);
        if (flags & QEventLoop::WaitForMoreEvents)
            woken.wait(lock, [this] { return bWoken; });
        bWoken = false;
        return true;
    }
    void registerSocketNotifier(QSocketNotifier *) override { }
    void unregisterSocketNotifier(QSocketNotifier *) override { }
    void registerTimer(int, qint64, Qt::TimerType, QObject *) override { }
    bool unregisterTimer(int) override { return true; }
    bool unregisterTimers(QObject *) override { return true; }
    QList<TimerInfo> registeredTimers(QObject *) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override
    {
        onPosted();
        interrupt();
    }
    void interrupt() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        bWoken = true;
        woken.notify_all();
    }

private:
    const ServerStandIn::Posted onPosted;
    std::mutex mutex;
    std::condition_variable woken;
    bool bWoken = false;
};

} // namespace

// Makes the stand-in on its own thread and deletes it there.
class ServerStandIn::Thread : public QThread
{
public:
    OxServer *pMade = nullptr;
    QSemaphore ready;

protected:
    void run() override
    {
        OxServer server(0);
        pMade = &server;
        OxThreadHandoff::Release(&ready);
        ready.release();
        exec();
    }
};

ServerStandIn::ServerStandIn(Posted onPosted)
    : pThread(std::make_unique<Thread>())
{
    // Posts made while the stand-in starts or ends are not the test's.
    pThread->setEventDispatcher(new WatchingDispatcher([this, onPosted] {
        if (bInPlace)
            onPosted();
    }));
    pThread->start();
    pThread->ready.acquire();
    OxThreadHandoff::Acquire(&pThread->ready);
    pDaemonServer = pServer;
    pStandIn = pThread->pMade;
    pServer = pStandIn;
    bInPlace = true;
}

ServerStandIn::~ServerStandIn()
{
    bInPlace = false;
    pServer = pDaemonServer;
    pThread->quit();
    pThread->wait();
}
