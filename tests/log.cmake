# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
portal_add_test(tst_log SOURCES tst_log.cpp LIBS portal_log)
