# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Our layers over real libraries: the scheduler, TLS, discovery (the daemon-backed test runs in a
# private network namespace with its own mDNS daemon; the no-daemon test points the system bus at
# a socket that does not exist, so it runs anywhere), the secure store and the photo store.
# Putting a file into a folder under a peer-supplied name.
portal_add_test(tst_files SOURCES tst_files.cpp LIBS portal_files)
# Reading a file for a send: mapped or in pieces, and a file that shrinks while it is read.
portal_add_test(tst_bytesource SOURCES tst_bytesource.cpp LIBS portal_files)
portal_add_test(tst_scheduler SOURCES tst_scheduler.cpp LIBS portal_core)
portal_add_test(tst_tls SOURCES tst_tls.cpp LIBS portal_protocol portal_net)
portal_add_test(tst_link_thread SOURCES tst_link_thread.cpp LIBS portal_protocol portal_net)
portal_add_test(tst_discovery NETNS SOURCES tst_discovery.cpp LIBS portal_discovery portal_core)
portal_add_test(tst_discovery_nodaemon SOURCES tst_discovery_nodaemon.cpp LIBS portal_discovery portal_core)
portal_add_test(tst_securestore SOURCES tst_securestore.cpp LIBS portal_link)
portal_add_test(tst_securestore_keychain SOURCES tst_securestore_keychain.cpp
    LIBS portal_link Qt6::DBus)
portal_add_test(tst_photostore SOURCES tst_photostore.cpp LIBS portal_photos)
# The folder-backed store with real pictures (HEIC included) and videos made at test time.
portal_add_test(tst_photofolder SOURCES tst_photofolder.cpp
    LIBS portal_media PkgConfig::PHOTO_METADATA PkgConfig::FFMPEG PkgConfig::LIBHEIF)
# The desktop's file chooser through a portal of the test's own, on a private session bus.
portal_add_test(tst_file_chooser SOURCES tst_file_chooser.cpp LIBS portal_desktop Qt6::DBus)
# Keeping the phone awake during a transfer and feedbackd's haptics, against stand-in services
# on a private session bus.
portal_add_test(tst_keep_awake SOURCES tst_keep_awake.cpp LIBS portal_link portal_awake portal_haptics Qt6::DBus)
# The shell's on-screen keyboard over the session bus, against a stand-in on a private bus.
portal_add_test(tst_screen_keyboard SOURCES tst_screen_keyboard.cpp support/StandInKeyboard.h LIBS portal_keyboard Qt6::DBus)
