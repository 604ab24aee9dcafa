#pragma once
// The desk's raw Ethernet socket, opened the one way it may be: a packet socket that sees only
// the desk's EtherType (0x885F) on one named interface. Written in C so that the tray
// program's privileged helper (vantlow-rawsock, which holds CAP_NET_RAW and hands the socket
// over) and the program itself open it with the same code.
//
// The socket is opened with protocol 0, so it receives nothing until it is bound; the filter
// is attached, then locked (SO_LOCK_FILTER: whoever holds the socket cannot take it off or
// change it), before the bind, so no unfiltered frame slips in between and none ever will.
// Our own outgoing frames are not read back. The filter bounds only what is received: the
// holder may send any frame, on any interface.

#ifdef __cplusplus
extern "C" {
#endif

// The EtherType the filter passes (desk/digi_frame.h's kDeskEtherType).
#define VANTLOW_DESK_ETHERTYPE 0x885F

// The open, bound socket (close-on-exec); or -errno, with *failed_call naming what failed
// ("socket", "SO_ATTACH_FILTER", "SO_LOCK_FILTER", "if_nametoindex", "bind").
int vantlow_open_desk_socket(const char* iface, const char** failed_call);

#ifdef __cplusplus
}
#endif
