"""The board's web server from outside, without a browser: what it serves,
to whom, the bounds on what it takes, a page that never reads, and its
command line."""

import signal
import socket
import subprocess
import time

import pytest

import webboard
from webboard import PageSocket, get, request


@pytest.mark.parametrize("path, status", [
    ("/", 200),
    ("/board.js", 200),
    ("/lib/xterm.js", 200),
    ("/lib/uPlot.css", 200),
    ("/?from=bookmark", 200),
    ("/index.html", 404),
    ("/../etc/passwd", 404),
    ("/%2e%2e/%2e%2e/etc/passwd", 404),
    ("//etc/passwd", 404),
    ("/lib/../board.js", 404),
    ("/board.js/", 404),
    ("/lib", 404),
    ("/board", 404),  # the live connection, not a file
    ("/lib/xterm.js.map", 404),
])
def test_serves_only_its_own_files(server, path, status):
    got, answer = get(server.port, path)
    assert got == status, answer[:200]
    if status == 200:
        head = answer.split(b"\r\n\r\n")[0].lower()
        assert b"content-security-policy: default-src 'none'; script-src 'self'" in head
        assert b"x-content-type-options: nosniff" in head


def test_the_page_needs_nothing_from_elsewhere(server):
    _, answer = get(server.port, "/")
    page = answer.split(b"\r\n\r\n", 1)[1]
    assert b"http" not in page.replace(b"http-equiv", b"")
    assert b'src="/lib/xterm.js"' in page and b'src="/lib/uPlot.js"' in page


# The Host values a request may carry: localhost or an IP literal, with the
# server's port. A name of another site that resolves to this machine (DNS
# rebinding) is refused on every address as on loopback, and so is the page's
# live connection through it, whose Origin names the same host.
HOSTS = [
    ("127.0.0.1:{port}", 200),
    ("localhost:{port}", 200),
    ("LOCALHOST:{port}", 200),
    ("[::1]:{port}", 200),
    ("evil.example:{port}", 421),
    ("localhost.evil.example:{port}", 421),
    ("127.0.0.1.nip.io:{port}", 421),
    ("127.0.0.1:{wrong}", 421),
    ("localhost:{wrong}", 421),
    ("127.0.0.1", 421),
    ("", 421),
    (None, 400),  # no Host at all
]


@pytest.fixture(scope="module", params=["0", "0.0.0.0:0", "[::]:0"])
def listening(request):
    """A board on loopback, on every IPv4 address and on every address."""
    board = webboard.BoardServer(listen=request.param)
    yield board
    status, report = board.stop()
    assert status == 0, report


@pytest.mark.parametrize("host, status", HOSTS)
def test_answers_only_to_its_own_names(listening, host, status):
    port = listening.port
    if host is None:
        head = b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n"
        assert request(port, head)[0] == status
        return
    host = host.format(port=port, wrong=port ^ 1)
    assert get(port, "/", host=host)[0] == status
    page = PageSocket(port, host=host)
    try:
        assert page.status == (101 if status == 200 else status)
    finally:
        page.close()


def test_a_request_with_two_hosts_is_refused(server):
    head = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nHost: evil.example:%d\r\n"
            "Connection: close\r\n\r\n" % (server.port, server.port))
    assert request(server.port, head.encode())[0] == 400


@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE", "OPTIONS"])
def test_takes_only_get(server, method):
    assert get(server.port, "/", method=method)[0] == 405


@pytest.mark.parametrize("origin, path, status", [
    ("default", "/board", 101),
    (None, "/board", 403),
    ("http://evil.example", "/board", 403),
    ("http://127.0.0.1:{port}.evil.example", "/board", 403),
    ("https://127.0.0.1:{port}", "/board", 403),
    ("null", "/board", 403),
    ("default", "/other", 404),
])
def test_live_connection_only_from_its_own_page(server, origin, path, status):
    if origin not in (None, "default"):
        origin = origin.format(port=server.port)
    page = PageSocket(server.port, origin=origin, path=path)
    try:
        assert page.status == status
        if status == 101:
            first = page.message()
            assert first["reset"] is True and first["state"]["watched"] is True
    finally:
        page.close()


def test_an_oversized_request_is_refused(server):
    head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Pad: %s\r\n\r\n" % (server.port, "a" * 20000)
    status, answer = request(server.port, head.encode())
    assert status == 431, answer[:200]
    assert b"connection: close" in answer.lower()
    assert get(server.port, "/")[0] == 200  # and the server goes on


@pytest.mark.parametrize("raw, status", [
    (b"hello there\r\n\r\n", 400),
    (bytes(range(256)) * 4, 400),
    (b"GET / HTTP/9.9\r\nHost: {host}\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: {host}\r\nNo colon here\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: {host}\r\nContent-Length: -1\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: {host}\r\n" + b"X-Many: a\r\n" * 3000 + b"\r\n", 431),
    (b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: {host}\r\n\r\n", 431),
    (b"GET / HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\n\r\nhello", 413),
    (b"POST / HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413),
], ids=["garbage", "binary", "bad-version", "bad-field", "bad-length", "many-fields", "long-target",
        "get-body", "chunked-body"])
def test_a_request_it_cannot_read_is_told_why(server, raw, status):
    raw = raw.replace(b"{host}", b"127.0.0.1:%d" % server.port)
    got, answer = request(server.port, raw)
    assert got == status, answer[:200]
    assert server.process.poll() is None
    assert get(server.port, "/")[0] == 200  # and the server goes on


def test_an_oversized_message_closes_the_page(server):
    page = PageSocket(server.port)
    page.message()
    page.send("key " + "x" * 2000)
    with pytest.raises((EOFError, ConnectionResetError)):
        for _ in range(500):
            page.message()
    page.close()


@pytest.mark.parametrize("command, notice", [
    ("adc0 csv:/etc/passwd", "adc0: a file input cannot be given from the page"),
    ("adc1 1000", "adc1:"),
    ("adc0 sine:1", "adc0:"),
    ("gp2 sideways", "gp2:"),
    ("speed 0", "speed:"),
    ("speed fast", "speed:"),
    ("key " + "k" * 65, "key: at most 64 bytes"),
    ("pause now", "pause takes no value"),
    ("launch", "no such command"),
    ("registers DACDAT NOSUCH", 'registers: no register is named "NOSUCH"'),
])
def test_a_refused_command_is_told(server, command, notice):
    page = PageSocket(server.port)
    try:
        page.message()
        page.send(command)
        update = page.until(lambda u: u["notices"])
        assert update["notices"][-1].startswith(notice), update["notices"]
    finally:
        page.close()


def test_pause_resume_and_reset(server):
    page = PageSocket(server.port)
    try:
        page.until(lambda u: u["state"] and u["state"]["seconds"] > 0.3)
        page.send("pause")
        held = page.until(lambda u: u["state"] and u["state"]["paused"])["state"]["seconds"]
        time.sleep(0.3)
        assert page.until(lambda u: u["state"])["state"]["seconds"] == held
        page.send("resume")
        page.until(lambda u: u["state"] and u["state"]["seconds"] > held + 0.1)
        page.send("reset")
        update = page.until(lambda u: u["reset"])
        assert update["state"] is None or update["state"]["seconds"] < 0.2
    finally:
        page.close()


def test_a_page_that_never_reads_holds_nothing_up():
    server = webboard.BoardServer("--speed", "max")
    try:
        # A page that takes its first bytes and then no more.
        stalled = PageSocket(server.port, receive_buffer=4096)
        watcher = PageSocket(server.port)
        start = watcher.until(lambda u: u["state"])["state"]["seconds"]
        time.sleep(3)
        assert get(server.port, "/board.js")[0] == 200
        later = watcher.until(lambda u: u["state"] and u["state"]["seconds"] > start + 5)
        assert later["state"]["seconds"] > start + 5
        watcher.close()
        stalled.close()
    finally:
        status, report = server.stop(signal.SIGTERM)
    assert status == 0, report
    assert "stopped by SIGTERM" in report


def open_page(port, seconds=5):
    """A page once there is room for one: a page that went is let go of as
    soon as the server hears it has."""
    deadline = time.monotonic() + seconds
    while True:
        page = PageSocket(port)
        if page.status == 101 or time.monotonic() > deadline:
            return page
        page.close()
        time.sleep(0.05)


def test_pages_killed_mid_run_hold_nothing_up_and_free_their_places():
    server = webboard.BoardServer("--speed", "max")
    try:
        watcher = PageSocket(server.port)
        start = watcher.until(lambda u: u["state"])["state"]["seconds"]
        for _ in range(10):
            gone = PageSocket(server.port)
            gone.message()
            gone.send("key 3")
            gone.abort()
        later = watcher.until(lambda u: u["state"] and u["state"]["seconds"] > start + 2)
        assert later["state"]["seconds"] > start + 2
        # The watcher and three more fill the places: none is still held
        # by a page that went.
        others = [open_page(server.port) for _ in range(3)]
        assert [page.status for page in others] == [101] * 3
        one_too_many = PageSocket(server.port)
        assert one_too_many.status == 503
        for page in [watcher, *others, one_too_many]:
            page.close()
    finally:
        status, report = server.stop()
    assert status == 0, report


def reachable(address, port):
    try:
        socket.create_connection((address, port), timeout=2).close()
        return True
    except OSError:
        return False


@pytest.mark.parametrize("listen, elsewhere", [("0", False), ("0.0.0.0:0", True)])
def test_listens_on_loopback_unless_told_otherwise(listen, elsewhere):
    # 127.0.0.2 is this machine too, but not the address 127.0.0.1 a
    # server listening only there takes connections on.
    server = webboard.BoardServer(listen=listen)
    try:
        assert reachable("127.0.0.1", server.port)
        assert reachable("127.0.0.2", server.port) == elsewhere
    finally:
        status, report = server.stop()
    assert status == 0, report


def run_board(*args):
    return subprocess.run([webboard.BOARD, webboard.IMAGE, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30, text=True)


@pytest.mark.parametrize("args, message", [
    (["--web", "70000"], "--web:"),
    (["--web", ""], "--web:"),
    (["--web", "127.0.0.1:"], "--web: a port is missing"),
    (["--web", "::1:8080"], "--web: an IPv6 address goes in brackets"),
    (["--web", "[127.0.0.1]:8080"], "--web:"),
    (["--web", "example.org:8080"], "--web:"),
    (["--web", "192.0.2.1:0"], "--web: cannot listen on 192.0.2.1:0"),
    (["--web", "0", "--gdb", "0"], "--web: takes only"),
    (["--web", "0", "--uart", "pty"], "--web: takes only"),
    (["--web", "0", "--uart-rx", "hold"], "--web: takes only"),
    (["--web", "0", "--seconds", "1"], "--web: takes only"),
    (["--web", "0", "--expect-text", "Val0="], "--web: takes only"),
    (["--web", "0", "--scenario", "steps.yaml"], "--web: takes only"),
    (["--web", "0", "--adc0", "sine:x"], "--adc0:"),
    (["--web", "0", "--speed", "fast"], "--speed:"),
])
def test_a_bad_command_line_runs_nothing(args, message):
    result = run_board(*args)
    assert result.returncode == 2, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("vostrel-board: " + message), lines


def test_a_port_in_use_is_refused(server):
    result = run_board("--web", str(server.port))
    assert result.returncode == 2
    assert "cannot listen" in result.stderr
