"""Spell checking in the page's fields, in the languages of the user's
locale, English where none of them has a dictionary: misspelt words are
underlined (looked for on a screenshot) and the context menu offers
suggestions (read through the accessibility bus). The dictionaries are
Debian's, installed by the test setup."""

import json
import os
import subprocess

import harness
from harness import PEERS, DesktopTestCase, click_in, reporting_page, wait_until

# A field in the page's top left corner, large letters on white.
PAGE = reporting_page(
    "document.querySelector('textarea').focus(); report({loaded: 1});",
    body='<textarea spellcheck="true" style="position:fixed;left:0;top:0;width:900px;'
         'height:160px;font:32px monospace;border:0;outline:0;padding:8px"></textarea>')


class SpellCheckingTest(DesktopTestCase):

    def start(self, lang):
        self.server.page("/", PAGE)
        self.launch(env={"LANG": lang, "NO_AT_BRIDGE": "0"})
        window = self.desktop.wait_for_window()
        self.server.report("loaded")
        click_in(self.desktop, window, 400, 80)
        return window

    def type(self, text):
        self.desktop.run(["xdotool", "type", "--delay", "60", text], check=True)

    def red_pixels(self, window):
        """Pixels of the underlines' red in the field."""
        shot = os.path.join(self.desktop.root, f"field-{window}.png")
        self.desktop.run(["import", "-window", str(window), shot], check=True, timeout=30)
        out = subprocess.run(
            ["convert", shot, "-crop", "900x160+0+0", "+repage", "-fx",
             "(r>0.6 && g<0.35 && b<0.35) ? 1 : 0", "-format", "%[fx:round(mean*w*h)]",
             "info:"], capture_output=True, text=True, check=True)
        return int(out.stdout.strip())

    def widgets(self):
        out = self.desktop.run(["/usr/bin/python3", os.path.join(PEERS, "accessible_widgets.py"),
                                harness.APP_ID], check=True).stdout
        return [json.loads(line) for line in out.splitlines()]

    def test_misspelt_words_are_underlined_in_the_locales_language(self):
        cases = [
            # The C locale has no language: English serves.
            ("C.UTF-8", "This is right ", False),
            ("C.UTF-8", "Ths is wrnog ", True),
            ("de_DE.UTF-8", "Das Haus ist sehr alt ", False),
            ("de_DE.UTF-8", "Das Hauus ist ", True),
        ]
        for lang, text, underlined in cases:
            with self.subTest(lang=lang, text=text):
                window = self.start(lang)
                self.type(text)
                if underlined:
                    wait_until(lambda: self.red_pixels(window) > 20,
                               what=f"{text!r} underlined")
                else:
                    # Given the time an underline takes to come.
                    wait_until(lambda: self.red_pixels(window) == 0, what="no underline")
                    self.type("wrnogg ")
                    wait_until(lambda: self.red_pixels(window) > 20,
                               what="a word misspelt in both languages underlined")
                for app in self.apps:
                    app.stop()
                self.apps.clear()

    def test_the_context_menu_offers_suggestions(self):
        window = self.start("C.UTF-8")
        self.type("Thiss ")
        wait_until(lambda: self.red_pixels(window) > 20, what="the word underlined")
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), "40", "28",
                          "click", "3"], check=True)
        wait_until(lambda: any(w["role"] == "menu item" and w["showing"] and w["name"] == "This"
                               for w in self.widgets()),
                   what="the suggestion 'This' in the context menu")
        self.desktop.run(["xdotool", "key", "Escape"], check=True)


if __name__ == "__main__":
    harness.main()
