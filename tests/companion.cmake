# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The companion as a real process: end to end over TLS, discovery in the private namespace, and
# the switch the benchmarks use.
portal_add_test(tst_companion SOURCES tst_companion.cpp LIBS portal_companion portal_protocol portal_net portal_discovery portal_core Qt6::Gui)
portal_add_test(tst_companion_discovery NETNS SOURCES tst_companion_discovery.cpp LIBS portal_protocol portal_net portal_discovery portal_core)
portal_add_test(tst_companion_discard SOURCES tst_companion_discard.cpp LIBS portal_protocol portal_net portal_discovery portal_core)
# The kept pairing code, and the limits that keep guessers and half-open peers from the phone.
portal_add_test(tst_companion_code SOURCES tst_companion_code.cpp LIBS portal_companion)
portal_add_test(tst_companion_guard SOURCES tst_companion_guard.cpp LIBS portal_companion)
# The real companion against scans, floods of idle connections and too few descriptors.
portal_add_test(tst_companion_flood SOURCES tst_companion_flood.cpp LIBS portal_companion)
# The desktop companion's view-model over the real core, on virtual time.
portal_add_test(tst_companion_window_model SOURCES tst_companion_window_model.cpp LIBS portal_companion_desktop)
# The desktop companion with the application, its window read from a grab, a notification server
# and a file manager of the test's own on a private session bus, and "send" from the command line.
portal_add_test(tst_companion_desktop_e2e NETNS XVFB SOURCES tst_companion_desktop_e2e.cpp LIBS portal_companion portal_protocol Qt6::Gui Qt6::DBus xcb)
set_property(TEST tst_companion_desktop_e2e APPEND PROPERTY ENVIRONMENT "PORTAL_APP=$<TARGET_FILE:tarvok-portal>" "PORTAL_SOURCE=${PROJECT_SOURCE_DIR}"
             "PORTAL_COMPANION_SERVICE=${PORTAL_COMPANION_SERVICE_FILE}")
target_compile_definitions(tst_companion_desktop_e2e PRIVATE TARVOK_COMPANION_PORT=${TARVOK_COMPANION_PORT})
portal_add_test(tst_companion_settings SOURCES tst_companion_settings.cpp LIBS portal_companion_desktop)
# The tray icon's drawing for light and dark panels, and for a host that recolours it.
portal_add_test(tst_companion_tray SOURCES tst_companion_tray.cpp LIBS portal_companion_desktop)
# Where a file goes when several phones may be there, over the real core on in-memory connections.
portal_add_test(tst_companion_sends SOURCES tst_companion_sends.cpp LIBS portal_companion)
# Why a phone cannot find the computer: each failing step named, against the real companion and
# mDNS daemon in the private namespace.
portal_add_test(tst_companion_diagnosis NETNS SOURCES tst_companion_diagnosis.cpp LIBS portal_diagnosis)
# The queue of files for the phone, on disk and as the window sees it through the core.
portal_add_test(tst_send_queue SOURCES tst_send_queue.cpp LIBS portal_companion)
# What the diagnosis reads without root, on fixed texts.
portal_add_test(tst_diagnosis_texts SOURCES tst_diagnosis_texts.cpp LIBS portal_diagnosis)
