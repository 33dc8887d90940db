#!/usr/bin/env python3
"""Opens a history report in Debian's headless Chromium, as a member would, and checks it.

page_browser.py --page PAGE.html --screenshots DIR [--sessions FILE] [--chromium PATH]

Chromium is driven over its DevTools protocol on a pipe (--remote-debugging-pipe: no port, no
package beyond Python's standard library). Checked: the page loads with no console message of
level warning or error, no exception and no policy violation, and asks for nothing beyond its
own file; the battle tables hold one row per battle, each with its 16-digit session id as a
cell's own text (the sessions in FILE, one per line, when given); the language switch reads
"ΕΛ", turns the page Greek and reads "EN", and a second press gives back the English page
exactly. A screenshot of each language is kept in DIR. Exits 0 when everything holds."""
import argparse
import base64
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse


def high(fd):
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Browser:
    def __init__(self, chromium, profile):
        # Above the descriptors the child is given, so that wiring one never closes another.
        to_child_r, to_child_w, from_child_r, from_child_w = (high(fd) for fd in (*os.pipe(), *os.pipe()))

        def wire():
            # The protocol pipe: commands on descriptor 3, answers and events on 4 (kept open
            # through the close of every other descriptor by pass_fds).
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        args = [chromium, "--headless", "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--hide-scrollbars", "--mute-audio", "--user-data-dir=" + profile, "--window-size=1400,1000",
                "about:blank"]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=wire,
                                        pass_fds=(3, 4))
        os.close(to_child_r)
        os.close(from_child_w)
        self.out = os.fdopen(to_child_w, "wb", buffering=0)
        self.inp = os.fdopen(from_child_r, "rb", buffering=0)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("Chromium did not answer in time")
            chunk = self.inp.read(65536)
            if not chunk:
                raise RuntimeError("Chromium closed its protocol pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            request["sessionId"] = session
        self.out.write(json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            message = self._read_message(deadline)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        for i, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(i)
        while True:
            message = self._read_message(deadline)
            if message.get("method") == method:
                return message
            self.events.append(message)

    def settle(self, seconds):
        """Collects the events that arrive within `seconds`."""
        deadline = time.monotonic() + seconds
        os.set_blocking(self.inp.fileno(), False)
        try:
            while time.monotonic() < deadline:
                try:
                    chunk = self.inp.read(65536)
                except BlockingIOError:
                    chunk = None
                if chunk:
                    self.buffer += chunk
                    while b"\0" in self.buffer:
                        message, self.buffer = self.buffer.split(b"\0", 1)
                        self.events.append(json.loads(message))
                else:
                    time.sleep(0.05)
        finally:
            os.set_blocking(self.inp.fileno(), True)

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def problems_in(events, page_url):
    """Every console message of level warning or error, exception, log entry and outside request."""
    found = []
    for event in events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning", "assert"):
            texts = [a.get("value", a.get("description", "")) for a in params.get("args", [])]
            found.append(f"console {params['type']}: {' '.join(map(str, texts))}")
        elif method == "Runtime.exceptionThrown":
            found.append("exception: " + json.dumps(params.get("exceptionDetails", {}))[:400])
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") in ("error", "warning"):
            entry = params["entry"]
            found.append(f"log {entry['level']} ({entry.get('source')}): {entry.get('text')}")
        elif method == "Audits.issueAdded":
            found.append("issue: " + json.dumps(params.get("issue", {}))[:400])
        elif method == "Network.requestWillBeSent":
            url = params.get("request", {}).get("url", "")
            if url != page_url:
                found.append("request beyond the page: " + url)
    return found


def evaluate(browser, session, expression):
    result = browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session)
    if "exceptionDetails" in result:
        raise RuntimeError(f"evaluating {expression!r}: {result['exceptionDetails']}")
    return result["result"].get("value")


STATE = """(() => {
  const rows = Array.from(document.querySelectorAll('table.battles tbody tr'));
  return {
    lang: document.documentElement.lang,
    button: document.getElementById('language').textContent,
    heading: document.querySelector('h1').textContent,
    title: document.title,
    rows: rows.length,
    sessions: rows.map(r => r.querySelector('td.sid') ? r.querySelector('td.sid').textContent : null),
    sessionCells: rows.map(r => r.querySelector('td.sid') ? r.querySelector('td.sid').childNodes.length : 0),
    accepted: Array.from(document.querySelectorAll('td.accepted')).map(c => c.textContent).slice(0, 3),
    drawings: document.querySelectorAll('svg').length,
    body: document.body.outerHTML,
  };
})()"""


def screenshot(browser, session, path):
    metrics = browser.call("Page.getLayoutMetrics", {}, session)
    size = metrics.get("cssContentSize") or metrics["contentSize"]
    height = min(int(size["height"]), 4000)
    shot = browser.call("Page.captureScreenshot",
                        {"format": "png", "clip": {"x": 0, "y": 0, "width": 1400, "height": height, "scale": 1},
                         "captureBeyondViewport": True}, session)
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--sessions")
    parser.add_argument("--name", default="report")
    parser.add_argument("--chromium", default=os.environ.get("CV_CHROMIUM", "/usr/bin/chromium"))
    args = parser.parse_args()

    page_url = "file://" + urllib.parse.quote(os.path.abspath(args.page))
    failures = []
    profile = tempfile.mkdtemp(prefix="cv-report-browser-")
    browser = Browser(args.chromium, profile)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Page", "Network", "Audits"):
            browser.call(domain + ".enable", {}, session)
        browser.events.clear()
        browser.call("Page.navigate", {"url": page_url}, session)
        browser.wait_for("Page.loadEventFired", timeout=60)
        browser.settle(0.5)

        english = evaluate(browser, session, STATE)
        os.makedirs(args.screenshots, exist_ok=True)
        screenshot(browser, session, os.path.join(args.screenshots, args.name + "-en.png"))

        if english["lang"] != "en" or english["button"] != "ΕΛ":
            failures.append(f"the page opens as {english['lang']!r} with the switch reading {english['button']!r}")
        if any(not re.fullmatch(r"[0-9a-f]{16}", s or "") for s in english["sessions"]):
            failures.append("a battle row without a 16-digit session id cell")
        if any(n != 1 for n in english["sessionCells"]):
            failures.append("a session cell holding more than its id")
        if len(set(english["sessions"])) != len(english["sessions"]):
            failures.append("a battle with more than one row")
        if args.sessions:
            with open(args.sessions) as f:
                expected = sorted(line.strip() for line in f if line.strip())
            if sorted(english["sessions"]) != expected:
                failures.append(f"rows {sorted(english['sessions'])} for the battles {expected}")
        if any(not t.startswith("accepted") for t in english["accepted"]):
            failures.append(f"accepted cells read {english['accepted']}")

        evaluate(browser, session, "document.getElementById('language').click()")
        greek = evaluate(browser, session, STATE)
        screenshot(browser, session, os.path.join(args.screenshots, args.name + "-el.png"))
        if greek["lang"] != "el" or greek["button"] != "EN":
            failures.append(f"after the switch the page is {greek['lang']!r} with the switch reading {greek['button']!r}")
        if greek["heading"] == english["heading"] or greek["title"] == english["title"]:
            failures.append("the switch left the heading or the title in English")
        if any(not t.startswith("αποδεκτό") for t in greek["accepted"]):
            failures.append(f"accepted cells read {greek['accepted']} in Greek")
        if greek["rows"] != english["rows"] or greek["sessions"] != english["sessions"]:
            failures.append("the switch changed the rows")

        evaluate(browser, session, "document.getElementById('language').click()")
        back = evaluate(browser, session, STATE)
        if back["body"] != english["body"]:
            failures.append("switching back did not give the English page again")
        # For review: the first flight drawn, opened as a member would open it.
        if evaluate(browser, session, "(() => { const d = document.querySelector('td.flight details');"
                                      " if (d) { d.open = true; d.scrollIntoView(); } return !!d; })()"):
            screenshot(browser, session, os.path.join(args.screenshots, args.name + "-flight.png"))
        browser.settle(0.3)
        failures += problems_in(browser.events, page_url)
        print(f"{english['rows']} battle rows, {english['drawings']} drawings; screenshots in {args.screenshots}")
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
