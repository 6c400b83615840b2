// Linux's <netinet/in.h> less the IP options macOS's lacks.
#include_next <netinet/in.h>

#ifndef MACOS_PARSE_NETINET_IN_H
#define MACOS_PARSE_NETINET_IN_H

#undef IP_FREEBIND
#undef IP_TRANSPARENT
#undef IP_MTU_DISCOVER
#undef IP_PMTUDISC_DONT
#undef IP_PMTUDISC_WANT
#undef IP_PMTUDISC_DO
#undef IP_PMTUDISC_PROBE
#undef IP_BIND_ADDRESS_NO_PORT
#undef IPV6_MTU_DISCOVER

#endif
