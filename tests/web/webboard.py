"""The board program serving its page (--web), and a headless Chromium
driven by Selenium, for the tests of the board in a browser."""

import base64
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time

BOARD = os.environ.get("VOSTREL_BOARD", "")
TARGET_DIR = os.environ.get("VOSTREL_TARGET_DIR", "")
IMAGE = os.path.join(TARGET_DIR, "VostrelEx", "VostrelEx.elf")
# A firmware of a user's own: the waveform generator example.
USER_IMAGE = os.path.join(TARGET_DIR, "examples", "waveform", "Waveform.elf")
URL_LINE = re.compile(rb"page is at (http://[^ ]+/)")


class BoardServer:
    """vostrel-board IMAGE --web LISTEN ARGS...: the page's address once it
    listens; stop() ends it with SIGINT and returns its exit status."""

    def __init__(self, *args, image=IMAGE, listen="0"):
        self.process = subprocess.Popen(
            [BOARD, image, "--web", listen, *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        self.url = self._wait_for_url(timeout=20)
        self.port = int(self.url.rsplit(":", 1)[1].rstrip("/"))

    def _wait_for_url(self, timeout):
        seen = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stderr], [], [], 0.1)
            if ready:
                chunk = os.read(self.process.stderr.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
                match = URL_LINE.search(seen)
                if match:
                    return match.group(1).decode()
        self.process.kill()
        raise AssertionError("the board did not serve its page: %r" % seen)

    def stop(self, signum=signal.SIGINT):
        self.process.send_signal(signum)
        try:
            _, err = self.process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        return self.process.returncode, err.decode(errors="replace")


def chromium():
    """A headless Chromium with a fresh profile and no network of its own."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="vostrel-web-chromium-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1100",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        # Chromium refuses to run as root with its sandbox.
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def request(port, raw, timeout=5):
    """Sends raw request bytes; the status code of the answer (None when
    the server closed the connection without one) and the whole answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        conn.sendall(raw)
        answer = b""
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                answer += chunk
                head, sep, body = answer.partition(b"\r\n\r\n")
                if sep:
                    length = re.search(rb"(?i)content-length: *(\d+)", head)
                    if length and len(body) >= int(length.group(1)):
                        break
        except (ConnectionResetError, socket.timeout):
            pass
    match = re.match(rb"HTTP/1\.1 (\d{3})", answer)
    return (int(match.group(1)) if match else None), answer


def get(port, path, host=None, method="GET"):
    host = "127.0.0.1:%d" % port if host is None else host
    head = "%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (method, path, host)
    return request(port, head.encode())


class PageSocket:
    """A WebSocket to the board as a page opens it, with no library: the
    handshake, masked text frames out, frames in."""

    def __init__(self, port, origin="default", host=None, path="/board", receive_buffer=None):
        host = "127.0.0.1:%d" % port if host is None else host
        if origin == "default":
            origin = "http://" + host
        self.conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.conn.settimeout(10)
        self.conn.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        head = ("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n" % (path, host, key))
        if origin is not None:
            head += "Origin: %s\r\n" % origin
        self.conn.sendall((head + "\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.conn.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        match = re.match(rb"HTTP/1\.1 (\d{3})", head)
        self.status = int(match.group(1)) if match else None

    def send(self, text, opcode=1):
        payload = text.encode() if isinstance(text, str) else text
        mask = os.urandom(4)
        frame = bytes([0x80 | opcode])
        if len(payload) < 126:
            frame += bytes([0x80 | len(payload)])
        elif len(payload) < 1 << 16:
            frame += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            frame += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        frame += mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.conn.sendall(frame)

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise EOFError("the server closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def frame(self):
        """(opcode, payload, final) of the next frame; pings are answered."""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 9:
                self.send(payload, opcode=10)
                continue
            return opcode, payload, bool(first & 0x80)

    def message(self):
        """The next update as JSON, from its frames; EOFError once the
        server has closed."""
        opcode, payload, final = self.frame()
        while not final and opcode != 8:
            _, more, final = self.frame()
            payload += more
        if opcode == 8:
            raise EOFError("closed by the server: %r" % payload)
        return json.loads(payload)

    def until(self, condition, seconds=10):
        """Reads updates until one satisfies `condition`; returns it."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            update = self.message()
            if condition(update):
                return update
        raise AssertionError("no such update within %s s" % seconds)

    def close(self):
        self.conn.close()

    def abort(self):
        """Goes as a browser killed mid-run does: a reset, no closing
        handshake."""
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.conn.close()
