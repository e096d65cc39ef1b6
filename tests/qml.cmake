# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# QML view tests: one runner, one CTest entry per tst_*.qml file, offscreen.
add_executable(tst_qml qml/tst_qml.cpp)
target_link_libraries(tst_qml PRIVATE Qt6::QuickTest portal_test_support portal_app portal_appplugin portal_linkplugin portal_inboxplugin portal_visualsplugin portal_homeplugin)
portal_strict(tst_qml)
file(GLOB portal_qml_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qml/tst_*.qml)
foreach(file ${portal_qml_tests})
    get_filename_component(stem ${file} NAME_WE)
    add_test(NAME qml_${stem} COMMAND tst_qml -input ${file})
    # No session bus: "Agregar de Archivos" opens the screen's own picker, never a desktop's dialog.
    set_tests_properties(qml_${stem} PROPERTIES TIMEOUT 120
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")
endforeach()
# The home view loads grid pictures through the asynchronous provider; see the file for why.
set_property(TEST qml_tst_home APPEND PROPERTY ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-textures.supp:print_suppressions=0")
