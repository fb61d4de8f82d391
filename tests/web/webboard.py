"""The board program serving its page (--web), and a headless Chromium
driven by Selenium, for the tests of the board in a browser."""

import os
import re
import select
import signal
import subprocess
import tempfile
import time

BOARD = os.environ.get("VOSTREL_BOARD", "")
TARGET_DIR = os.environ.get("VOSTREL_TARGET_DIR", "")
IMAGE = os.path.join(TARGET_DIR, "VostrelEx", "VostrelEx.elf")
URL_LINE = re.compile(rb"page is at (http://[^ ]+/)")


class BoardServer:
    """vostrel-board IMAGE --web 0 ARGS...: the page's address once it
    listens; stop() ends it with SIGINT and returns its exit status."""

    def __init__(self, *args, image=IMAGE):
        self.process = subprocess.Popen(
            [BOARD, image, "--web", "0", *args],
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
