# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The transfer both programs run: both receiving ends through the one assembler, durability before
# the acknowledgement, and where a received file is kept and listed.
portal_add_test(tst_receivers SOURCES tst_receivers.cpp LIBS portal_inbox portal_companion portal_media)
