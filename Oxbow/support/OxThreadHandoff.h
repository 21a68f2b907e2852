#ifndef OXTHREADHANDOFF_H
#define OXTHREADHANDOFF_H

// Hand-overs between threads that go through Qt's own locks: posted events
// and queued calls, QThreadPool, QThread::wait. Qt makes the work done
// before them visible after them, but Debian's Qt is not built for
// ThreadSanitizer, which so cannot see it. Under ThreadSanitizer these tell
// it (Release where the hand-over starts, Acquire where it ends, both with
// the same address); otherwise they are nothing.

#if defined(__SANITIZE_THREAD__)
#define OX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OX_THREAD_SANITIZER 1
#endif
#endif

#ifdef OX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

#include <utility>

namespace OxThreadHandoff {

inline void Release(const void *pToken)
{
#ifdef OX_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(pToken));
#else
    (void)pToken;
#endif
}

inline void Acquire(const void *pToken)
{
#ifdef OX_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(pToken));
#else
    (void)pToken;
#endif
}

// Runs post (a QThreadPool::start, a queued call) with the memory accesses
// of what it makes for the hand-over unobserved: Qt reads that on the other
// side without ThreadSanitizer seeing it. What the work shares is handed
// over with Release and Acquire; post itself takes no lock of ours.
template <typename Post> void PostUnobserved(Post &&post)
{
#ifdef OX_THREAD_SANITIZER
    __tsan_ignore_thread_begin();
    std::forward<Post>(post)();
    __tsan_ignore_thread_end();
#else
    std::forward<Post>(post)();
#endif
}

} // namespace OxThreadHandoff

#endif // OXTHREADHANDOFF_H
