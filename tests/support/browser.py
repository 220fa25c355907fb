"""Headless Chromium for the black-box and interop tests: one fresh profile per browser, fake
camera and microphone, loopback candidates allowed."""
import shutil
import tempfile

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


def available():
    return bool(CHROMIUM and DRIVER)


def launch_chromium(started, script_timeout=10):
    """A new browser; (driver, profile) is appended to `started` for quit_all."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="ostrel-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--use-fake-device-for-media-stream",
              "--use-fake-ui-for-media-stream", "--disable-features=WebRtcHideLocalIpsWithMdns",
              "--allow-loopback-in-peer-connection", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--no-first-run",
              "--user-data-dir=" + profile]:
        opts.add_argument(a)
    driver = webdriver.Chrome(options=opts, service=Service(executable_path=DRIVER))
    started.append((driver, profile))
    driver.set_script_timeout(script_timeout)
    driver.set_page_load_timeout(15)
    return driver


def quit_all(started):
    for driver, profile in started:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
