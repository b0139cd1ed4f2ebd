"""What the render scripts share: the program's own pages from quv-tool, and headless Chromium
screenshots of them with every host name resolving to nothing."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "build", "pages")


def tool(*args):
    """quv-tool of the native build (built here when needed); its standard output."""
    build = os.path.join(ROOT, "build", "native")
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "quv-tool"], check=True,
                   stdout=subprocess.DEVNULL)
    run = subprocess.run([os.path.join(build, "bin", "quv-tool"), *args], capture_output=True,
                         check=True)
    return run.stdout.decode("utf-8")


def chromium(profile, *args, budget=3000):
    cmd = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
           "--no-first-run", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--mute-audio", "--host-resolver-rules=MAP * ~NOTFOUND",
           "--user-data-dir=" + profile, f"--virtual-time-budget={budget}", *args]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120)


def screenshot(profile, url, png, width, height, scale=1.0, budget=3000):
    """A PNG of the page at width x height CSS pixels; None when it worked, else the reason."""
    shot = chromium(profile, f"--window-size={width},{height}", f"--force-device-scale-factor={scale}",
                    "--screenshot=" + png, url, budget=budget)
    if shot.returncode != 0 or not os.path.exists(png):
        return shot.stderr[-2000:]
    return None
