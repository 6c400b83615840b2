// macOS's kernel event queue, as kqueue(2) describes it: kqueue() makes a
// queue, kevent() changes and reads its events, EV_SET fills in an event.
// Boost.Asio's reactor uses it on Apple systems.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

struct kevent {
  uintptr_t ident;  // identifier of the event's source (a descriptor, ...)
  int16_t filter;   // EVFILT_*
  uint16_t flags;   // EV_* actions and state
  uint32_t fflags;  // filter-specific flags
  intptr_t data;    // filter-specific data
  void* udata;      // passed through unchanged
};

#define EV_SET(kevp, a, b, c, d, e, f) \
  do {                                 \
    struct kevent* __kevp = (kevp);    \
    __kevp->ident = (a);               \
    __kevp->filter = (b);              \
    __kevp->flags = (c);               \
    __kevp->fflags = (d);              \
    __kevp->data = (e);                \
    __kevp->udata = (f);               \
  } while (0)

#define EVFILT_READ (-1)
#define EVFILT_WRITE (-2)
#define EVFILT_AIO (-3)
#define EVFILT_VNODE (-4)
#define EVFILT_PROC (-5)
#define EVFILT_SIGNAL (-6)
#define EVFILT_TIMER (-7)
#define EVFILT_MACHPORT (-8)
#define EVFILT_FS (-9)
#define EVFILT_USER (-10)
#define EVFILT_VM (-12)
#define EVFILT_EXCEPT (-15)

#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_ENABLE 0x0004
#define EV_DISABLE 0x0008
#define EV_ONESHOT 0x0010
#define EV_CLEAR 0x0020
#define EV_RECEIPT 0x0040
#define EV_DISPATCH 0x0080
#define EV_FLAG0 0x1000
#define EV_FLAG1 0x2000
#define EV_OOBAND EV_FLAG1
#define EV_ERROR 0x4000
#define EV_EOF 0x8000

#define NOTE_TRIGGER 0x01000000
#define NOTE_LOWAT 0x00000001
#define NOTE_OOB 0x00000002

#ifdef __cplusplus
extern "C" {
#endif
int kqueue(void);
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist, int nevents,
           const struct timespec* timeout);
#ifdef __cplusplus
}
#endif
