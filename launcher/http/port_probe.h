// The TCP probe: whether something accepts connections on 127.0.0.1:port.
// Safe from any thread; takes at most 0.3 s.
#ifndef LAUNCHER_HTTP_PORT_PROBE_H_
#define LAUNCHER_HTTP_PORT_PROBE_H_

namespace launcher {

// Opens and at once closes a connection, sending nothing.
bool _port_open(int port);

}  // namespace launcher

#endif  // LAUNCHER_HTTP_PORT_PROBE_H_
