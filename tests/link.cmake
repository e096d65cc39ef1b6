# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# The link client: state machine and sending over fakes, and end to end with the companion inside
# the private network namespace.
portal_add_test(tst_link_client SOURCES tst_link_client.cpp LIBS portal_link portal_app portal_linkplugin portal_inboxplugin portal_visualsplugin)
portal_add_test(tst_link_send SOURCES tst_link_send.cpp LIBS portal_link)
# A key of the phone's own: asked for only where announced, then the only key offered.
portal_add_test(tst_link_pairing SOURCES tst_link_pairing.cpp LIBS portal_link)
# What an item becomes when sent, for the throw and the test switches alike.
portal_add_test(tst_item_sender SOURCES tst_item_sender.cpp LIBS portal_link)
# A file that shrinks while it is sent, to the real companion over loopback.
portal_add_test(tst_link_shrinking_file SOURCES tst_link_shrinking_file.cpp LIBS portal_link)
portal_add_test(tst_link_e2e NETNS SOURCES tst_link_e2e.cpp LIBS portal_link)
portal_add_test(tst_autosend NETNS SOURCES tst_autosend.cpp LIBS portal_link)
portal_add_test(tst_link_lost_arrival SOURCES tst_link_lost_arrival.cpp LIBS portal_link)
# Finding the computer where the network makes it hard: two companions, an address that leads
# nowhere, browsing that finds nothing.
portal_add_test(tst_link_find_e2e NETNS SOURCES tst_link_find_e2e.cpp LIBS portal_link)
portal_add_test(tst_link_cut_e2e NETNS SOURCES tst_link_cut_e2e.cpp LIBS portal_link)
# Big files kept where they arrived, by a rename, whole or after a cut.
portal_add_test(tst_receive_rename_e2e NETNS SOURCES tst_receive_rename_e2e.cpp LIBS portal_link)
# Faults a real network and a real disk produce, with real processes in the private namespace:
# links cut anywhere in a transfer both ways, a storm of dropped connections, full disks on both
# sides (in a private mount namespace as well), and secrets kept out of logs and settings.
portal_add_test(tst_fault_cuts NETNS SOURCES tst_fault_cuts.cpp LIBS portal_link)
portal_add_test(tst_fault_storm NETNS SOURCES tst_fault_storm.cpp LIBS portal_link)
portal_add_test(tst_fault_fulldisk NETNS SOURCES tst_fault_fulldisk.cpp LIBS portal_link)
portal_add_test(tst_fault_secrets NETNS SOURCES tst_fault_secrets.cpp LIBS portal_link)
# A key of the phone's own after the first pairing, with the companion found through Avahi; either
# end speaking only the code link.
portal_add_test(tst_pairing_keys NETNS SOURCES tst_pairing_keys.cpp LIBS portal_link portal_companion)
# Peers that speak only the code link and nothing of ours (OpenSSL's client and server), on loopback.
portal_add_test(tst_contract_peers SOURCES tst_contract_peers.cpp LIBS portal_link)
