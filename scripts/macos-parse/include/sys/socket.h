// Linux's <sys/socket.h> less what macOS's lacks (socket flags in the type,
// accept4, the batched calls, Linux's options and message flags), plus the
// option macOS uses instead of Linux's per-call MSG_NOSIGNAL default:
// SO_NOSIGPIPE (setsockopt(2): no SIGPIPE when writing to a socket whose
// peer has gone; the write fails with EPIPE instead). macOS has MSG_NOSIGNAL
// too.
#include_next <sys/socket.h>

#ifndef MACOS_PARSE_SYS_SOCKET_H
#define MACOS_PARSE_SYS_SOCKET_H

#include <macos_parse_linux_only.h>

#undef SOCK_NONBLOCK
#undef SOCK_CLOEXEC
#undef SOCK_PACKET

#undef MSG_MORE
#undef MSG_CONFIRM
#undef MSG_FASTOPEN
#undef MSG_ZEROCOPY
#undef MSG_CMSG_CLOEXEC
#undef MSG_ERRQUEUE
#undef MSG_WAITFORONE
#undef MSG_BATCH
#undef MSG_PROXY
#undef MSG_TRYHARD
#undef MSG_SYN
#undef MSG_FIN
#undef MSG_RST

#undef SO_PEERCRED
#undef SO_PASSCRED
#undef SO_BINDTODEVICE
#undef SO_PRIORITY
#undef SO_MARK
#undef SO_BUSY_POLL
#undef SO_INCOMING_CPU
#undef SO_RCVBUFFORCE
#undef SO_SNDBUFFORCE
#undef SO_PROTOCOL
#undef SO_DOMAIN
#undef SO_ZEROCOPY
#undef SO_ATTACH_FILTER
#undef SO_DETACH_FILTER
#undef SO_LOCK_FILTER
#undef SO_TIMESTAMPNS
#undef SO_COOKIE
#undef SO_PEERGROUPS
#undef SO_PASSSEC
#undef SO_PEERSEC
#undef SO_TXTIME
#undef SCM_CREDENTIALS

#undef AF_NETLINK
#undef PF_NETLINK
#undef AF_PACKET
#undef PF_PACKET

#define SO_NOSIGPIPE 0x1022

__BEGIN_DECLS
MACOS_PARSE_LINUX_ONLY int accept4(int, __SOCKADDR_ARG, socklen_t* __restrict, int);
MACOS_PARSE_LINUX_ONLY int recvmmsg(int, struct mmsghdr*, unsigned int, int, struct timespec*);
MACOS_PARSE_LINUX_ONLY int sendmmsg(int, struct mmsghdr*, unsigned int, int);
__END_DECLS

#endif
