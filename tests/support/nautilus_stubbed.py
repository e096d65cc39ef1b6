# SPDX-License-Identifier: GPL-3.0-or-later
# Loads the Nautilus extension with Nautilus's API stubbed (no Nautilus needed), checks the menu
# it offers for files and for a folder, picks "Enviar al teléfono" and exits with the status of
# the command it ran. "tarvok-companion" is the program PORTAL_COMPANION names.
#
#   nautilus_stubbed.py EXTENSION-FOLDER FILE...
import os
import pathlib
import subprocess
import sys
import types


class MenuItem:
    def __init__(self, name, label, tip=""):
        self.name, self.label, self.tip = name, label, tip
        self.handlers = []

    def connect(self, signal, callback, *data):
        self.handlers.append((signal, callback, data))

    def activate(self):
        for signal, callback, data in self.handlers:
            if signal == "activate":
                callback(self, *data)


class FileInfo:
    def __init__(self, path):
        self.path = path

    def get_uri(self):
        return pathlib.Path(self.path).as_uri()

    def is_directory(self):
        return os.path.isdir(self.path)

    def get_uri_scheme(self):
        return "file"


gi = types.ModuleType("gi")
repository = types.ModuleType("gi.repository")
repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=MenuItem)
gi.repository = repository
sys.modules["gi"] = gi
sys.modules["gi.repository"] = repository

launched = []
real_popen = subprocess.Popen


def recording_popen(arguments, *rest, **options):
    if arguments[0] == "tarvok-companion":
        arguments = [os.environ["PORTAL_COMPANION"], *arguments[1:]]
    process = real_popen(arguments, *rest, **options)
    launched.append((arguments, process))
    return process


subprocess.Popen = recording_popen
sys.path.insert(0, sys.argv[1])
import tarvok_send_nautilus  # noqa: E402

provider = tarvok_send_nautilus.TarvokSendToPhone()
files = [FileInfo(path) for path in sys.argv[2:]]
assert provider.get_file_items([FileInfo(os.path.dirname(sys.argv[2]))]) == [], "a folder has no entry"
items = provider.get_file_items(files)
assert [item.label for item in items] == ["Enviar al teléfono"], [item.label for item in items]
items[0].activate()
assert len(launched) == 1, launched
arguments, process = launched[0]
assert arguments[1:] == ["send", "--", *[pathlib.Path(p).as_uri() for p in sys.argv[2:]]], arguments
sys.exit(process.wait())
