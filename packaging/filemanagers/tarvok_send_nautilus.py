# SPDX-License-Identifier: GPL-3.0-or-later
# "Enviar al teléfono" in Nautilus's menu for the selected files: hands them to the running
# Tarvok companion with "tarvok-companion send", which says on its own when none runs. The files
# go as their file:// URIs, as the other file managers' entries pass them (%U).
import subprocess

from gi.repository import GObject, Nautilus

PROGRAM = "tarvok-companion"


class TarvokSendToPhone(GObject.GObject, Nautilus.MenuProvider):
    def _send(self, _item, files):
        uris = [f.get_uri() for f in files]
        uris = [u for u in uris if u]
        if uris:
            subprocess.Popen([PROGRAM, "send", "--", *uris])

    def get_file_items(self, *args):
        # Nautilus 43 passes the files only; older versions pass the window first.
        files = args[-1]
        if not files or any(f.is_directory() or f.get_uri_scheme() != "file" for f in files):
            return []
        item = Nautilus.MenuItem(name="TarvokSendToPhone::send", label="Enviar al teléfono",
                                 tip="Envía los archivos elegidos a Tarvok Portal en el teléfono")
        item.connect("activate", self._send, files)
        return [item]
