#!/usr/bin/env python3
"""The page in headless Chromium, opened from its file, against the real quil and unquil.

Chromium is driven through its debugging protocol on a pipe (--remote-debugging-pipe), so nothing
but Python's standard library is needed. Every case uses the page as a person would: text pasted
into the text area, files given to the file inputs, buttons clicked, and the results read back
from the page. The expected volumes, problems and files come from the native binaries, run at
test time. A screenshot of the page after a restore is kept in the artifacts folder.

Exit status: 0 when every case passed, 1 when one failed, 77 when there is no Chromium.
"""

import argparse
import base64
import functools
import hashlib
import http.server
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

PASSWORD = "chestnut"


# ---- Chromium through its debugging protocol ----------------------------------------------------


class Browser:
    def __init__(self, log_path):
        self.profile = tempfile.mkdtemp(prefix="quil-chromium-")
        to_chromium_read, to_chromium_write = os.pipe()
        from_chromium_read, from_chromium_write = os.pipe()

        # Chromium reads commands from fd 3 and writes replies to fd 4.
        def wire():
            read_end, write_end = os.dup(to_chromium_read), os.dup(from_chromium_write)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)

        args = [find_chromium(), "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "--window-size=1100,900",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(args, preexec_fn=wire, close_fds=False, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)
        os.close(to_chromium_read)
        os.close(from_chromium_write)
        self.commands = os.fdopen(to_chromium_write, "wb")
        self.replies = from_chromium_read
        self.pending = b""
        self.next_id = 0
        self.session = None
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.requests = []
        self.call("Page.enable")
        self.call("Runtime.enable")
        # The page needs no network: it is switched off, and every request it makes is noted.
        self.call("Network.enable")
        self.offline(True)

    def offline(self, on):
        self.call("Network.emulateNetworkConditions", {"offline": on, "latency": 0,
                                                       "downloadThroughput": -1, "uploadThroughput": -1})

    def call(self, method, params=None, browser_wide=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session and not browser_wide:
            message["sessionId"] = self.session
        self.commands.write(json.dumps(message).encode() + b"\0")
        self.commands.flush()
        deadline = time.monotonic() + 120
        while True:
            while b"\0" not in self.pending:
                if time.monotonic() > deadline:
                    raise RuntimeError("no reply from Chromium to " + method)
                chunk = os.read(self.replies, 1 << 20)
                if not chunk:
                    raise RuntimeError("Chromium ended")
                self.pending += chunk
            text, self.pending = self.pending.split(b"\0", 1)
            reply = json.loads(text)
            if reply.get("method") == "Network.requestWillBeSent":
                self.requests.append(reply["params"]["request"]["url"])
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + reply["error"].get("message", ""))
                return reply.get("result", {})

    def evaluate(self, expression, wait=False):
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": wait,
                                                "returnByValue": True})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise RuntimeError("page script failed: " + details.get("exception", {}).get("description", details.get("text", "")))
        return result["result"].get("value")

    def wait_for(self, expression, what, seconds=120):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + what)

    def open(self, url):
        self.call("Page.navigate", {"url": url})
        self.wait_for("document.readyState === 'complete' && !!document.getElementById('read')", "the page")

    def set_files(self, selector, paths):
        root = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.call("DOM.setFileInputFiles", {"nodeId": node, "files": [str(p) for p in paths]})

    def screenshot(self, path):
        metrics = self.call("Page.getLayoutMetrics")["cssContentSize"]
        clip = {"x": 0, "y": 0, "width": metrics["width"], "height": metrics["height"], "scale": 1}
        data = self.call("Page.captureScreenshot", {"format": "png", "clip": clip, "captureBeyondViewport": True})["data"]
        Path(path).write_bytes(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", browser_wide=True)
        except Exception:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class StaticServer:
    """The site's folder served on a loopback port while the `with` block runs."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=str(folder))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def find_chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


# ---- the page as a person uses it ----------------------------------------------------------------


def js(value):
    return json.dumps(value)


def find_volumes(browser, paste="", files=(), drop=False, raw=None, keep=False):
    """Pastes `paste`, gives the page `files` (dropped on it, or chosen), and lists the runs.
    `raw`: the switches quil was given with /R, for raw volumes; `keep`: salvage (/K) ticked."""
    browser.evaluate("document.getElementById('clear').click()")
    raw_switches = raw or []
    browser.evaluate(f"""(() => {{
        const check = (id, on) => {{ document.getElementById(id).checked = on; }};
        check('keep', {js(keep)});
        check('raw', {js(raw is not None)}); check('raw-l', {js('/L' in raw_switches)});
        check('raw-n', {js('/N' in raw_switches)}); check('raw-p', {js('/P' in raw_switches)}); }})()""")
    if paste:
        browser.evaluate("document.getElementById('paste').value = " + js(paste))
    if drop:
        # Dropping the files starts the search by itself.
        box = browser.evaluate("(() => { const r = document.getElementById('drop').getBoundingClientRect();"
                               " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        data = {"items": [], "files": [str(p) for p in files], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            browser.call("Input.dispatchDragEvent", {"type": kind, "x": box[0], "y": box[1], "data": data})
    else:
        if files:
            browser.set_files("#files", files)
        browser.evaluate("document.getElementById('read').click()")
    browser.wait_for("document.getElementById('restore').dataset.state === 'done'", "the runs")
    return runs_shown(browser)


def runs_shown(browser):
    return browser.evaluate("""Array.from(document.querySelectorAll('#runs .run')).map((s) => ({
        name: s.querySelector('h3').textContent,
        flags: Array.from(s.querySelectorAll('.flags span')).map((f) => f.textContent).join(''),
        state: s.dataset.state,
        listing: s.querySelector('[data-role="listing"]').textContent.split('\\n'),
        problems: s.querySelector('[data-role="problems"]') ? s.querySelector('[data-role="problems"]').textContent.split('\\n') : [],
        nameText: s.querySelector('[data-role="name-text"]') ? s.querySelector('[data-role="name-text"]').textContent : null,
        download: s.querySelector('[data-role="download"]') ? s.querySelector('[data-role="download"]').download : null,
        damageDownload: s.querySelector('[data-role="damage-download"]') ? s.querySelector('[data-role="damage-download"]').download : null,
        sha256: s.querySelector('[data-role="download"]') ? s.querySelector('[data-role="download"]').dataset.sha256 : null }))""")


def restore_with_password(browser, run, password, name=None):
    """Types `password` (and `name` under Save as) for run `run`, and presses Restore."""
    browser.evaluate(f"""(() => {{ const s = document.querySelectorAll('#runs .run')[{run}];
        const password = s.querySelector('[data-role="password"]');
        if (password) password.value = {js(password)};
        if ({js(name)} !== null) s.querySelector('[data-role="name"]').value = {js(name)};
        s.querySelector('[data-role="restore"]').click(); }})()""")
    browser.wait_for("document.getElementById('restore').dataset.state === 'done'", "the restore")
    return runs_shown(browser)[run]


def download_bytes(browser, selector):
    """The bytes behind a download link of the page."""
    data = browser.evaluate(f"""(async () => {{
        const link = document.querySelector({js(selector)});
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
        return btoa(text); }})()""", wait=True)
    return base64.b64decode(data)


def restored_bytes(browser, run):
    return download_bytes(browser, f"#runs .run:nth-of-type({run + 1}) [data-role='download']")


def damage_map_bytes(browser, run):
    return download_bytes(browser, f"#runs .run:nth-of-type({run + 1}) [data-role='damage-download']")


def make_in_page(browser, source, switches, password="", again=None):
    """Makes volumes of `source` in the page; `again` is the second password entry (else the
    same)."""
    browser.set_files("#source", [source])
    split = next((s for s in switches if s.upper().startswith("/S")), None)
    count, unit = "", ""
    if split:
        count = split[2:].rstrip("Kk")
        unit = "K" if split[-1] in "Kk" else ""
    browser.evaluate(f"""(() => {{
        const check = (id, on) => {{ document.getElementById(id).checked = on; }};
        check('sw-l', {js('/L' in switches)}); check('sw-n', {js('/N' in switches)});
        check('sw-p', {js('/P' in switches)}); check('sw-r', {js('/R' in switches)});
        check('sw-s', {js(split is not None)});
        document.getElementById('make-password').value = {js(password)};
        document.getElementById('make-password-again').value = {js(password if again is None else again)};
        document.getElementById('split-count').value = {js(count)};
        document.getElementById('split-unit').value = {js(unit)};
        document.getElementById('make').click(); }})()""")
    browser.wait_for("['made', 'failed'].includes(document.getElementById('make-result').dataset.state)", "the volumes")
    status = int(browser.evaluate("document.getElementById('make-result').dataset.status"))
    console = browser.evaluate("document.getElementById('make-console').textContent")
    names = browser.evaluate("Array.from(document.querySelectorAll('#volumes .volume')).map((v) => v.dataset.name)")
    volumes = {name: download_bytes(browser, f".volume[data-name={js(name)}] [data-role='download']") for name in names}
    return status, console, volumes


# ---- the native programs --------------------------------------------------------------------------


class Native:
    def __init__(self, quil, unquil):
        self.quil, self.unquil = quil, unquil

    def make(self, source, switches, password="", again=None):
        """Volumes quil writes for `source`: status, console text after the banner, {name: bytes}.
        `again` is the second password entry (else the same)."""
        # quil takes a name that begins with "/" for a switch: it runs beside its source.
        out = Path(tempfile.mkdtemp(prefix="quil-make-"))
        shutil.copyfile(source, out / source.name)
        keys = password + "\r" + (password if again is None else again) + "\r" if "/P" in switches else ""
        run = subprocess.run([self.quil, source.name] + switches, cwd=out, input=keys.encode(),
                             capture_output=True, timeout=120)
        volumes = {p.name: p.read_bytes() for p in sorted(out.iterdir()) if p.name != source.name}
        shutil.rmtree(out)
        return run.returncode, quil_console(run.stdout.decode("latin-1")), volumes

    def restore(self, folder, names, password=None, switches=()):
        """unquil on the files `names` in `folder`: status, its lines, the restored files."""
        before = set(os.listdir(folder))
        keys = (password + "\r").encode() if password is not None else b""
        run = subprocess.run([self.unquil] + list(switches) + ["--"] + names, cwd=folder, input=keys,
                             capture_output=True, timeout=120)
        made = {n: (Path(folder) / n).read_bytes() for n in set(os.listdir(folder)) - before}
        for n in made:
            os.remove(Path(folder) / n)
        lines = run.stdout.decode("latin-1").replace("\r\n", "\n").split("\n")
        return run.returncode, [l for l in lines if not l.startswith("Enter password:")], made


def quil_console(text):
    """What the page shows of quil's console: without the banner and the password prompts."""
    text = text.replace("\r\n", "\n")
    banner = text.find("encoding\n\n")
    if banner >= 0:
        text = text[banner + len("encoding\n\n"):]
    lines = [l for l in text.split("\n") if not (l.startswith("Enter password:") or l.startswith("Re-enter password:"))]
    return "\n".join(lines).lstrip("\n")


def unquil_report(lines):
    """unquil's listing and its closing lines (the problems and the summary)."""
    listing = [l for l in lines if l.startswith("Volume ")]
    rest = [l for l in lines if not l.startswith("Volume ") and not l.startswith("Note:")]
    while rest and rest[0] == "":
        rest.pop(0)
    while rest and rest[-1] == "":
        rest.pop()
    return listing, rest


# ---- inputs ---------------------------------------------------------------------------------------

WORDS = ("volume line header trailer restore packed split number password mail forum text file "
         "bytes alphabet check report quarterly figures north south east west total").split()


def prose(seed, size):
    rng = random.Random(seed)
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12))) + ".\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def noise(seed, size):
    return random.Random(seed).randbytes(size)


def mail(parts):
    """A mail that carries volumes, with text before, between and after them."""
    text = "From: a friend\nSubject: the files\n\nHere they are, in no particular order.\n\n"
    for k, part in enumerate(parts):
        text += part.decode("latin-1") + f"\n-- part {k + 1} ends here --\n\n"
    return text + "Regards\n"


# ---- the cases ------------------------------------------------------------------------------------


class Cases:
    def __init__(self, browser, native, page_url, work, artifacts):
        self.browser, self.native, self.url = browser, native, page_url
        self.work, self.artifacts = work, artifacts
        self.passed, self.failed = 0, 0
        self.only = None  # a part of the names of the cases to run, for a developer

    def run(self, name, case, served_at=None):
        """Runs `case` on the page opened from its file, or loaded from `served_at` before the
        network goes off."""
        if self.only and self.only not in name:
            return
        if served_at:
            self.browser.offline(False)
            self.browser.open(served_at)
            self.browser.offline(True)
        else:
            self.browser.open(self.url)
        self.browser.requests.clear()
        try:
            case()
            # Whatever the page does once loaded stays in it.
            elsewhere = [u for u in self.browser.requests if not u.startswith(("file:", "blob:", "data:"))]
            check(not elsewhere, f"the page asked the network for {elsewhere}")
        except Exception as error:  # every case is reported, and the others still run
            self.failed += 1
            print(f"FAIL {name}: {error}", flush=True)
            return
        self.passed += 1
        print(f"PASS {name}", flush=True)

    def folder(self, name):
        path = self.work / name
        path.mkdir()
        return path

    def source(self, folder, name, data):
        path = folder / name
        path.write_bytes(data)
        return path

    def mail_with_enciphered_run(self):
        src = self.source(self.folder("enciphered-source"), "report.doc", prose(1, 40_000))
        status, _, volumes = self.native.make(src, ["/S100", "/N", "/L", "/P"], PASSWORD)
        check(status == 0 and len(volumes) >= 3, f"quil made {sorted(volumes)} with status {status}")
        names = sorted(volumes)
        order = names[1:] + names[:1]  # the first volume last
        text = mail([volumes[n] for n in order])
        runs = find_volumes(self.browser, paste=text)
        check(len(runs) == 1, f"{len(runs)} runs found")
        check(runs[0]["flags"] == "SPLN", "flags " + runs[0]["flags"])
        check(runs[0]["name"] == "REPORT.DOC", "name " + runs[0]["name"])
        check(runs[0]["listing"][0].startswith("Volume 000: pasted text line "), "listing " + runs[0]["listing"][0])

        # A wrong password: the same problems as unquil finds with it.
        folder = self.folder("enciphered-mail")
        (folder / "MAIL.TXT").write_text(text, encoding="latin-1")
        status, lines, made = self.native.restore(folder, ["MAIL.TXT"], "wrongpass")
        check(status == 4 and not made, f"unquil with a wrong password: status {status}")
        wrong = restore_with_password(self.browser, 0, "wrongpass")
        _, expected = unquil_report(lines)
        check(wrong["state"] == "damaged", "state after a wrong password: " + wrong["state"])
        check([l.replace("pasted text", "MAIL.TXT") for l in wrong["problems"]] == expected,
              f"page {wrong['problems']} unquil {expected}")

        run = restore_with_password(self.browser, 0, PASSWORD)
        check(run["state"] == "restored", "state " + run["state"] + " " + " / ".join(run["problems"]))
        check(run["download"] == "REPORT.DOC", f"download name {run['download']}")
        data = restored_bytes(self.browser, 0)
        check(sha256(data) == sha256(src.read_bytes()), "restored bytes differ from the source")
        status, _, made = self.native.restore(folder, ["MAIL.TXT"], PASSWORD)
        check(status == 0 and sha256(made.get("REPORT.DOC", b"")) == sha256(data), "unquil restores other bytes")
        self.browser.screenshot(self.artifacts / "restore.png")

    def damaged_runs(self):
        # Each: the switches, and what is done to the volumes.
        def bad_character(files):
            lines = files["REPORT.001"].split(b"\r\n")
            lines[5] = lines[5][:10] + b"!" + lines[5][11:]
            files["REPORT.001"] = b"\r\n".join(lines)

        def dropped_line(files):
            lines = files["REPORT.001"].split(b"\r\n")
            del lines[4]
            files["REPORT.001"] = b"\r\n".join(lines)

        def swapped_lines(files):
            lines = files["REPORT.000"].split(b"\r\n")
            lines[3], lines[4] = lines[4], lines[3]
            files["REPORT.000"] = b"\r\n".join(lines)

        def missing_volume(files):
            del files["REPORT.002"]

        def no_trailer(files):
            last = sorted(files)[-1]
            files[last] = files[last].replace(b":stopnow:", b":stopped:")

        def short_line_inside(files):
            lines = files["REPORT.000"].split(b"\r\n")
            lines[2] = lines[2][:30]
            files["REPORT.000"] = b"\r\n".join(lines)

        table = [
            ("character outside the alphabet", ["/S10"], bad_character),
            ("dropped line of a numbered run", ["/N", "/S10"], dropped_line),
            ("swapped lines of a numbered run", ["/N", "/S10"], swapped_lines),
            ("missing volume of a numbered run", ["/N", "/S10"], missing_volume),
            ("missing volume of a plain run", ["/S10"], missing_volume),
            ("last trailer damaged", ["/L", "/S10"], no_trailer),
            ("short line in the first volume", ["/S10"], short_line_inside),
        ]
        src = self.source(self.folder("damaged-source"), "report.doc", prose(2, 2_500))
        for k, (what, switches, damage) in enumerate(table):
            status, _, volumes = self.native.make(src, switches)
            check(status == 0, f"{what}: quil status {status}")
            damage(volumes)
            folder = self.folder(f"damaged-{k}")
            for name, data in volumes.items():
                (folder / name).write_bytes(data)
            names = sorted(volumes)
            status, lines, made = self.native.restore(folder, names)
            check(status == 4 and not made, f"{what}: unquil status {status}")
            listing, expected = unquil_report(lines)
            runs = find_volumes(self.browser, files=[folder / n for n in names], drop=k % 2 == 1)
            check(len(runs) == 1, f"{what}: {len(runs)} runs")
            check(runs[0]["state"] == "damaged", f"{what}: state {runs[0]['state']}")
            check(runs[0]["listing"] == listing, f"{what}: listing {runs[0]['listing']} unquil {listing}")
            check(runs[0]["problems"] == expected, f"{what}: page {runs[0]['problems']} unquil {expected}")

    def salvaged_runs(self):
        # Each: the switches, what is done to the volumes, and the password the page is given.
        def bad_character(files):
            lines = files["REPORT.001"].split(b"\r\n")
            lines[5] = lines[5][:10] + b"!" + lines[5][11:]
            files["REPORT.001"] = b"\r\n".join(lines)

        def missing_volume(files):
            del files["REPORT.002"]

        def dropped_line(files):
            lines = files["REPORT.001"].split(b"\r\n")
            del lines[4]
            files["REPORT.001"] = b"\r\n".join(lines)

        def changed_packed_character(files):
            # The first change, in a fixed order, that the packed data shows: one still in the
            # alphabet, so that only unpacking finds it, and the file is cut there.
            trial = self.folder("kept-trial")
            for name, data in files.items():
                (trial / name).write_bytes(data)
            lines = files["REPORT.001"].split(b"\r\n")
            for position in range(0, 64, 5):
                for character in b"0Az]":
                    if lines[6][position] == character:
                        continue
                    changed = list(lines)
                    changed[6] = changed[6][:position] + bytes([character]) + changed[6][position + 1:]
                    (trial / "REPORT.001").write_bytes(b"\r\n".join(changed))
                    status, printed, _ = self.native.restore(trial, sorted(files), switches=["/T", "/K"])
                    if status == 5 and any(l.startswith("bytes ") and "-end (" in l for l in printed):
                        files["REPORT.001"] = b"\r\n".join(changed)
                        return
            raise AssertionError("no change of a character cut the packed data")

        table = [
            ("a character outside the alphabet", ["/S10"], bad_character, None),
            ("a missing middle volume of a numbered run", ["/N", "/S10"], missing_volume, None),
            ("a packed run cut by a changed character", ["/L", "/S10"], changed_packed_character, None),
            ("a dropped line of an enciphered numbered run", ["/P", "/N", "/S10"], dropped_line, PASSWORD),
        ]
        src = self.source(self.folder("kept-source"), "report.doc", prose(17, 6_000))
        for k, (what, switches, damage, password) in enumerate(table):
            status, _, volumes = self.native.make(src, switches, password or "")
            check(status == 0, f"{what}: quil status {status}")
            damage(volumes)
            folder = self.folder(f"kept-{k}")
            for name, data in volumes.items():
                (folder / name).write_bytes(data)
            names = sorted(volumes)
            status, lines, made = self.native.restore(folder, names, password, ["/K"])
            check(status == 5 and sorted(made) == ["REPORT.DOC", "REPORT.DOC.damage"],
                  f"{what}: unquil /K status {status}, wrote {sorted(made)}")
            listing, closing = unquil_report(lines)
            check(closing[-2:] == ["Target file: REPORT.DOC", "Damage map: REPORT.DOC.damage"], f"{what}: {closing}")
            closing = closing[:-2]
            printed_map = "".join(l + "\n" for l in closing if l.startswith("bytes "))
            check(printed_map.encode() == made["REPORT.DOC.damage"],
                  f"{what}: unquil printed {printed_map!r}, wrote {made['REPORT.DOC.damage']!r}")

            runs = find_volumes(self.browser, files=[folder / n for n in names], drop=k % 2 == 1, keep=True)
            check(len(runs) == 1, f"{what}: {len(runs)} runs")
            if password:
                check(runs[0]["state"] == "found" and runs[0]["download"] is None, f"{what}: before the password {runs[0]}")
                run = restore_with_password(self.browser, 0, password)
            else:
                run = runs[0]
            check(run["state"] == "kept", f"{what}: state {run['state']} {run['problems']}")
            check(run["listing"] == listing, f"{what}: listing {run['listing']} unquil {listing}")
            check(run["problems"] == closing, f"{what}: page {run['problems']} unquil {closing}")
            page_map = "".join(l + "\n" for l in run["problems"] if l.startswith("bytes "))
            check(page_map == printed_map, f"{what}: the page's map {page_map!r}, unquil's {printed_map!r}")
            check(run["download"] == "REPORT.DOC" and run["damageDownload"] == "REPORT.DOC.damage",
                  f"{what}: downloads {run['download']}, {run['damageDownload']}")
            check(damage_map_bytes(self.browser, 0) == made["REPORT.DOC.damage"], f"{what}: REPORT.DOC.damage differs")
            check(run["sha256"] == sha256(made["REPORT.DOC"]), f"{what}: the page's digest differs from unquil's file")
            check(sha256(restored_bytes(self.browser, 0)) == sha256(made["REPORT.DOC"]),
                  f"{what}: the restored bytes differ from unquil's")
            if k == 0:
                self.browser.screenshot(self.artifacts / "restore-kept.png")

            # Unticked, the same volumes are damaged and nothing is offered.
            runs = find_volumes(self.browser, files=[folder / n for n in names])
            check(runs[0]["state"] == "damaged" and runs[0]["download"] is None and runs[0]["damageDownload"] is None,
                  f"{what}: without salvage {runs[0]}")

    def two_runs_in_one_paste(self):
        folder = self.folder("two-runs")
        first = self.source(folder, "notes.txt", prose(3, 9_000))
        second = self.source(folder, "data.bin", noise(4, 3_000))
        _, _, a = self.native.make(first, ["/S40"])
        _, _, b = self.native.make(second, ["/N"])
        parts = [a[n] for n in sorted(a)]
        parts.insert(1, b["DATA.000"])
        runs = find_volumes(self.browser, paste=mail(parts))
        check([r["name"] for r in runs] == ["NOTES.TXT", "DATA.BIN"], f"runs {[r['name'] for r in runs]}")
        check([r["state"] for r in runs] == ["restored", "restored"], f"states {[r['state'] for r in runs]}")
        check(sha256(restored_bytes(self.browser, 0)) == sha256(first.read_bytes()), "first run's bytes differ")
        check(sha256(restored_bytes(self.browser, 1)) == sha256(second.read_bytes()), "second run's bytes differ")

        # One of them damaged: it lists its problem, the other is restored all the same.
        damaged = list(parts)
        damaged[0] = damaged[0].replace(b"\r\n", b"\r\n\r\n", 3).replace(b":stopnow:000", b":stopnow:007")
        runs = find_volumes(self.browser, paste=mail(damaged))
        check([r["state"] for r in runs] == ["damaged", "restored"], f"states {[r['state'] for r in runs]}")
        check(any("trailer of volume 007 ends volume 000" in p for p in runs[0]["problems"]), f"problems {runs[0]['problems']}")
        check(sha256(restored_bytes(self.browser, 1)) == sha256(second.read_bytes()), "second run's bytes differ")

    def raw_volumes(self):
        folder = self.folder("raw-source")
        src = self.source(folder, "ledger.txt", prose(12, 6_000))
        # Dropped as files, named as quil names them: the names tell the volume numbers.
        for switches in (["/S10"], ["/N", "/S7"], ["/L", "/P", "/S5"], ["/L", "/N"]):
            made = ["/R"] + switches
            status, _, volumes = self.native.make(src, made, PASSWORD)
            check(status == 0, f"quil {made}: status {status}")
            names = sorted(volumes)
            given = [s for s in switches if not s.startswith("/S")]
            restored_folder = self.folder("raw-" + "".join(s[1:] for s in switches))
            for name in names:
                (restored_folder / name).write_bytes(volumes[name])
            password = PASSWORD if "/P" in switches else None
            status, _, expected = self.native.restore(restored_folder, names[::-1], password, ["/R"] + given)
            check(status == 0 and list(expected) == ["LEDGER"], f"unquil /R {given}: status {status}, {list(expected)}")
            runs = find_volumes(self.browser, files=[restored_folder / n for n in names[::-1]], raw=given)
            check(len(runs) == 1, f"{made}: {len(runs)} runs")
            if password:
                runs = [restore_with_password(self.browser, 0, password)]
            check(runs[0]["state"] == "restored", f"{made}: state {runs[0]['state']} {runs[0]['problems']}")
            check(runs[0]["download"] == "LEDGER", f"{made}: download name {runs[0]['download']}")
            check(restored_bytes(self.browser, 0) == expected["LEDGER"], f"{made}: bytes differ from unquil's")

        # One raw volume pasted has no name to give the file: the page asks for one.
        status, _, volumes = self.native.make(src, ["/R", "/N"])
        runs = find_volumes(self.browser, paste=volumes["LEDGER.000"].decode("latin-1"), raw=["/N"])
        check(runs[0]["state"] == "found" and runs[0]["download"] is None, f"pasted raw volume: {runs[0]}")
        check(runs[0]["nameText"] == "No usable file name in pasted text (type a name in Save as)",
              f"pasted raw volume: {runs[0]['nameText']!r}")
        run = restore_with_password(self.browser, 0, "", name="ledger.txt")
        check(run["state"] == "restored" and run["download"] == "ledger.txt", f"pasted raw volume: {run}")
        check(restored_bytes(self.browser, 0) == src.read_bytes(), "pasted raw volume: bytes differ")

    def quoted_and_indented_volumes(self):
        folder = self.folder("quoted")
        src = self.source(folder, "minutes.txt", prose(13, 12_000))
        _, _, volumes = self.native.make(src, ["/S60", "/N"])
        prefixes = ["> ", "> > ", ">>", "    ", "\t"]
        parts = []
        for k, name in enumerate(sorted(volumes)):
            prefix = prefixes[k % len(prefixes)].encode()
            parts.append(b"".join(prefix + line for line in volumes[name].splitlines(keepends=True)))
        text = mail(parts)
        (folder / "REPLY.TXT").write_text(text, encoding="latin-1")
        status, lines, made = self.native.restore(folder, ["REPLY.TXT"])
        check(status == 0 and made.get("MINUTES.TXT") == src.read_bytes(), f"unquil on the reply: status {status}")
        listing, _ = unquil_report(lines)
        runs = find_volumes(self.browser, paste=text)
        check(len(runs) == 1 and runs[0]["state"] == "restored", f"runs {runs}")
        check([l.replace("pasted text", "REPLY.TXT") for l in runs[0]["listing"]] == listing,
              f"listing {runs[0]['listing']} unquil {listing}")
        check(restored_bytes(self.browser, 0) == src.read_bytes(), "bytes differ")

        # A line whose prefix differs from its volume's is damage, named with its line.
        lines_of = text.split("\n")
        at = next(i for i, l in enumerate(lines_of) if l.startswith("> > letsgo:")) + 3
        lines_of[at] = "> " + lines_of[at][4:]
        damaged = "\n".join(lines_of)
        (folder / "REPLY.TXT").write_text(damaged, encoding="latin-1")
        status, lines, _ = self.native.restore(folder, ["REPLY.TXT"])
        _, expected = unquil_report(lines)
        runs = find_volumes(self.browser, paste=damaged)
        check(status == 4 and runs[0]["state"] == "damaged", f"a changed prefix: unquil {status}, page {runs[0]['state']}")
        check([l.replace("pasted text", "REPLY.TXT") for l in runs[0]["problems"]] == expected,
              f"page {runs[0]['problems']} unquil {expected}")

    def header_names(self):
        # A name that unquil does not use as it stands: the page asks for another, as unquil asks
        # for /F.
        folder = self.folder("names")
        src = self.source(folder, "-notes.txt", prose(14, 800))
        _, _, volumes = self.native.make(src, [])
        (name,) = volumes
        (folder / name).write_bytes(volumes[name])
        status, lines, made = self.native.restore(folder, [name])
        check(status == 3 and not made, f"unquil on {name}: status {status}")
        refusal = next(l for l in lines if l.startswith("No usable file name"))
        runs = find_volumes(self.browser, files=[folder / name])
        check(runs[0]["state"] == "found" and runs[0]["download"] is None, f"runs {runs}")
        check(runs[0]["nameText"] == refusal.replace("(give /F<name>)", "(type a name in Save as)"),
              f"page {runs[0]['nameText']!r} unquil {refusal!r}")
        for chosen, state in (("../", "refused"), ("notes.txt", "restored")):
            run = restore_with_password(self.browser, 0, "", name=chosen)
            check(run["state"] == state, f"saved as {chosen}: {run}")
        check(run["download"] == "notes.txt" and restored_bytes(self.browser, 0) == src.read_bytes(), f"{run}")

    def large_restore_keeps_the_page_responsive(self):
        folder = self.folder("large")
        size = 100 << 20
        src = self.source(folder, "archive.bin", noise(15, size))
        status, _, volumes = self.native.make(src, ["/N", "/S400000"])
        check(status == 0 and len(volumes) >= 3, f"quil: status {status}, {len(volumes)} volumes")
        for name, data in volumes.items():
            (folder / name).write_bytes(data)
        # The page's own timer runs all the while; the progress bar is seen moving.
        self.browser.evaluate("""(() => { window.watch = {last: performance.now(), gap: 0, values: new Set()};
            setInterval(() => { const now = performance.now(); watch.gap = Math.max(watch.gap, now - watch.last);
              watch.last = now;
              if (!document.getElementById('progress-box').classList.contains('hidden'))
                watch.values.add(Math.round(document.getElementById('progress').value * 10)); }, 20); })()""")
        started = time.monotonic()
        runs = find_volumes(self.browser, files=[folder / n for n in sorted(volumes)], drop=True)
        seconds = time.monotonic() - started
        # Read before the test takes the bytes out of the page, which stops it for a while.
        gap = self.browser.evaluate("watch.gap")
        values = self.browser.evaluate("Array.from(watch.values).sort((a, b) => a - b)")
        check(runs[0]["state"] == "restored", f"state {runs[0]['state']} {runs[0]['problems']}")
        # The page's own digest of what it offers: the bytes are not taken out of it.
        digest = self.browser.evaluate("document.querySelector('#runs [data-role=\"download\"]').dataset.sha256")
        check(digest == sha256(src.read_bytes()), "the restored bytes differ")
        print(f"  {size >> 20} MiB in {len(volumes)} volumes read and restored in {seconds:.1f} s; "
              f"the page's longest pause {gap:.0f} ms; progress seen at {values} tenths", flush=True)
        check(gap < 500, f"the page stood still for {gap:.0f} ms")
        check(len(values) >= 3, f"progress seen at {values} tenths only")

    def served_without_network(self):
        check(self.browser.evaluate("location.protocol") == "http:", "the page was not served")
        check(self.browser.evaluate("navigator.onLine") is False, "the network is still on")
        folder = self.folder("served")
        src = self.source(folder, "notes.txt", prose(16, 20_000))
        status, _, volumes = self.native.make(src, ["/L", "/P", "/S50"], PASSWORD)
        runs = find_volumes(self.browser, paste=mail([volumes[n] for n in sorted(volumes)]))
        run = restore_with_password(self.browser, 0, PASSWORD)
        check(run["state"] == "restored", f"state {run['state']} {run['problems']}")
        check(restored_bytes(self.browser, 0) == src.read_bytes(), "the restored bytes differ")
        got = make_in_page(self.browser, src, ["/L", "/P", "/S50"], PASSWORD)
        check(got[0] == status and got[2] == volumes, "the volumes made differ from quil's")

    def volumes_made_in_the_page(self):
        folder = self.folder("make")
        sources = [self.source(folder, "notes.txt", prose(5, 30_000)),
                   self.source(folder, "photo.jpg", noise(6, 5_000)),
                   self.source(folder, "Quarterly-Report.pdf", prose(7, 1_000))]
        table = [
            [], ["/N"], ["/S10"], ["/S1K"], ["/L"], ["/P"], ["/L", "/N", "/S5"], ["/L", "/P", "/N", "/S3"],
            ["/N", "/S2K"], ["/P", "/S10"], ["/L", "/P"], ["/R"], ["/R", "/N", "/S10"], ["/R", "/L", "/P", "/S2K"],
        ]
        # Sources larger than the pieces the page reads them in, packed (and, for the noise, read
        # again after packing did not pay) and split.
        large = [self.source(folder, "large.txt", prose(10, 2_500_000)), self.source(folder, "large.bin", noise(11, 1_600_000))]
        runs = [(src, switches) for src in sources for switches in table]
        runs += [(src, switches) for src in large for switches in (["/L"], ["/N", "/S1000"], ["/L", "/P", "/S20K"])]
        for src, switches in runs:
            password = PASSWORD if "/P" in switches else ""
            expected = self.native.make(src, switches, password)
            got = make_in_page(self.browser, src, switches, password)
            label = f"{src.name} {' '.join(switches) or '(no switch)'}"
            check(got[0] == expected[0], f"{label}: status {got[0]}, quil {expected[0]}")
            check(sorted(got[2]) == sorted(expected[2]), f"{label}: volumes {sorted(got[2])}, quil {sorted(expected[2])}")
            for name in expected[2]:
                check(got[2][name] == expected[2][name], f"{label}: {name} differs from quil's")
            check(got[1] == expected[1], f"{label}: console {got[1]!r}, quil {expected[1]!r}")

    def refusals_as_quil_words_them(self):
        folder = self.folder("refusals")
        small = self.source(folder, "small.txt", prose(8, 500))
        many = self.source(folder, "many.dat", noise(9, 48 * 1001))
        table = [(small, ["/S0"], "", None), (small, ["/S1.5"], "", None), (small, ["/P"], "abc", None),
                 (small, ["/P", "/L"], PASSWORD, PASSWORD + "x"), (many, ["/S1"], "", None),
                 (self.source(folder, "REPORT.000", b"x"), [], "", None),
                 (self.source(folder, "a-name-longer-than-quil-takes-" + "x" * 40 + ".txt", b"x"), [], "", None)]
        for src, switches, password, again in table:
            expected = self.native.make(src, switches, password, again)
            got = make_in_page(self.browser, src, switches, password, again)
            label = f"{src.name} {' '.join(switches)}"
            check(expected[0] != 0, f"{label}: quil succeeded")
            check(got[0] == expected[0], f"{label}: status {got[0]}, quil {expected[0]}")
            check(got[1] == expected[1], f"{label}: console {got[1]!r}, quil {expected[1]!r}")
            check(not got[2], f"{label}: the page offers volumes")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--site", required=True, type=Path)
    parser.add_argument("--quil", required=True)
    parser.add_argument("--unquil", required=True)
    parser.add_argument("--artifacts", required=True, type=Path)
    parser.add_argument("--only", help="run only the cases whose names hold this text")
    args = parser.parse_args()
    args.quil, args.unquil = os.path.abspath(args.quil), os.path.abspath(args.unquil)
    if not find_chromium():
        print("SKIP: no chromium on this machine (apt-get install chromium)")
        return 77
    for program in (args.quil, args.unquil):
        if not os.access(program, os.X_OK):
            print(f"FAIL: {program} is missing: build the release preset first (cmake --workflow --preset test)")
            return 1
    page = (args.site / "index.html").resolve()
    if not page.exists():
        print(f"FAIL: {page} is missing")
        return 1
    args.artifacts.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="quil-web-test-"))
    started = time.monotonic()
    browser = Browser(args.artifacts / "chromium.log")
    try:
        cases = Cases(browser, Native(args.quil, args.unquil), page.as_uri(), work, args.artifacts)
        cases.only = args.only
        cases.run("a pasted mail with a split, numbered, packed, enciphered run", cases.mail_with_enciphered_run)
        cases.run("damaged runs list the problems unquil lists", cases.damaged_runs)
        cases.run("salvage (/K): what survives, its problems and its map, as unquil keeps them", cases.salvaged_runs)
        cases.run("two runs in one paste", cases.two_runs_in_one_paste)
        cases.run("raw volumes, dropped and pasted", cases.raw_volumes)
        cases.run("quoted and indented volumes in a reply", cases.quoted_and_indented_volumes)
        cases.run("a header's name that is not used as it stands", cases.header_names)
        cases.run("a large restore keeps the page responsive, with a progress bar",
                  cases.large_restore_keeps_the_page_responsive)
        with StaticServer(args.site) as address:
            cases.run("the page from a static server, then with the network off", cases.served_without_network,
                      served_at=address + "/index.html")
        cases.run("volumes made in the page are quil's, byte for byte", cases.volumes_made_in_the_page)
        cases.run("refusals as quil words them", cases.refusals_as_quil_words_them)
    finally:
        browser.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"browser test took {time.monotonic() - started:.1f} s; screenshot: {args.artifacts / 'restore.png'}")
    print(f"{cases.passed} passed, {cases.failed} failed")
    return 0 if cases.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
