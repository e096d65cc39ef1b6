# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The home screen: its pure formulas, the hold recogniser (tracker tables and the item in a
# window), the grid over a fake photo store and the view-model over a client on fakes; every
# timing runs on virtual time.
portal_add_test(tst_home_response SOURCES tst_home_response.cpp LIBS portal_home)
portal_add_test(tst_hold SOURCES tst_hold.cpp LIBS portal_home portal_homeplugin)
portal_add_test(tst_home_grid SOURCES tst_home_grid.cpp LIBS portal_home)
portal_add_test(tst_home_model SOURCES tst_home_model.cpp LIBS portal_home portal_desktop)
portal_add_test(tst_home_notices SOURCES tst_home_notices.cpp LIBS portal_home)
portal_add_test(tst_floating_card SOURCES tst_floating_card.cpp LIBS portal_home)
