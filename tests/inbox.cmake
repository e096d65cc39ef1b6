# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Receiving: where a received file goes, and the inbox that assembles transfers.
portal_add_test(tst_save SOURCES tst_save.cpp LIBS portal_inbox portal_files)
portal_add_test(tst_inbox SOURCES tst_inbox.cpp LIBS portal_inbox)
# Mounts a small tmpfs in a mount namespace of its own: skipped when not root, failed when root cannot.
portal_add_test(tst_inbox_fulldisk SOURCES tst_inbox_fulldisk.cpp LIBS portal_inbox portal_companion)
portal_add_test(tst_incoming_motion SOURCES tst_incoming_motion.cpp LIBS portal_inbox)
