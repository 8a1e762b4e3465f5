"""TCP throughput through the tunnel, counted where the bytes arrive.

  throughput.py serve ADDRESS PORT   serves until killed; prints "ready"
  throughput.py down ADDRESS PORT    the server sends; prints the kbit/s received here
  throughput.py up ADDRESS PORT      this end sends; prints the kbit/s the server received

The count starts WARMUP seconds after the first byte (the connection's start
and a shaper's first burst stay out of it) and lasts SECONDS.
"""
import select
import socket
import sys
import threading
import time

WARMUP = 0.5
SECONDS = 2.0
CHUNK = b"\0" * 65536
STALL = 10.0  # no byte for this long: the path is broken, not slow


def measure(sock):
    """Receives until the window has passed; answers kbit/s within it."""
    sock.settimeout(STALL)
    total = 0
    first = None
    mark = None
    while True:
        data = sock.recv(65536)
        if not data:
            raise RuntimeError("the sender stopped before the window ended")
        now = time.monotonic()
        if first is None:
            first = now
        if mark is None and now >= first + WARMUP:
            mark = (now, total)
        total += len(data)
        if mark is not None and now >= mark[0] + SECONDS:
            # The chunk that ended the window arrived within it.
            return (total - mark[1]) * 8 / (now - mark[0]) / 1000


def send_until_closed(sock):
    try:
        while True:
            sock.sendall(CHUNK)
    except OSError:
        pass


def serve_one(conn):
    with conn:
        mode = b""
        while len(mode) < 16:
            data = conn.recv(16 - len(mode))
            if not data:
                return
            mode += data
        mode = mode.strip()
        if mode == b"down":
            send_until_closed(conn)
        elif mode == b"up":
            try:
                answer = b"%.1f\n" % measure(conn)
            except (OSError, RuntimeError) as e:
                answer = b"error %s\n" % str(e).encode()
            try:
                conn.sendall(answer)
                drain(conn)
            except OSError:
                pass


def drain(conn):
    """Reads until the sender closes: closing with unread bytes would reset
    the connection and could take the answer with it."""
    conn.shutdown(socket.SHUT_WR)
    conn.settimeout(STALL)
    while conn.recv(65536):
        pass


def serve(address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    srv = socket.create_server((address, port), family=family)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve_one, args=(conn,), daemon=True).start()


def up(sock):
    """Sends until the server's figure comes back."""
    sock.setblocking(False)
    answer = b""
    deadline = time.monotonic() + WARMUP + SECONDS + 3 * STALL
    while time.monotonic() < deadline:
        readable, writable, _ = select.select([sock], [sock], [], 1.0)
        if readable:
            data = sock.recv(4096)
            if not data:
                break
            answer += data
            if answer.endswith(b"\n"):
                break
        elif writable:
            try:
                sock.send(CHUNK)
            except BlockingIOError:
                pass
            except OSError:
                # The answer may have come with the reset; read what is left.
                try:
                    answer += sock.recv(4096)
                except OSError:
                    pass
                break
    return answer.decode().strip()


def main():
    mode, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "serve":
        serve(address, port)
        return
    with socket.create_connection((address, port), timeout=STALL) as sock:
        sock.sendall(mode.encode().ljust(16))
        result = "%.1f" % measure(sock) if mode == "down" else up(sock)
    print(result)
    return 0 if result and not result.startswith("error") else 1


if __name__ == "__main__":
    sys.exit(main())
