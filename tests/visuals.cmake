# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The portal's visuals: geometry as draw lists (no window), and the items rendered offscreen.
portal_add_test(tst_visuals_geometry SOURCES tst_visuals_geometry.cpp LIBS portal_visuals)
portal_add_test(tst_visuals_render SOURCES tst_visuals_render.cpp LIBS portal_visuals portal_visualsplugin)
portal_add_test(tst_frame_pacer SOURCES tst_frame_pacer.cpp LIBS portal_visuals)
