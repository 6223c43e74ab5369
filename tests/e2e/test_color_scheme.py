"""Dark mode follows the desktop: the Settings portal's
org.freedesktop.appearance color-scheme reaches the page as
prefers-color-scheme, at start and when it is switched; without a portal
GNOME's own setting does; a theme named in GTK_THEME wins."""

import os
import time

import harness
from harness import DesktopTestCase, reporting_page
from peers.settings_portal import PortalProcess

PAGE = reporting_page("""
const dark = matchMedia('(prefers-color-scheme: dark)');
const scheme = () => dark.matches ? 'dark' : 'light';
report({scheme: scheme()});
dark.addEventListener('change', () => report({scheme: scheme()}));
setTimeout(() => report({later: scheme()}), 3000);
""")

NO_PREFERENCE, DARK, LIGHT = 0, 1, 2


class ColorSchemeTest(DesktopTestCase):

    def setUp(self):
        super().setUp()
        self.server.page("/", PAGE)

    def portal(self, scheme):
        portal = PortalProcess(self.desktop, scheme)
        self.addCleanup(portal.stop)
        return portal

    def wait_for_scheme(self, expected, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            seen = self.server.report("scheme", timeout=max(0.1, deadline - time.monotonic()))
            if seen["scheme"] == expected:
                return

    def test_the_portal_scheme_reaches_the_page_and_follows_a_live_switch(self):
        portal = self.portal(DARK)
        self.launch()
        self.desktop.wait_for_window()
        self.wait_for_scheme("dark")
        for scheme, expected in [(LIGHT, "light"), (DARK, "dark"), (NO_PREFERENCE, "light")]:
            with self.subTest(scheme=scheme):
                portal.set(scheme)
                self.wait_for_scheme(expected)

    def test_a_theme_named_in_gtk_theme_wins(self):
        self.portal(DARK)
        self.launch(env={"GTK_THEME": "Adwaita"})
        self.desktop.wait_for_window()
        self.assertEqual(self.server.report("later")["later"], "light")

    def test_without_a_portal_gnomes_setting_serves(self):
        # GNOME's setting lives in dconf, whose service the bus starts.
        gsettings = ["gsettings", "set", "org.gnome.desktop.interface", "color-scheme"]
        self.desktop.run(gsettings + ["prefer-dark"], check=True)
        self.launch()
        self.desktop.wait_for_window()
        self.wait_for_scheme("dark")
        self.desktop.run(gsettings + ["default"], check=True)
        self.wait_for_scheme("light")


if __name__ == "__main__":
    harness.main()
