# Receiving: where a received file goes, and the inbox that assembles transfers.
portal_add_test(tst_save SOURCES tst_save.cpp LIBS portal_inbox portal_files)
portal_add_test(tst_inbox SOURCES tst_inbox.cpp LIBS portal_inbox)
# Mounts a small tmpfs in a mount namespace of its own; where it cannot, CTest says it skipped.
portal_add_test(tst_inbox_fulldisk SOURCES tst_inbox_fulldisk.cpp LIBS portal_inbox portal_companion)
set_tests_properties(tst_inbox_fulldisk PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP   : TestInboxFullDisk::initTestCase")
portal_add_test(tst_incoming_motion SOURCES tst_incoming_motion.cpp LIBS portal_inbox)
