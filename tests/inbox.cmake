portal_add_test(tst_photostore SOURCES tst_photostore.cpp LIBS portal_platform)
portal_add_test(tst_save SOURCES tst_save.cpp LIBS portal_inbox)
portal_add_test(tst_inbox SOURCES tst_inbox.cpp LIBS portal_inbox)
