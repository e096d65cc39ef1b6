# Receiving: where a received file goes, and the inbox that assembles transfers.
portal_add_test(tst_save SOURCES tst_save.cpp LIBS portal_inbox portal_files)
portal_add_test(tst_inbox SOURCES tst_inbox.cpp LIBS portal_inbox)
