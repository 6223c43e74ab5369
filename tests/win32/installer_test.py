#!/usr/bin/env python3
"""The Windows installer under Wine: install, run, upgrade, downgrade and
removal with msiexec, in a Wine prefix made for this run alone on a desktop
of its own (wine_desktop.py), and the package's signature.

    installer_test.py SOURCE_DIR BUILD_DIR VERSION PROBE_EXE

The packages are made from BUILD_DIR (the cross build) by tools/make-msi:
one of VERSION and two of a higher version, so that an upgrade and a
second package of the same version can be tried.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from wine_desktop import Desktop, RUN_KEY, RUN_VALUE, RUNTIME_TEXT, TrayDriving, wait_until

SOURCE, BUILD, VERSION, PROBE = sys.argv[1:5]
SOURCE, BUILD, PROBE = (os.path.abspath(p) for p in (SOURCE, BUILD, PROBE))
del sys.argv[1:5]

PRODUCT = "Tarnowell Korrid"
AUMID = "com.tarnowell.KorridCloud"
UNINSTALL_KEYS = [r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
OUR_KEY = r"HKCU\Software\Tarnowell\Korrid"
INSTALLED_FILES = {
    "korrid-cloud.exe": "src/app/korrid-cloud.exe",
    "WebView2Loader.dll": "src/app/WebView2Loader.dll",
    "WebView2Loader.LICENSE.txt": "src/app/WebView2Loader.LICENSE.txt",
    "LICENSE.txt": None,  # the project's LICENSE
}
RUNTIME_NOTE = "it needs the Microsoft Edge WebView2 Runtime"
# Wine hands msiexec's status to Linux, which keeps its low eight bits.
FAILED = 1603 & 0xFF  # ERROR_INSTALL_FAILURE
SAME_VERSION_NOTE = "This version of Tarnowell Korrid is already installed. Nothing was changed."
DOWNGRADE_NOTE = "A newer version of Tarnowell Korrid is already installed. Nothing was changed."


def higher(version):
    major, minor, patch = (int(part) for part in version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def make_package(output, version, env=None):
    result = subprocess.run([os.path.join(SOURCE, "tools", "make-msi"), BUILD, output, version],
                            capture_output=True, text=True, env=env, timeout=300)
    if result.returncode != 0:
        raise AssertionError(f"make-msi {version} failed:\n{result.stderr}")
    return output


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_shortcut(path):
    """The target, working folder, icon and icon index of a .lnk file, as
    [MS-SHLLINK] lays it out: header, ID list, link info, string data."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"L\0\0\0":
        raise AssertionError(f"{path} is not a shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        size, = struct.unpack_from("<H", data, offset)
        offset += 2 + size
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, header, info_flags, _, base_offset = struct.unpack_from("<IIIII", data, offset)
        if info_flags & 0x1:  # VolumeIDAndLocalBasePath
            if header >= 0x24:
                unicode_offset, = struct.unpack_from("<I", data, offset + 28)
                end = data.index(b"\0\0", offset + unicode_offset)
                end += (end - offset - unicode_offset) % 2
                target = data[offset + unicode_offset:end].decode("utf-16-le")
            else:
                start = offset + base_offset
                target = data[start:data.index(b"\0", start)].decode("mbcs" if os.name == "nt" else "latin-1")
        offset += size
    strings = {}
    unicode = flags & 0x80
    for bit, name in [(0x4, "name"), (0x8, "relative_path"), (0x10, "working_dir"), (0x20, "arguments"),
                      (0x40, "icon_location")]:
        if not flags & bit:
            continue
        count, = struct.unpack_from("<H", data, offset)
        offset += 2
        width = 2 if unicode else 1
        raw = data[offset:offset + count * width]
        # Wine counts the terminating NUL too.
        strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
        offset += count * width
    return {"target": target, "icon_index": icon_index, **strings}


class Installer(TrayDriving, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        runs = os.path.join(BUILD, "installer-runs")
        os.makedirs(runs, exist_ok=True)
        # A prefix of this run's own, made fresh: no other run's state, and
        # no state of this one left for the next.
        cls.work = tempfile.mkdtemp(prefix="run-", dir=runs)
        packages = os.path.join(cls.work, "packages")
        cls.package = make_package(os.path.join(packages, f"korrid-cloud-{VERSION}-x64.msi"), VERSION)
        cls.newer = make_package(os.path.join(packages, f"korrid-cloud-{higher(VERSION)}-x64.msi"),
                                 higher(VERSION))
        cls.newer_again = make_package(os.path.join(packages, "again", f"korrid-cloud-{higher(VERSION)}-x64.msi"),
                                       higher(VERSION))
        try:
            cls.desktop = Desktop(cls.work, PROBE, private_mounts=True)
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise
        users = os.path.join(cls.work, "prefix", "drive_c", "users")
        user = next(name for name in os.listdir(users) if name != "Public")
        cls.profile = os.path.join(users, user)
        cls.local = os.path.join(cls.profile, "AppData", "Local")
        cls.install_dir = os.path.join(cls.local, "Programs", PRODUCT)
        cls.shortcut = os.path.join(cls.profile, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                    "Programs", PRODUCT + ".lnk")
        cls.installed_exe = f"C:\\users\\{user}\\AppData\\Local\\Programs\\{PRODUCT}\\korrid-cloud.exe"
        cls.logs = 0

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()
        if os.environ.get("KORRID_E2E_KEEP") == "1":
            print(f"kept {cls.work}", file=sys.stderr)
        else:
            shutil.rmtree(cls.work, ignore_errors=True)

    # --- what the installer is asked and what it leaves ---------------------

    def msiexec(self, *args):
        """msiexec's exit status and its log."""
        type(self).logs += 1
        log = os.path.join(self.work, f"msiexec-{self.logs}.log")
        result = self.desktop.run(*args, "/qn", "/l*v", windows_path(log), timeout=180)
        text = ""
        if os.path.exists(log):
            with open(log, "rb") as f:
                raw = f.read()
            text = raw.decode("utf-16" if raw[:2] == b"\xff\xfe" else "utf-8", "replace")
        return result.returncode, text

    def install(self, package):
        return self.msiexec("msiexec", "/i", windows_path(package))

    def remove(self, package):
        return self.msiexec("msiexec", "/x", windows_path(package))

    def registry(self, key):
        """The values of a key and of its subkeys: {subkey: {name: (type, data)}}, or {}."""
        result = self.desktop.run("reg", "query", key, "/s")
        if result.returncode != 0:
            return {}
        found, current = {}, None
        for line in result.stdout.splitlines():
            if line.startswith("HKEY_"):
                current = found.setdefault(line.strip(), {})
            elif line.startswith("    ") and current is not None:
                parts = line.strip().split("    ")
                name, kind, data = (parts + ["", ""])[:3]
                current[name] = (kind, data)
        return found

    def our_entries(self):
        """Installed-apps entries that name the product."""
        entries = {}
        for root in UNINSTALL_KEYS:
            for key, values in self.registry(root).items():
                if values.get("DisplayName", ("", ""))[1] == PRODUCT:
                    entries[key] = values
        return entries

    def our_products(self):
        return {key: values for key, values in self.registry(r"HKCU\Software\Microsoft\Installer\Products").items()
                if values.get("ProductName", ("", ""))[1] == PRODUCT}

    def installed_tree(self):
        """Every file under the install folder, with its size and time."""
        found = {}
        for folder, _, files in os.walk(self.install_dir):
            for name in files:
                path = os.path.join(folder, name)
                stat = os.stat(path)
                found[os.path.relpath(path, self.install_dir)] = (stat.st_size, stat.st_mtime_ns)
        return found

    def state(self):
        """What a user could see of the installation, to compare before and after."""
        return (self.installed_tree(), os.path.exists(self.shortcut), self.our_entries(), self.run_value(),
                self.registry(OUR_KEY))

    def assert_nothing_installed(self):
        self.assertFalse(os.path.exists(self.install_dir), os.listdir(self.install_dir)
                         if os.path.isdir(self.install_dir) else "")
        self.assertFalse(os.path.exists(self.shortcut), "the shortcut stayed")
        self.assertEqual(self.our_entries(), {})
        self.assertEqual(self.our_products(), {})
        self.assertEqual(self.registry(OUR_KEY), {})
        self.assertEqual(self.registry(r"HKCU\Software\Tarnowell"), {}, "the maker's key stayed")
        cache = os.path.join(self.profile, "AppData", "Roaming", "Microsoft", "Installer")
        self.assertEqual([f for _, _, files in os.walk(cache) for f in files if f == "korrid.ico"], [],
                         "the cached icon stayed")

    def start_installed(self):
        first = self.desktop.start(self.installed_exe, "--hidden")
        self.assertTrue(wait_until(lambda: self.slot_filled(0), 90),
                        "the installed program shows no tray icon")
        return first

    def stop(self, process):
        if process.poll() is None:
            process.kill()
            process.wait(10)
        process.output_file.close()

    def setUp(self):
        # Each test starts with nothing installed and leaves nothing, even
        # when it fails halfway.
        self.assert_nothing_installed()
        self.addCleanup(lambda: [self.desktop.run("msiexec", "/x", windows_path(p), "/qn", timeout=180)
                                 for p in (self.newer, self.package) if self.our_products()])

    # --- the tests ----------------------------------------------------------

    def test_install_run_upgrade_downgrade_and_removal(self):
        d = self.desktop
        status, log = self.install(self.package)
        self.assertEqual(status, 0, log[-3000:])

        # The files, each the build's own.
        self.assertEqual(sorted(os.listdir(self.install_dir)), sorted(INSTALLED_FILES))
        for name, built in INSTALLED_FILES.items():
            expected = os.path.join(BUILD, built) if built else os.path.join(SOURCE, "LICENSE")
            with open(os.path.join(self.install_dir, name), "rb") as got, open(expected, "rb") as want:
                self.assertEqual(got.read(), want.read(), name)

        # The shortcut, read back from the .lnk: the installed program, from
        # its folder, with the application's icon.
        link = read_shortcut(self.shortcut)
        self.assertEqual(link["target"], self.installed_exe)
        self.assertEqual(link["working_dir"].rstrip("\0\\"), self.installed_exe.rsplit("\\", 1)[0])
        icon = link["icon_location"]
        self.assertTrue(icon.lower().endswith(".ico"), icon)
        icon_file = os.path.join(self.work, "prefix", "drive_c", *icon[3:].split("\\"))
        with open(icon_file, "rb") as got, open(os.path.join(SOURCE, "icons", "windows", "icon.ico"), "rb") as want:
            self.assertEqual(got.read(), want.read(), "the shortcut's icon is not the application's")
        self.assertEqual(link["icon_index"], 0)
        # Wine does not apply a shortcut's properties; the package asks for
        # the program's own AppUserModelID on it.
        table = subprocess.run(["msiinfo", "export", self.package, "MsiShortcutProperty"],
                               capture_output=True, text=True).stdout
        self.assertIn("StartMenu\tSystem.AppUserModel.ID\t" + AUMID, table)

        # One entry under installed apps, with what it shows.
        entries = self.our_entries()
        self.assertEqual(len(entries), 1, entries)
        entry = next(iter(entries.values()))
        self.assertEqual(entry["Publisher"][1], "Tarnowell")
        self.assertEqual(entry["DisplayVersion"][1], VERSION)
        self.assertEqual(entry["InstallLocation"][1].rstrip("\\"), self.installed_exe.rsplit("\\", 1)[0])
        files_kib = -(-sum(os.path.getsize(os.path.join(self.install_dir, n)) for n in INSTALLED_FILES) // 1024)
        self.assertEqual(entry["Size"][1], str(files_kib))
        self.assertIn("/X{", entry["UninstallString"][1])
        product = self.our_products()
        self.assertEqual(len(product), 1)
        self.assertEqual(next(iter(product.values()))["ProductIcon"][1].lower(), icon.lower())

        # Without a runtime the installation says so, once, and succeeds.
        self.assertEqual(log.count(RUNTIME_NOTE), 1, "no word of the missing runtime, or more than one")

        # The installed program: its tray icon, a second launch handed over.
        first = self.start_installed()
        try:
            pid = wait_until(lambda: d.probe("find", "KorridCloudTray").stdout.strip(), 10)
            second = d.start(self.installed_exe)
            self.assertEqual(second.wait(30), 0)
            second.output_file.close()
            dialog = wait_until(lambda: [w for w in self.windows_of(pid) if w[0] == "#32770" and w[2] == "1"], 20)
            self.assertTrue(dialog, "the running instance did not react to the second launch")
            self.assertEqual(dialog[0][3], RUNTIME_TEXT)
            self.assertEqual(d.probe("press-ok", pid).returncode, 0)
            self.assertTrue(wait_until(lambda: not [w for w in self.windows_of(pid) if w[2] == "1"], 10))

            # "Start at login" from the tray names the installed program.
            menu = self.menu_after(lambda: d.click(*self.slot_center(0), button=1))
            self.assertTrue(menu, "no tray menu")
            d.click(*self.item_point(menu, "login"))
            self.assertTrue(wait_until(self.run_value, 10), "no Run value written")
            login = f'"{self.installed_exe}" --hidden'
            self.assertEqual(self.run_value(), login)

            # A newer version while the program runs: it is asked to end and
            # does, and the choice to start at login stays.
            status, log = self.install(self.newer)
            self.assertEqual(status, 0, log[-3000:])
            self.assertEqual(first.wait(30), 0, "the running program did not end for the upgrade")
            first.output_file.seek(0)
            self.assertEqual(first.output_file.read(), b"")
        finally:
            self.stop(first)
        entries = self.our_entries()
        self.assertEqual(len(entries), 1, entries)
        self.assertEqual(next(iter(entries.values()))["DisplayVersion"][1], higher(VERSION))
        self.assertEqual(self.run_value(), login)
        self.assertEqual(sorted(os.listdir(self.install_dir)), sorted(INSTALLED_FILES))
        self.assertTrue(os.path.exists(self.shortcut))

        # The same version again, and an older one: refused, nothing changed.
        before = self.state()
        for package in (self.newer, self.newer_again):
            status, log = self.install(package)
            self.assertEqual(status, FAILED, "a package of the installed version was installed again")
            self.assertEqual(self.state(), before)
        status, log = self.install(self.package)
        self.assertEqual(status, FAILED)
        self.assertRegex(log, r"WIX_DOWNGRADE_DETECTED = \{[0-9A-F-]+\}")
        # Wine leaves a failed launch condition's text out of a silent
        # installation's log; Windows shows and logs it.
        conditions = subprocess.run(["msiinfo", "export", self.package, "LaunchCondition"],
                                    capture_output=True, text=True).stdout
        self.assertIn("NOT WIX_DOWNGRADE_DETECTED\t" + DOWNGRADE_NOTE, conditions)
        self.assertIn("NOT Installed OR REMOVE OR REINSTALL\t" + SAME_VERSION_NOTE, conditions)
        self.assertEqual(self.state(), before)

        # Removal while the program runs: it ends, and nothing of the
        # installation stays; the web data and the downloads do.
        web_data = os.path.join(self.local, AUMID, "EBWebView")
        os.makedirs(web_data, exist_ok=True)
        with open(os.path.join(web_data, "Local State"), "w") as f:
            f.write("{}")
        download = os.path.join(self.profile, "Downloads", "report.pdf")
        os.makedirs(os.path.dirname(download), exist_ok=True)
        with open(download, "wb") as f:
            f.write(b"%PDF-1.4\n")
        running = self.start_installed()
        try:
            status, log = self.remove(self.newer)
            self.assertEqual(status, 0, log[-3000:])
            self.assertEqual(running.wait(30), 0, "the running program did not end for the removal")
        finally:
            self.stop(running)
        self.assert_nothing_installed()
        self.assertIsNone(self.run_value(), "the Run value of the removed program stayed")
        self.assertTrue(os.path.exists(os.path.join(web_data, "Local State")), "the web data went")
        self.assertTrue(os.path.exists(download), "the download went")
        self.assertEqual(log.count(RUNTIME_NOTE), 0, "removal spoke of the runtime")

    def test_removal_keeps_a_login_entry_of_another_program(self):
        status, log = self.install(self.package)
        self.assertEqual(status, 0, log[-3000:])
        other = r'"C:\Portable\Korrid\korrid-cloud.exe" --hidden'
        try:
            self.desktop.run("reg", "add", RUN_KEY, "/v", RUN_VALUE, "/d", other, "/f")
            status, log = self.remove(self.package)
            self.assertEqual(status, 0, log[-3000:])
            self.assertEqual(self.run_value(), other)
            self.assert_nothing_installed()
        finally:
            self.desktop.run("reg", "delete", RUN_KEY, "/v", RUN_VALUE, "/f")

    def test_removal_stops_before_any_change_when_the_program_does_not_end(self):
        status, log = self.install(self.package)
        self.assertEqual(status, 0, log[-3000:])
        # A program of the installed folder with the tray's window class that
        # answers no request to end, as a hung instance would.
        stubborn_exe = os.path.join(self.install_dir, "stubborn.exe")
        shutil.copy(PROBE, stubborn_exe)
        stubborn = self.desktop.start(self.installed_exe.rsplit("\\", 1)[0] + "\\stubborn.exe", "refuse-to-end")
        try:
            self.assertTrue(wait_until(lambda: (stubborn.output_file.seek(0), stubborn.output_file.read())[1]
                                       .startswith(b"ready"), 30), "the stand-in did not start")
            before = self.state()
            status, log = self.remove(self.package)
            self.assertEqual(status, FAILED)
            self.assertIn("Tarnowell Korrid is running and did not quit when asked. Choose Quit in the menu of "
                          "its tray icon, then run the installer again.", log)
            self.assertEqual(self.state(), before)
            self.assertIsNone(stubborn.poll())
        finally:
            self.stop(stubborn)
            wait_until(lambda: self.desktop.probe("find", "KorridCloudTray").returncode != 0, 10)
            os.remove(stubborn_exe)

    def test_refused_target_fails_clearly_and_leaves_nothing(self):
        programs = os.path.join(self.local, "Programs")

        def programs_is_a_file():
            shutil.rmtree(programs, ignore_errors=True)
            with open(programs, "w") as f:
                f.write("not a folder")
            return lambda: os.remove(programs)

        def read_only_target():
            os.makedirs(self.install_dir, exist_ok=True)
            writable = self.desktop.read_only(self.install_dir)
            return lambda: (writable(), shutil.rmtree(self.install_dir))

        cases = [
            ("Programs is a file", programs_is_a_file,
             r"cannot be installed in .*\\Programs\\Tarnowell Korrid\. .*\\Programs is a file, where"),
            ("read-only target folder", read_only_target,
             r"cannot be installed in .*\. The folder .*\\Programs\\Tarnowell Korrid cannot be written to \("),
        ]
        for name, prepare, message in cases:
            with self.subTest(name):
                undo = prepare()
                try:
                    status, log = self.install(self.package)
                    self.assertEqual(status, FAILED, log[-3000:])
                    self.assertRegex(log, message)
                    if os.path.isdir(self.install_dir):
                        self.assertEqual(os.listdir(self.install_dir), [], "files were left behind")
                    self.assertFalse(os.path.exists(self.shortcut), "the shortcut was left behind")
                    self.assertEqual(self.our_entries(), {})
                    self.assertEqual(self.our_products(), {})
                    self.assertEqual(self.registry(OUR_KEY), {})
                finally:
                    undo()

    def test_signing_with_a_certificate_from_the_environment(self):
        keys = os.path.join(self.work, "signing")
        os.makedirs(keys, exist_ok=True)
        cert, key = os.path.join(keys, "cert.pem"), os.path.join(keys, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Korrid throw-away test signer", "-addext", "extendedKeyUsage=codeSigning",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)

        def verify(path):
            return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                                  capture_output=True, text=True)

        signed_env = dict(os.environ, KORRID_SIGN_CERT=cert, KORRID_SIGN_KEY=key)
        signed = make_package(os.path.join(keys, "signed.msi"), VERSION, env=signed_env)
        result = verify(signed)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Korrid throw-away test signer", result.stdout)
        # The program and the installer's actions inside it are signed too;
        # the loader keeps Microsoft's signature.
        extracted = os.path.join(keys, "extracted")
        subprocess.run(["msiextract", "-C", extracted, signed], check=True, capture_output=True)
        shipped = {name: os.path.join(folder, name) for folder, _, names in os.walk(extracted) for name in names}
        result = verify(shipped["korrid-cloud.exe"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        os.makedirs(os.path.join(keys, "dump"))
        binary = subprocess.run(["msidump", "-s", "-d", os.path.join(keys, "dump"), signed],
                                capture_output=True, text=True, cwd=keys)
        self.assertEqual(binary.returncode, 0, binary.stderr)
        actions = os.path.join(keys, "dump", "_Streams", "Binary.Actions")
        self.assertEqual(verify(actions).returncode, 0, "the installer's actions are not signed")

        # A key kept under a password.
        locked = os.path.join(keys, "locked.pem")
        subprocess.run(["openssl", "pkey", "-in", key, "-out", locked, "-aes256", "-passout", "pass:throw away"],
                       check=True, capture_output=True)
        locked_env = dict(os.environ, KORRID_SIGN_CERT=cert, KORRID_SIGN_KEY=locked, KORRID_SIGN_PASSWORD="throw away")
        result = verify(make_package(os.path.join(keys, "locked.msi"), VERSION, env=locked_env))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        # Unsigned by default; half a signing setting is an error, not an
        # unsigned package.
        self.assertNotEqual(verify(self.package).returncode, 0, "the default package carries a signature")
        half = subprocess.run([os.path.join(SOURCE, "tools", "make-msi"), BUILD, os.path.join(keys, "half.msi"),
                               VERSION], capture_output=True, text=True,
                              env=dict(os.environ, KORRID_SIGN_CERT=cert, KORRID_SIGN_KEY=""))
        self.assertNotEqual(half.returncode, 0)
        self.assertIn("KORRID_SIGN_KEY", half.stderr)
        self.assertFalse(os.path.exists(os.path.join(keys, "half.msi")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
