// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
import QtQuick
import TarvokPortal.Home

// "Agregar de Archivos" while the home screen asks for it: the desktop's own chooser, or, where
// the desktop has none, the screen's picker, made for each opening (as the pairing host makes its
// sheet, and for the same reason) so that it starts afresh in the Documents folder.
Item {
    id: host

    required property PortalHomeModel home
    property Item picker: null

    FileImport {
        id: fileImport
        onChosen: files => host.home.importFiles(files)
        onClosed: host.home.showFiles = false
        onPickerOpenChanged: {
            if (pickerOpen && !host.picker) {
                const made = pickerComponent.createObject(host, { startFolder: startFolder });
                made.anchors.fill = host;
                made.finished.connect(files => fileImport.finish(files));
                made.forceActiveFocus();
                host.picker = made;
            } else if (!pickerOpen && host.picker) {
                host.picker.destroy();
                host.picker = null;
            }
        }
    }
    Connections {
        target: host.home
        function onShowFilesChanged() {
            if (host.home.showFiles)
                fileImport.open(host.Window.window);
        }
    }
    Component {
        id: pickerComponent
        FilePicker {
            objectName: "filePicker"
        }
    }
}
