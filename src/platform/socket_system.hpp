// The system's socket headers and its own type of a socket handle, for the
// platform layer's socket sources only: nothing outside src/platform/
// includes this.
#pragma once

#include "platform/socket.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows_api.hpp"
#ifdef _MSC_VER
#pragma comment(lib, "ws2_32.lib")
#endif
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace wombly::platform {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline bool is_valid(NativeSocket s) { return s != INVALID_SOCKET; }
#else
using NativeSocket = int;
inline bool is_valid(NativeSocket s) { return s >= 0; }
#endif
inline NativeSocket native(SocketHandle s) { return static_cast<NativeSocket>(s); }
inline SocketHandle from_native(NativeSocket s) { return is_valid(s) ? static_cast<SocketHandle>(s) : NO_SOCKET; }

}  // namespace wombly::platform
