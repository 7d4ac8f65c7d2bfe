"""kelvorix.exe looks like a Windows program: its icon (drawn from the SVG at 16, 32, 48 and
256 pixels), its version information from the project's version, and its manifest (the
supported systems, common controls 6, no DPI awareness and no code page of its own); its
windows carry the icon, which the desktop shows for its taskbar button.

Wine shows no Explorer and no Details page, and it ignores the manifest's systems and DPI
setting: those are shown here by the resources themselves."""

import os
import re
from collections import Counter
import xml.etree.ElementTree as ET

from conftest import run_tool, wait_until, windows_path

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_7_TO_11 = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
# The icon's blue, as _NET_WM_ICON holds it (ARGB).
ICON_BLUE = 0xFF2A4D8F


def test_the_program_carries_its_icon_version_and_manifest(layout):
    resources = layout.probe("resources", windows_path(layout.exe))[0]
    assert resources["icon_sizes"] == [16, 32, 48, 256]
    version = os.environ.get("KELVORIX_VERSION")
    assert version, "KELVORIX_VERSION is not set (run through ctest)"
    assert resources["file_version"] == version and resources["product_version"] == version
    assert resources["product_name"] == "Kelvorix"
    assert resources["original_filename"] == "kelvorix.exe"

    manifest = ET.fromstring(resources["manifest"])
    supported = {os_.get("Id") for os_ in manifest.iter(f"{COMPATIBILITY}supportedOS")}
    assert supported == WINDOWS_7_TO_11
    dependencies = [identity.attrib for identity in manifest.iter(f"{ASM_V1}assemblyIdentity")
                    if identity.get("name") == "Microsoft.Windows.Common-Controls"]
    assert [(d["version"], d["publicKeyToken"]) for d in dependencies] == [("6.0.0.0", "6595b64144ccf1df")]
    levels = [level.get("level") for level in manifest.iter(f"{ASM_V3}requestedExecutionLevel")]
    assert levels == ["asInvoker"]
    # DPI-unaware and the ANSI code page of the locale: no setting of either.
    text = resources["manifest"]
    assert not re.search(r"dpiAware|dpiAwareness|activeCodePage", re.sub(r"<!--.*?-->", "", text, flags=re.S))


def icon_images(window):
    """(width, height, pixels) of every image of an X window's _NET_WM_ICON."""
    # As numbers: xprop draws an icon as text unless told the property's format.
    out = run_tool("xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON",
                   check=False)
    numbers = [int(n) for n in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
    images = []
    while len(numbers) >= 2:
        width, height = numbers[0], numbers[1]
        images.append((width, height, numbers[2:2 + width * height]))
        numbers = numbers[2 + width * height:]
    return images


def test_the_taskbar_button_shows_the_programs_icon(layout):
    layout.midi()
    layout.start_host()
    copy = layout.start("theme.mid")
    assert wait_until(lambda: not copy.running() or layout.player_windows()), copy.stderr()
    assert copy.running(), copy.stderr()
    windows = wait_until(lambda: [int(line.split()[0], 16) for line in run_tool("wmctrl", "-l", "-p").splitlines()
                                  if line.split()[2] == str(copy.proc.pid)])
    assert windows, "the player window is not managed by the desktop"
    images = wait_until(lambda: icon_images(windows[0]))
    assert images, "the window has no icon"
    # Wine hands the desktop the class's large icon, at the system's 32 pixels.
    sizes = {(width, height) for width, height, _ in images}
    assert (32, 32) in sizes, sizes
    for width, height, pixels in images:
        # The blue square fills most of the image; the system's generic icon has none of it.
        blue = sum(1 for pixel in pixels if pixel == ICON_BLUE)
        common = Counter(pixels).most_common(3)
        assert blue > width * height // 2, (width, height, blue, [(hex(p), n) for p, n in common])
