"""The board's page in a real browser: with the demonstration firmware it
loads, shows the report lines, takes an ADC0 voltage and a gain command, and
lays out its panels, on one page and one run in the order a person would use
them; with a user's own firmware it shows that firmware's output, signals and
registers and nothing of the demonstration's; and its input forms start as
the board's inputs are."""

import os
import re
import time

from PIL import Image
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import webboard

REPORT = re.compile(r"Val0=[0-9a-f]{8} Cap0=[0-9a-f]{8} Val3=[0-9a-f]{8} "
                    r"ADC0 [0-9a-f]{8} [ -]\d\.\d{9} +[0-9a-f]+  $")
PANELS = ("terminal", "controls", "plot", "state")
SCREENSHOT = os.environ.get("VOSTREL_WEB_SCREENSHOT", "board-page.png")
USER_SCREENSHOT = os.path.splitext(SCREENSHOT)[0] + "-user-image.png"


def wait(driver, condition, seconds=15):
    return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition(d))


def lines(driver):
    return driver.execute_script("return window.boardPage.terminalLines()")


# The plot's columns as the board sends them.
SECONDS, ADC0, READING, DAC, GAIN, ADC1 = range(6)


def plot_column(driver, column):
    """(time, value) of each plot sample."""
    data = driver.execute_script("return window.boardPage.plotData()")
    return list(zip(data[SECONDS], data[column]))


def gain_samples(driver):
    return plot_column(driver, GAIN)


def plot_labels(driver):
    return driver.execute_script("return window.boardPage.plotLabels()")


def register_names(driver):
    # In one script: the rows are made anew with each state.
    return driver.execute_script(
        "return [...document.querySelectorAll('#registers li span')].map(c => c.textContent)")


def set_constant(driver, input_name, volts):
    field = driver.find_element(By.ID, input_name + "-volts")
    field.clear()
    field.send_keys(volts)
    driver.find_element(By.ID, input_name + "-apply").click()


def type_keys(driver, keys):
    driver.find_element(By.CSS_SELECTOR, "#terminal .xterm-helper-textarea").send_keys(keys)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def check_layout(driver, path):
    driver.save_screenshot(path)
    shot = Image.open(path).convert("RGB")
    scale = shot.width / driver.execute_script("return window.innerWidth")
    boxes = {}
    for name in PANELS:
        element = driver.find_element(By.ID, name)
        assert element.is_displayed(), name
        rect = element.rect
        assert rect["width"] >= 250 and rect["height"] >= 150, (name, rect)
        box = tuple(round(v * scale) for v in (rect["x"], rect["y"], rect["x"] + rect["width"],
                                                   rect["y"] + rect["height"]))
        assert box[2] <= shot.width and box[3] <= shot.height, (name, box, shot.size)
        # Something is drawn there: not one flat colour.
        colours = shot.crop(box).getcolors(maxcolors=1 << 16)
        assert colours is None or len(colours) >= 3, (name, colours)
        boxes[name] = box
    names = list(boxes)
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            p, q = boxes[a], boxes[b]
            overlap = p[0] < q[2] and q[0] < p[2] and p[1] < q[3] and q[1] < p[3]
            assert not overlap, (a, p, b, q)


def test_page_shows_the_running_firmware(server, browser):
    browser.get(server.url)
    assert browser.title == "Vostrel board"
    wait(browser, lambda d: d.execute_script("return window.boardPage.connected()"))
    # Everything the page loaded came from the board program itself.
    loaded = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)")
    assert loaded and all(url.startswith(server.url) for url in loaded), loaded

    # The first report line, as the firmware prints it.
    wait(browser, lambda d: any(REPORT.match(line) for line in lines(d)))
    assert text(browser, "status") == "running"

    # ADC0 at 0.45 V: the reading settles there once auto-ranging has
    # found its gain.
    # Its report lines say it is the demonstration: its reading and gain
    # field are shown and plotted.
    wait(browser, lambda d: d.find_element(By.ID, "demonstration").is_displayed())
    wait(browser, lambda d: "reading (V)" in plot_labels(d) and "gain field" in plot_labels(d))
    set_constant(browser, "adc0", "0.45")
    wait(browser, lambda d: text(d, "reading") == "0.450")
    wait(browser, lambda d: text(d, "adc0-now") == "0.45")

    # "3" typed in the terminal: the firmware echoes it ahead of a report
    # line, the gain field becomes 3, then auto-ranging steps it down.
    typed_at = browser.execute_script(
        "const d = window.boardPage.plotData(); return d[0][d[0].length - 1]")
    type_keys(browser, "3")
    wait(browser, lambda d: any(line.startswith("3Val0=") for line in lines(d)))

    def stepped_down(d):
        after = [gain for t, gain in gain_samples(d) if t > typed_at]
        if 3 not in after:
            return False
        return any(gain < 3 for gain in after[after.index(3):])
    wait(browser, stepped_down)
    # Each step down reads the input anew: the reading comes back to it.
    wait(browser, lambda d: text(d, "reading") == "0.450")

    time.sleep(0.5)  # a few more plot points for the picture
    check_layout(browser, SCREENSHOT)
    # The state panel names the registers the firmware has touched.
    registers = register_names(browser)
    for name in ("ADC0CON", "ADC0DAT", "DACDAT", "T0CON", "COMSTA0", "COMRX"):
        assert name in registers, registers
    assert int(text(browser, "stack")) > 0


def test_page_shows_a_firmware_of_the_users_own(browser):
    """The waveform generator: a DAC wave set by keys on the UART, with
    no ADC, no report lines of the demonstration's and timer 1, not 0."""
    server = webboard.BoardServer(image=webboard.USER_IMAGE)
    try:
        browser.get(server.url)
        wait(browser, lambda d: any(line == "square 10 Hz" for line in lines(d)))
        assert text(browser, "status") == "running"

        # A key goes to its receiver, and it answers.
        type_keys(browser, "w")
        wait(browser, lambda d: any(line == "sawtooth 10 Hz" for line in lines(d)))
        typed_at = plot_column(browser, DAC)[-1][0]

        # The inputs and the DAC are plotted: the sawtooth sampled every
        # 20 ms takes many levels; ADC1 follows its form.
        assert plot_labels(browser) == ["ADC0 input (V)", "ADC1 input (V)", "DAC (V)"]
        wait(browser, lambda d: len({v for t, v in plot_column(d, DAC) if t > typed_at}) >= 4)
        set_constant(browser, "adc1", "0.3")
        wait(browser, lambda d: plot_column(d, ADC1)[-1][1] == 0.3)

        # Its own registers, none of those it never uses.
        wait(browser, lambda d: "COMRX" in register_names(d))
        registers = register_names(browser)
        for name in ("T1VAL", "T1CON", "DACDAT", "COMSTA0", "COMTX"):
            assert name in registers, registers
        for name in ("ADC0CON", "ADC0DAT", "T0CON", "T3VAL", "GP2DAT"):
            assert name not in registers, registers

        # Or the registers the user names, until the list is emptied.
        picked = browser.find_element(By.CSS_SELECTOR, "#registers-form input[name=names]")
        picked.send_keys("adc0con dacdat")
        browser.find_element(By.CSS_SELECTOR, "#registers-form button").click()
        wait(browser, lambda d: register_names(d) == ["ADC0CON", "DACDAT"])
        picked.clear()
        browser.find_element(By.CSS_SELECTOR, "#registers-form button").click()
        wait(browser, lambda d: "T1VAL" in register_names(d))

        # Nothing of the demonstration's is shown or said: no reading, no
        # gain, anywhere on the page.
        assert not browser.find_element(By.ID, "demonstration").is_displayed()
        assert "gain" not in browser.find_element(By.TAG_NAME, "body").text.lower()
        check_layout(browser, USER_SCREENSHOT)
    finally:
        status, report = server.stop()
    assert status == 0, report


def test_the_inputs_start_as_the_board_has_them(browser):
    server = webboard.BoardServer("--adc0", "sine:0.7:0.025:0.6", "--adc1", "ramp:0:1.2:30",
                                  "--gp2", "low")
    try:
        browser.get(server.url)
        wait(browser, lambda d: text(d, "adc0-now") == "sine:0.7:0.025:0.6")

        def fields(form_id, names):
            form = browser.find_element(By.ID, form_id)
            return [form.find_element(By.NAME, name).get_attribute("value") for name in names]
        assert (fields("adc0-form", ("form", "amplitude", "frequency", "offset"))
                == ["sine", "0.7", "0.025", "0.6"])
        assert fields("adc1-form", ("form", "from", "to", "seconds")) == ["ramp", "0", "1.2", "30"]
        sine = browser.find_element(By.CSS_SELECTOR, "#adc0-form .form-sine")
        assert sine.is_displayed()
        low = browser.find_element(By.CSS_SELECTOR, "#gp2-form input[value=low]")
        assert low.is_selected()
    finally:
        status, report = server.stop()
    assert status == 0, report
