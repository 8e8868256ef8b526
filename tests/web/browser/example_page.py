#!/usr/bin/python3
"""The web example as a person uses it, in headless Chromium driven by Selenium: open the
page, type a name and a number, send the form, read the COBOL program's answer; go Back and
send the same form again, which the handler answers from the session's cache; then ask for the
page's trace. A screenshot of each answer is kept beside the test.

Usage: example_page.py BIN_DIR WEB_ROOT SCREENSHOT_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def start_server(bin_dir, web_root):
    server = subprocess.Popen(
        [os.path.join(bin_dir, "zephttpd"), "--listen", "127.0.0.1:0", "--web-root", web_root],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = server.stdout.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        server.kill()
        server.wait()
        sys.exit("zephttpd did not start: " + line)
    return server, int(match.group(1))


def answer(driver):
    """The number of the program's answer and its line."""
    text = driver.find_element(By.CLASS_NAME, "answer").text
    match = re.fullmatch(r"Answer number (\d+) from the COBOL program SVCFORM: (.*)", text)
    assert match, "no answer of the program on the page: " + text
    return int(match.group(1)), match.group(2)


def answer_number(driver):
    return answer(driver)[0]


def navigate(driver, action):
    """Runs action and waits until the page it leaves is gone and the next one is loaded (a
    wait for the event, with a bound only against a hang)."""
    old = driver.find_element(By.TAG_NAME, "html")
    action()
    wait = WebDriverWait(driver, 60)
    wait.until(expected_conditions.staleness_of(old))
    wait.until(lambda d: d.execute_script("return document.readyState") == "complete")


def send(driver, name, number):
    driver.find_element(By.ID, "name").send_keys(name)
    driver.find_element(By.ID, "number").send_keys(number)
    navigate(driver, driver.find_element(By.ID, "send").click)


def main():
    bin_dir, web_root, shots = sys.argv[1:4]
    os.makedirs(shots, exist_ok=True)
    server, port = start_server(bin_dir, web_root)
    profile = tempfile.mkdtemp(prefix="zep-chromium-")
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=900,500", "--user-data-dir=" + profile):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("http://127.0.0.1:%d/index.srf" % port)
        assert driver.title == "A COBOL program as a web service", driver.title
        assert answer_number(driver) == 1
        cookie = driver.get_cookie("VORIRE")
        assert cookie and len(cookie["value"]) == 32 and cookie["httpOnly"], cookie

        assert answer(driver)[1] == "type a name and a number."
        send(driver, "Ann", "7")
        assert answer(driver) == (2, "7 squared is 49, Ann"), answer(driver)
        driver.save_screenshot(os.path.join(shots, "answer.png"))
        first_action = driver.find_element(By.TAG_NAME, "form").get_attribute("action")

        # Back, and the same form sent again: the cached answer, not a new one of the program.
        navigate(driver, driver.back)
        assert answer_number(driver) == 1
        send(driver, "Ann", "7")
        assert answer_number(driver) == 2, "the repeated post reached the program"
        assert driver.find_element(By.TAG_NAME, "form").get_attribute("action") == first_action
        driver.save_screenshot(os.path.join(shots, "resent.png"))

        # The page's own form goes on to the program.
        send(driver, "Bob", "12")
        assert answer(driver) == (3, "12 squared is 144, Bob"), answer(driver)
        agent = driver.execute_script("return navigator.userAgent")
        visitor = driver.find_element(By.CLASS_NAME, "visitor").text
        assert visitor == "Your browser: " + agent, visitor

        # The trace query parameter the page names: the handler's trace below the page of a
        # new session.
        driver.delete_all_cookies()
        navigate(driver, lambda: driver.get("http://127.0.0.1:%d/index.srf?trace=PAGE" % port))
        assert answer_number(driver) == 1
        trace = driver.find_element(By.ID, "zeptrace").text
        assert "Processing {{Trace(PAGE)}} query parameter" in trace, trace
        assert "Processing {{ContentType(text/html; charset=utf-8)}} tag" in trace, trace
        driver.save_screenshot(os.path.join(shots, "trace.png"))
    except Exception:
        driver.save_screenshot(os.path.join(shots, "failure.png"))
        with open(os.path.join(shots, "failure.html"), "w") as page:
            page.write(driver.page_source)
        raise
    finally:
        driver.quit()
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)
        shutil.rmtree(profile, ignore_errors=True)
    print("browser test passed; screenshots in", shots)


if __name__ == "__main__":
    main()
