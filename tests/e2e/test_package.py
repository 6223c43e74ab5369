"""The Debian package as a user gets it: built by scripts/package with
Debian's tools, clean under lintian, desktop-file-validate and appstreamcli,
depending on what its program and the application module it loads link, installed by dpkg, and the installed
program run from /usr/bin on the test desktop.

dpkg installs it into a scratch root with a database of its own, so the
machine's packages are never touched; the program then runs in a mount
namespace of its own in which that root's /usr lies over the machine's, so
it is /usr/bin/korrid-cloud and finds its desktop entry and icons where an
installed package has them, while nothing outside the namespace changes.
"""

import hashlib
import os
import re
import subprocess
import unittest

import dbus
from gi.repository import GLib

import harness
from harness import DesktopTestCase, wait_until
from peers.sni_watcher import TrayItem, WatcherProcess

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = os.environ.get("KORRID_VERSION", "")
ARCH = "amd64"
APP_ID = harness.APP_ID
PROGRAM = "/usr/bin/korrid-cloud"
# The application proper, which the program loads as the running instance.
MODULE = "/usr/lib/x86_64-linux-gnu/korrid-cloud/korrid-cloud.so"

# What the package holds beyond Debian's own documentation files.
CONTENTS = {
    PROGRAM,
    MODULE,
    f"/usr/share/applications/{APP_ID}.desktop",
    f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
    "/usr/share/man/man1/korrid-cloud.1.gz",
    "/usr/share/doc/korrid-cloud/copyright",
    "/usr/share/doc/korrid-cloud/changelog.gz",
} | {f"/usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in (16, 24, 32, 48, 64, 128, 256)}


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def needed_packages(program):
    """The packages (without architecture) that hold the libraries `program`
    links directly, as dpkg knows them on this machine."""
    dynamic = run(["readelf", "-d", program], check=True).stdout
    sonames = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    packages = {}
    for soname in sonames:
        owners = run(["dpkg-query", "-S", f"*/{soname}"]).stdout
        names = {line.split(":")[0] for line in owners.splitlines() if line.strip()}
        packages[soname] = names
    return packages


def dependency_groups(depends):
    """Depends as a list of groups of (name, relation, version) alternatives."""
    groups = []
    for group in depends.split(","):
        alternatives = []
        for alternative in group.split("|"):
            m = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]+)(?::\w+)?\s*(?:\((<<|<=|=|>=|>>)\s*([^)]+)\))?\s*",
                             alternative)
            if not m:
                raise AssertionError(f"cannot read the dependency {alternative!r}")
            alternatives.append((m.group(1), m.group(2), m.group(3) and m.group(3).strip()))
        groups.append(alternatives)
    return groups


def satisfied_here(name, relation, version):
    installed = run(["dpkg-query", "-W", "-f", "${Status} ${Version}", name])
    status = installed.stdout.split()
    if installed.returncode != 0 or status[:3] != ["install", "ok", "installed"]:
        return False
    if relation is None:
        return True
    op = {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}[relation]
    return run(["dpkg", "--compare-versions", status[3], op, version]).returncode == 0


@unittest.skipUnless(os.geteuid() == 0, "installing into a scratch root and mounting it over "
                     "/usr needs root, as the CI runs the tests")
class PackageTest(DesktopTestCase):

    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(os.environ.get("KORRID_BUILD_DIR", SOURCE + "/build/test"),
                               "package")
        cls.deb = os.path.join(cls.out, f"korrid-cloud_{VERSION}_{ARCH}.deb")
        # KORRID_DEB names a package built already (to look at it again).
        if os.environ.get("KORRID_DEB"):
            cls.deb = os.environ["KORRID_DEB"]
        else:
            built = run([os.path.join(SOURCE, "scripts/package"), cls.out], timeout=3000)
            if built.returncode != 0:
                raise AssertionError("scripts/package failed:\n" + built.stdout + built.stderr)
        cls.root = os.path.join(cls.out, "root")
        if os.path.exists(cls.root):
            subprocess.run(["rm", "-rf", "--one-file-system", cls.root], check=True)
        admin = os.path.join(cls.root, "var/lib/dpkg")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w").close()
        # The scratch database knows no other package, so the dependencies
        # are checked against this machine's below instead.
        cls.installed = run(["dpkg", f"--root={cls.root}", "--force-depends", "-i", cls.deb])

    def test_version_is_the_projects_everywhere(self):
        self.assertTrue(VERSION, "KORRID_VERSION is not set")
        self.assertTrue(os.path.isfile(self.deb), self.deb)
        fields = {key: run(["dpkg-deb", "-f", self.deb, key], check=True).stdout.strip()
                  for key in ("Package", "Version", "Architecture")}
        self.assertEqual(fields, {"Package": "korrid-cloud", "Version": VERSION,
                                  "Architecture": ARCH})
        changelog = run(["dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"),
                         "-S", "Version"], check=True).stdout.strip()
        self.assertEqual(changelog, VERSION, "debian/changelog's newest entry")
        metainfo = os.path.join(self.root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        with open(metainfo) as f:
            releases = re.findall(r'<release version="([^"]+)"', f.read())
        self.assertEqual(releases[:1], [VERSION])

    def test_contents_and_checks_pass(self):
        listing = run(["dpkg-deb", "-c", self.deb], check=True).stdout
        files = {line.split(None, 5)[5].lstrip(".").split(" -> ")[0]
                 for line in listing.splitlines() if not line.startswith("d")}
        self.assertEqual(files, CONTENTS)
        for path, expected in ((PROGRAM, "-rwxr-xr-x"), (MODULE, "-rw-r--r--")):
            mode = [line.split()[0] for line in listing.splitlines() if line.endswith("." + path)]
            self.assertEqual(mode, [expected], path)

        # Errors and warnings fail; an override is allowed only with its reason.
        lint = run(["lintian", "--fail-on", "error,warning", self.deb])
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        overrides = os.path.join(SOURCE, "debian/korrid-cloud.lintian-overrides")
        if os.path.exists(overrides):
            with open(overrides) as f:
                lines = [line.rstrip("\n") for line in f]
            for i, line in enumerate(lines):
                if line and not line.startswith("#"):
                    self.assertTrue(i > 0 and lines[i - 1].startswith("#"),
                                    f"override without a reason: {line}")

        desktop = os.path.join(self.root, f"usr/share/applications/{APP_ID}.desktop")
        checked = run(["desktop-file-validate", desktop])
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        # The metainfo against the tree it is installed in: its launchable,
        # the desktop entry and the icon are found there.
        checked = run(["appstreamcli", "validate-tree", "--no-net", self.root])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_depends_on_what_the_program_links_and_installs(self):
        self.assertEqual(self.installed.returncode, 0,
                         self.installed.stdout + self.installed.stderr)
        status = run(["dpkg-query", f"--root={self.root}", "-W", "-f", "${Status}",
                      "korrid-cloud"]).stdout
        self.assertEqual(status, "install ok installed")
        groups = dependency_groups(run(["dpkg-deb", "-f", self.deb, "Depends"],
                                       check=True).stdout.strip())
        named = {name for group in groups for name, _, _ in group}
        for elf in (PROGRAM, MODULE):
            for soname, owners in needed_packages(os.path.join(self.root, elf[1:])).items():
                with self.subTest(elf=elf, soname=soname):
                    self.assertTrue(owners, f"no package here holds {soname}")
                    self.assertTrue(owners & named, f"{soname} ({owners}) is not in Depends: {named}")
        for group in groups:
            with self.subTest(group[0][0]):
                self.assertTrue(any(satisfied_here(*alt) for alt in group),
                                f"{group} is not satisfied on this machine")

    def installed_program(self):
        """A command that runs the installed program as /usr/bin/korrid-cloud."""
        launcher = os.path.join(self.desktop.root, "run-installed")
        with open(launcher, "w") as f:
            f.write("#!/bin/sh\n"
                    "exec unshare --mount --propagation private -- sh -c '"
                    "mount -t overlay korrid-package -o \"lowerdir=$0/usr:/usr\" /usr && "
                    f"exec {PROGRAM} \"$@\"' \"{self.root}\" \"$@\"\n")
        os.chmod(launcher, 0o755)
        return launcher

    def test_installed_program_writes_its_installed_path_into_the_login_entry(self):
        self.assertEqual(self.installed.returncode, 0, self.installed.stderr)
        bus = dbus.bus.BusConnection(self.desktop.bus_address)
        self.addCleanup(bus.close)
        watcher = WatcherProcess(self.desktop)
        self.addCleanup(watcher.proc.terminate)
        app = self.launch("--hidden", binary=self.installed_program())
        item = TrayItem(bus, *watcher.wait_registered())

        # It is the packaged program, running from /usr/bin.
        self.assertEqual(os.readlink(f"/proc/{app.pid}/exe"), PROGRAM)
        with open(f"/proc/{app.pid}/exe", "rb") as running, \
                open(os.path.join(self.root, PROGRAM[1:]), "rb") as packaged:
            self.assertEqual(hashlib.sha256(running.read()).digest(),
                             hashlib.sha256(packaged.read()).digest())

        login = {e.get("label"): e for e in item.layout()}["Start at login"]
        item.click(login["id"])
        entry = os.path.join(self.desktop.config, "autostart", APP_ID + ".desktop")
        wait_until(lambda: os.path.exists(entry), what="the start-at-login entry")
        keys = GLib.KeyFile()
        keys.load_from_file(entry, GLib.KeyFileFlags.NONE)
        _, argv = GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec"))
        self.assertEqual(argv, [PROGRAM, "--hidden"])
        self.assertTrue(app.alive(), app.output())


if __name__ == "__main__":
    harness.main()
