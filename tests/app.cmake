# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The application executable.
portal_add_test(tst_pair SOURCES tst_pair.cpp LIBS Qt6::Core Qt6::DBus)
set_property(TEST tst_pair APPEND PROPERTY ENVIRONMENT "PORTAL_APP=$<TARGET_FILE:tarvok-portal>")
portal_add_test(tst_imageprovider SOURCES tst_imageprovider.cpp LIBS portal_app)
portal_add_test(tst_incoming_window_e2e NETNS SOURCES tst_incoming_window_e2e.cpp LIBS portal_link portal_inbox portal_inboxplugin portal_visualsplugin)
portal_add_test(tst_autotap_e2e NETNS SOURCES tst_autotap_e2e.cpp LIBS portal_protocol Qt6::Gui)
set_property(TEST tst_autotap_e2e APPEND PROPERTY ENVIRONMENT "PORTAL_APP=$<TARGET_FILE:tarvok-portal>")
# The assembled program driven as a person drives it: real window on Xvfb, real input, real companion.
portal_add_test(tst_app_e2e NETNS XVFB SOURCES tst_app_e2e.cpp LIBS portal_protocol Qt6::Gui)
set_property(TEST tst_app_e2e APPEND PROPERTY ENVIRONMENT
    "PORTAL_APP=$<TARGET_FILE:tarvok-portal>" "PORTAL_SCRIPTS=${PROJECT_SOURCE_DIR}/scripts")
# What a screen reader and a keyboard user meet, over the accessibility bus.
portal_add_test(tst_access_e2e NETNS XVFB SOURCES tst_access_e2e.cpp LIBS portal_protocol Qt6::Gui)
set_property(TEST tst_access_e2e APPEND PROPERTY ENVIRONMENT
    "PORTAL_APP=$<TARGET_FILE:tarvok-portal>" "PORTAL_ATSPI_TREE=${CMAKE_CURRENT_SOURCE_DIR}/support/atspi-tree.py")
# A host answering in the computer's place gets nothing from a paired application; one on the
# code only gives the code away.
portal_add_test(tst_impostor_e2e NETNS SOURCES tst_impostor_e2e.cpp LIBS portal_protocol portal_companion Qt6::Gui)
set_property(TEST tst_impostor_e2e APPEND PROPERTY ENVIRONMENT
    "PORTAL_APP=$<TARGET_FILE:tarvok-portal>" "PORTAL_IMPOSTOR=$<TARGET_FILE:portal-impostor>")
# The main job's demo: it pairs through the sheet and stops everything it started. The scripts
# are what it checks, so the normal tree alone runs it.
if(NOT PORTAL_SANITIZE)
    add_test(NAME tst_demo COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns/run-in-netns.sh
        ${CMAKE_CURRENT_SOURCE_DIR}/tst_demo.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    set_tests_properties(tst_demo PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 300)
endif()
# The application against a computer that holds the code and sends what no companion of ours
# would: large frames, held frames, floods of frames that mean nothing.
portal_add_test(tst_hostile_peer_e2e NETNS TIMEOUT 600 SOURCES tst_hostile_peer_e2e.cpp LIBS portal_companion portal_protocol Qt6::Gui)
set_property(TEST tst_hostile_peer_e2e APPEND PROPERTY ENVIRONMENT "PORTAL_APP=$<TARGET_FILE:tarvok-portal>")
# The phone as a phone: the real binary on headless Wayland compositors (sway, phoc, KWin) with
# touch only, a stand-in of the shell's keyboard on a private session bus, a real companion.
portal_add_test(tst_wayland_e2e NETNS TIMEOUT 600 SOURCES tst_wayland_e2e.cpp support/StandInKeyboard.h LIBS portal_protocol Qt6::Gui Qt6::DBus Qt6::Network)
set_property(TEST tst_wayland_e2e APPEND PROPERTY ENVIRONMENT
    "PORTAL_APP=$<TARGET_FILE:tarvok-portal>" "PORTAL_KWIN_TYPE=$<TARGET_FILE:kwin-type>")
