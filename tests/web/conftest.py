"""Fixtures of the board in a browser: the board program serving its page,
and a headless Chromium."""

import os

import pytest

import webboard


@pytest.fixture
def server():
    if not os.path.exists(webboard.IMAGE):
        pytest.fail("no firmware image at %s: build the target preset first" % webboard.IMAGE)
    board = webboard.BoardServer()
    yield board
    if board.process.poll() is None:
        status, report = board.stop()
        assert status == 0, report


@pytest.fixture
def browser():
    driver = webboard.chromium()
    yield driver
    driver.quit()
