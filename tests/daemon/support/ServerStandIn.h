#ifndef SERVERSTANDIN_H
#define SERVERSTANDIN_H

// A server of its own in place of the daemon's while it lives, on a thread
// of its own whose event dispatcher calls a function of the test the moment
// anything is posted to it (a status broadcast, a mail), on the thread that
// posts it: a test sees what was stored before another thread told of it.

#include <atomic>
#include <functional>
#include <memory>

class OxServer;

class ServerStandIn
{
public:
    // Called on the posting thread, inside its postEvent.
    using Posted = std::function<void()>;

    explicit ServerStandIn(Posted onPosted);
    // Puts the daemon's server back.
    ~ServerStandIn();
    ServerStandIn(const ServerStandIn &) = delete;
    ServerStandIn &operator=(const ServerStandIn &) = delete;

    bool IsStarted() const { return pStandIn != nullptr; }

private:
    class Thread;

    std::unique_ptr<Thread> pThread;
    OxServer *pStandIn = nullptr;
    OxServer *pDaemonServer = nullptr;
    std::atomic<bool> bInPlace { false };
};

#endif // SERVERSTANDIN_H
