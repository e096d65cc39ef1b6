# SPDX-License-Identifier: GPL-3.0-or-later
# Frames and records, the frame reader, the pairing key and the exchange that replaces it.
portal_add_test(tst_protocol SOURCES tst_protocol.cpp LIBS portal_protocol)
portal_add_test(tst_reader SOURCES tst_reader.cpp LIBS portal_protocol)
portal_add_test(tst_pairingkey SOURCES tst_pairingkey.cpp LIBS portal_protocol)
portal_add_test(tst_pairing_exchange SOURCES tst_pairing_exchange.cpp LIBS portal_protocol)
