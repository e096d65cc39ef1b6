# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Frames and records, the frame reader, the pairing key and the exchange that replaces it.
portal_add_test(tst_protocol SOURCES tst_protocol.cpp LIBS portal_protocol)
portal_add_test(tst_reader SOURCES tst_reader.cpp LIBS portal_protocol)
portal_add_test(tst_pairingkey SOURCES tst_pairingkey.cpp LIBS portal_protocol)
portal_add_test(tst_pairing_exchange SOURCES tst_pairing_exchange.cpp LIBS portal_protocol)
# What a key made from the code gives away to a host answering in the computer's place: the
# impostor (tests/tools) recovers the code from a recorded handshake, on loopback.
portal_add_test(tst_impostor SOURCES tst_impostor.cpp LIBS portal_protocol)
set_property(TEST tst_impostor APPEND PROPERTY ENVIRONMENT "PORTAL_IMPOSTOR=$<TARGET_FILE:portal-impostor>")
